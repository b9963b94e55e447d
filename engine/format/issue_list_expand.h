// Expansion of issue-number lists (selector V): plain ranges become singles,
// letter ranges become pass-through texts, month ranges become month singles.
// Ranges whose sides do not fit together stay ranges; every table stops
// growing once it holds more than kIssueExpansionLimit entries.
#pragma once
#include "engine/format/issue_list_state.h"

namespace tolma {

// Runs the five steps on a parsed state: plain ranges, letter-trailed,
// letter-led and letter-framed ranges, and (with a month list) the months.
void ExpandIssueList(TIssueListState& state);

}  // namespace tolma
