// Issue-number lists: cumulation (selector U) as tables of list -> result.
#include "engine/format/issue_lists/issue_list_cumulate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "issue_list_cases.h"

namespace tolma {
namespace {

TEST(IssueListCumulateTest, NumbersRangesAndMerges) {
    const ListCase cases[] = {
        {"1,2,3,5,7,8,9,10", "1-3,5,7-10"},
        {"4,5", "4,5"},  // a run of two stays single
        {"3,1,2", "1-3"},
        {"", ""},
        {"1,2", "1,2"},
        {"1,1,2,3", "1-3"},
        {"5,3,4", "3-5"},
        {"2,4,1-3", "1-4"},
        {"1-3,4-6", "1-6"},
        {"1-5,2-3", "1-5"},
        {"1-3,3-8", "1-8"},
        {"7-9,1-3", "1-3,7-9"},
        {"1-3,5-7", "1-3,5-7"},
        {"1;2;3", "1-3"},
        {"12345678,5", "5"},  // a clamped number is dropped
        {"9999996,9999997,9999998", "9999996-9999998"},  // the largest number kept
        {"abc,2,1,3", "1-3,abc"},
    };
    for (const ListCase& c : cases) EXPECT_EQ(Cumulate(c.list), c.result) << c.list;
}

TEST(IssueListCumulateTest, BlanksAndLetters) {
    const ListCase cases[] = {
        // A range after a blank has the prefix " " and is written with the
        // letter-led ranges, after the plain ones.
        {"7-9, 1-3", "7-9,1-3"},
        {"5a,6a,7a", "5a-7a"},
        {"5a,6a,7b", "5a,6a,7b"},
        {"5a-7a,8a", "5a-8a"},
        {"5a note,6a note,7a note", "5a-7a note"},
        {"6-9a note,5-9a note,10a", "5a-10a note"},
        {"a1,a2,a3,a5", "a5,a1-a3"},
        {"no. 1,no. 2,no. 3", "no. 1-3"},
        {"a1b,a2b,a3b", "a1b-a3b"},
        {"a1b-a3c", "a1b-a3c"},  // each side keeps its own letters
        {"A2,a1-a3", "a1-a3"},   // letter case does not matter in matching
        // A leading "*" keeps a single out of the runs and loses one asterisk.
        {"*5,6,7", "5,6,7"},
        {"**5", "*5"},
    };
    for (const ListCase& c : cases) EXPECT_EQ(Cumulate(c.list), c.result) << c.list;
}

TEST(IssueListCumulateTest, SinglesOfDifferentKindsInterleave) {
    // No plain range: passes over the singles, smallest number of each kind.
    EXPECT_EQ(Cumulate("x3,y5,x1,y2"), "x1,y2,x3,y5");
}

TEST(IssueListCumulateTest, InvertedRangesAreKept) {
    // A range whose end lies below its start is never merged away.
    EXPECT_EQ(Cumulate("9-5,1-6"), "1-6,9-5");
    EXPECT_EQ(Cumulate("9-5,9-5"), "9-5");
}

TEST(IssueListCumulateTest, Months) {
    const std::vector<std::string> months = {"January", "February", "March",     "April",   "May",      "June",
                                             "July",    "August",   "September", "October", "November", "December"};
    const ListCase cases[] = {
        {"Jan,feb,MAR", "January-March"},
        {"Mar,Jan,Feb", "January-March"},
        {"Jan,Feb", "January,February"},
        {"Jan-Mar,Apr", "January-April"},
        {"Feb-Mar,Jan,May", "January-March,May"},
        {"Jan-Mar,Feb-Jun", "January-June"},
        {"Dec-Feb", "December-February"},  // months do not wrap
        {"Dec-Feb,Jan-Mar", "December-February,January-March"},
        {"foo-bar,Jan", "January,foo-bar"},
        {"-May", "-May"},  // an empty word names no month
        {"5,Jan,Feb,Mar,x", "5,January-March,x"},
    };
    for (const ListCase& c : cases) EXPECT_EQ(Cumulate(c.list, &months), c.result) << c.list;
    EXPECT_EQ(Cumulate("Jan,Feb,Mar"), "Jan,Feb,Mar");  // without a month list they pass through
}

TEST(IssueListCumulateTest, RunCut) {
    struct Case {
        std::vector<int32_t> numbers;
        std::vector<std::pair<size_t, size_t>> longRuns;
    };
    const Case cases[] = {
        {{}, {}},
        {{1, 2}, {}},
        {{1, 2, 3}, {{0, 2}}},
        {{1, 1, 2}, {}},  // equal neighbours are no step
        {{1, 1, 2, 3, 5, 6, 7, 9}, {{0, 3}, {4, 6}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<size_t, size_t>> longRuns;
        size_t covered = 0;
        for (const TIssueRun& run : CutIssueRuns(c.numbers)) {
            EXPECT_EQ(run.First, covered);
            covered = run.Last + 1;
            if (run.Long) longRuns.emplace_back(run.First, run.Last);
        }
        EXPECT_EQ(covered, c.numbers.size());
        EXPECT_EQ(longRuns, c.longRuns);
    }
}

}  // namespace
}  // namespace tolma
