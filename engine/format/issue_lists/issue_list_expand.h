// Expansion of issue-number lists (selector V): plain ranges become singles,
// letter ranges pass-through texts, month ranges month singles; ranges whose
// sides do not fit together stay, and every table stops past a fixed limit.
#pragma once
#include "engine/format/issue_lists/issue_list_state.h"

namespace tolma {

// Runs the five steps on a parsed state: plain ranges, letter-trailed,
// letter-led and letter-framed ranges, and (with a month list) the months.
void ExpandIssueList(TIssueListState& state);

}  // namespace tolma
