// Output of the issue-number list engine: writes the tables of
// TIssueListState back as one comma-separated text, table by table, ordered
// within each section by number.
#pragma once
#include <string>

#include "engine/format/issue_lists/issue_list_state.h"

namespace tolma {

// The output text. Sections, in order: plain ranges and singles; months (with
// a month list); pass-through items; letter-trailed, letter-led and
// letter-framed ranges. Writing marks the written entries removed, so the
// state is used up.
std::string WriteIssueList(TIssueListState& state);

}  // namespace tolma
