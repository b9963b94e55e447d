// Issue-number lists: expansion (selector V) as tables of list -> result, the
// limits of expansion, and round trips through cumulation over generated lists.
#include "engine/format/issue_lists/issue_list_expand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "issue_list_cases.h"
#include "test_support.h"

namespace tolma {
namespace {

// "a,b,c" -> {a, b, c}
std::vector<std::string> Items(const std::string& text) {
    std::vector<std::string> items;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) items.push_back(item);
    return items;
}

std::string NumberList(int first, int last) {
    std::string text;
    for (int k = first; k <= last; ++k) text += (text.empty() ? "" : ",") + std::to_string(k);
    return text;
}

TEST(IssueListExpandTest, PlainRanges) {
    const ListCase cases[] = {
        {"1-3,5,7-10", "1,2,3,5,7,8,9,10"},
        {"3,1,2", "1,2,3"},
        {"3,1-4", "1,2,3,4"},
        {"1-3,2-5", "1,2,3,4,5"},
        {"7-5", "7-5"},
        {"7-5,1-2", "1,2"},
        {"1-2,7-5", "1,2,7-5"},
        {"", ""},
        {"x7-5", "x7-x5"},  // a prefix stands in front of both numbers
        {"x2,x1-3", "x1,x2,x3"},
        {"2, 1-3", " 1,2, 3"},  // the blank after the comma is the range's prefix
        {"vol 1-3", "vol 1,vol 2,vol 3"},
    };
    for (const ListCase& c : cases) EXPECT_EQ(Expand(c.list), c.result) << c.list;
}

TEST(IssueListExpandTest, LetterRanges) {
    const ListCase cases[] = {
        {"5a-7a", "5a,6a,7a"},
        {"5a-7b", "5a-7b"},  // different letters: no expansion
        {"5a-7a note", "5a note,6a note,7a note"},
        {"a1-a3", "a1,a2,a3"},
        {"v. a1-a2 x", "v. a1 x,v. a2 x"},
        {"a1b-a3b", "a1b,a2b,a3b"},
        {"a1b-a3c", "a1b-a3c"},
        {"5a-6a,1", "1,5a,6a"},  // expanded texts come after the singles
        {"5a-7a,6a-8a", "5a,6a,7a,8a"},  // an equal text is not repeated
        {"5a-6a,5a", "5a,5a,6a"},        // but a single is not looked at
    };
    for (const ListCase& c : cases) EXPECT_EQ(Expand(c.list), c.result) << c.list;
}

TEST(IssueListExpandTest, SinglesOfAKindAreGroupedWhenARangeExists) {
    EXPECT_EQ(Expand("x3,y5,x1,y2,7-5"), "7-5,x1,x3,y2,y5");
    EXPECT_EQ(Expand("x3,y5,x1,y2"), "x1,y2,x3,y5");
}

TEST(IssueListExpandTest, Months) {
    const std::vector<std::string> months = {"January", "February", "March", "April"};
    const ListCase cases[] = {
        {"Jan-Mar", "January,February,March"},
        {"jan-ma", "January,February,March"},  // the last month a word begins
        {"Apr,Jan-Feb", "January,February,April"},
        {"Mar-Jan", "March-January"},
        {"Jan-Xyz", "Jan-Xyz"},
        {"Feb,Feb", "February,February"},  // names found among the items are not deduplicated
    };
    for (const ListCase& c : cases) EXPECT_EQ(Expand(c.list, &months), c.result) << c.list;
}

TEST(IssueListExpandTest, ExpansionIsBounded) {
    const std::string first501 = NumberList(1, 501);
    EXPECT_EQ(Expand("1-600"), first501);
    EXPECT_EQ(Expand("1-99999999"), first501);
    // Past the limit every later range still adds its first number.
    EXPECT_EQ(Expand("1-600,900-1000,700-800"), first501 + ",700,900");
    // Letter ranges stop at the limit of the pass-through items.
    const std::vector<std::string> letters = Items(Expand("a1-a99999999"));
    ASSERT_EQ(letters.size(), 501u);
    EXPECT_EQ(letters.back(), "a501");
    // A range that cannot be expanded is kept whatever the number of items.
    std::string many;
    for (int k = 0; k < 600; ++k) many += "w,";
    EXPECT_EQ(Items(Expand(many + "1a-9999999b")).back(), "1a-9999999b");

    const test_support::TCpuTimer began;
    std::string wide;
    for (int k = 0; k < 200; ++k) wide += "1-9999999,3a-9999999b,";
    Expand(wide);
    Cumulate(wide);
    EXPECT_LT(began.Seconds(), 5.0);
}

// Generated lists of singles and ranges of four kinds (no affix, prefix,
// suffix, both); cumulating and then expanding gives the original set.
TEST(IssueListExpandTest, ExpandingACumulatedListGivesTheSameSet) {
    const std::pair<const char*, const char*> kinds[] = {{"", ""}, {"x", ""}, {"", "a"}, {"no", "b"}};
    std::mt19937 random(17);
    for (int round = 0; round < 300; ++round) {
        std::set<std::string> expected;
        std::string list;
        const int items = 1 + static_cast<int>(random() % 25);
        for (int n = 0; n < items; ++n) {
            const auto [prefix, suffix] = kinds[random() % 4];
            const int first = 1 + static_cast<int>(random() % 100);
            const int last = random() % 3 == 0 ? first + static_cast<int>(random() % 8) : first;
            for (int k = first; k <= last; ++k) expected.insert(prefix + std::to_string(k) + suffix);
            if (!list.empty()) list += random() % 2 ? "," : ";";
            list += prefix + std::to_string(first) + suffix;
            if (last != first) list += "-" + std::string(prefix) + std::to_string(last) + suffix;
        }
        const std::string cumulated = Cumulate(list);
        const std::vector<std::string> expanded = Items(Expand(cumulated));
        EXPECT_EQ(std::set<std::string>(expanded.begin(), expanded.end()), expected) << list << " -> " << cumulated;
        EXPECT_EQ(expanded.size(), expected.size()) << list << " -> " << cumulated;
        EXPECT_LE(cumulated.size(), list.size()) << list;
    }
}

}  // namespace
}  // namespace tolma
