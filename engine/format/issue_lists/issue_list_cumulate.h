// Cumulation of issue-number lists (selector U): a fixed order of passes over
// TIssueListState that turns runs of three or more numbers into ranges, joins
// singles and ranges that touch or overlap, and does the same for months.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/format/issue_lists/issue_list_state.h"

namespace tolma {

// Runs the nine phases on a parsed state: runs of singles, singles into plain
// ranges, merging, distribution of ranges with affixes to the letter tables,
// the letter tables, and (with a month list) the months.
void CumulateIssueList(TIssueListState& state);

// Cuts an ascending list of numbers into runs: a run goes on while the next
// number is at most the current one plus 1 (equal neighbours stay in the run
// without counting as a step). Answers [first, last] index pairs; a run is
// long when it holds at least two steps of one.
struct TIssueRun {
    size_t First = 0;
    size_t Last = 0;
    bool Long = false;
};
std::vector<TIssueRun> CutIssueRuns(const std::vector<int32_t>& sorted);

}  // namespace tolma
