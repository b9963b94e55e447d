// Issue-number lists: affix comparison, pattern classes and the parsers.
#include "engine/format/issue_lists/issue_list_parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/format/issue_lists/issue_list_state.h"

namespace tolma {
namespace {

TEST(IssueAffixEqualTest, CaseBlanksAndMalformedText) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"", "", true},
        {" ", "", true},                   // one blank is the empty text
        {"vol", "VOL", true},              // letter case
        {"  a   b ", "A B", true},         // blanks at the ends, runs of blanks
        {"\xD0\xB6", "\xD0\x96", true},    // Cyrillic zhe, lower and upper case
        {"a b", "ab", false},              // a blank inside counts
        {"a", "b", false},
        {"\xFF", "\xFE", false},           // text that is not UTF-8 compares by its bytes
        {"\xFF", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IssueAffixEqual(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
}

TEST(IssueAffixEqualTest, AgreesWithTheNormalForm) {
    // Short texts over a few letters and blanks, every pair.
    std::vector<std::string> texts = {""};
    for (size_t i = 0; i < texts.size() && texts.size() < 400; ++i)
        for (const char c : {'a', 'A', 'b', ' '}) texts.push_back(texts[i] + c);
    for (const std::string& a : texts)
        for (const std::string& b : texts)
            ASSERT_EQ(IssueAffixEqual(a, b), NormalizeIssueAffix(a) == NormalizeIssueAffix(b)) << '"' << a << "\" \"" << b << '"';
    EXPECT_EQ(NormalizeIssueAffix("  a   b  "), "A B");
}

TEST(IssueListClassifyTest, PatternClasses) {
    const std::pair<const char*, const char*> cases[] = {
        {"5", ""},
        {"1-3", "9-9"},
        {" 1 - 3 ", "9-9"},
        {"vol 1-3", "9-9"},         // the left side is cut after its first blank
        {"a1-3", "A9-9"},
        {"1-3 b", "9-9A"},          // a blank counts as a non-digit on the right
        {"1a-3a", "9A-9A"},
        {"a1-a3", "A9-A9"},
        {"a5-a7 note", "A9-A9"},    // a blank after the right number ends the scan
        {"a1b-a3b", "A9A-A9A"},
        {"Jan-Mar", "A-A"},
        {"-", "A-A"},
        {"1-abc", "9-A"},
        {"1b-3", "9A-9"},
        {"1-2-3", "--"},
    };
    for (const auto& [item, cls] : cases) EXPECT_EQ(ClassifyIssueItem(item), cls) << item;
}

TEST(IssueListParseTest, ItemsGoToTheTablesOfTheirClasses) {
    TIssueListState state;
    ParseIssueList("7;abc; 1-3,,vol 4 - 6 b,5-abc,1-2-3 , ", state);
    ASSERT_EQ(state.Singles.size(), 1u);
    EXPECT_EQ(state.Singles[0].Number, 7);
    ASSERT_EQ(state.PlainRanges.size(), 2u);
    EXPECT_EQ(state.PlainRanges[0].Prefix, " ");  // ranges are not trimmed
    EXPECT_EQ(state.PlainRanges[0].Start, 1);
    EXPECT_EQ(state.PlainRanges[0].End, 3);
    EXPECT_EQ(state.PlainRanges[1].Prefix, "vol ");
    EXPECT_EQ(state.PlainRanges[1].Start, 4);
    EXPECT_EQ(state.PlainRanges[1].End, 6);
    EXPECT_EQ(state.PlainRanges[1].Suffix, " b");
    std::vector<std::string> passed;
    for (const TIssuePassThrough& item : state.PassThrough) passed.push_back(item.Text);
    // Singles without digits are trimmed (blanks only give an empty item);
    // other items pass as written.
    EXPECT_EQ(passed, (std::vector<std::string>{"abc", "5-abc", "1-2-3 ", ""}));
}

TEST(IssueListParseTest, SinglesPrefixSuffixAndDuplicates) {
    TIssueListState state;
    ParseIssueList("  no. 12a  b, 1,1, x1 ,12345678,007", state);
    ASSERT_EQ(state.Singles.size(), 5u);
    EXPECT_EQ(state.Singles[0].Prefix, "no. ");
    EXPECT_EQ(state.Singles[0].Number, 12);
    EXPECT_EQ(state.Singles[0].Suffix, "a  b");  // only leading blanks collapse
    EXPECT_EQ(state.Singles[1].Number, 1);        // the second 1 is a duplicate
    EXPECT_EQ(state.Singles[2].Prefix, "x");
    EXPECT_EQ(state.Singles[3].Number, kIssueRemoved);  // clamped
    EXPECT_EQ(state.Singles[4].Number, 7);
}

TEST(IssueListParseTest, LetterRangeParsers) {
    TIssueListState state;
    ParseIssueList(" v. a5 -a7  note,no 5a-7a  x,vol  a5b-a7b c", state);
    ASSERT_EQ(state.LetterLedRanges.size(), 1u);
    const TIssueLetterLedRange& led = state.LetterLedRanges[0];
    EXPECT_EQ(led.Head, "v. ");
    EXPECT_EQ(led.LeftLetters, "a");
    EXPECT_EQ(led.Start, 5);
    EXPECT_EQ(led.RightLetters, "a");
    EXPECT_EQ(led.End, 7);
    EXPECT_EQ(led.Tail, " note");

    ASSERT_EQ(state.LetterTrailedRanges.size(), 1u);
    const TIssueLetterTrailedRange& trailed = state.LetterTrailedRanges[0];
    EXPECT_EQ(trailed.Head, "no ");
    EXPECT_EQ(trailed.Start, 5);
    EXPECT_EQ(trailed.LeftLetters, "a");
    EXPECT_EQ(trailed.End, 7);
    EXPECT_EQ(trailed.RightLetters, "a");
    EXPECT_EQ(trailed.Tail, " x");

    ASSERT_EQ(state.LetterFramedRanges.size(), 1u);
    const TIssueLetterFramedRange& framed = state.LetterFramedRanges[0];
    EXPECT_EQ(framed.Head, "vol ");
    EXPECT_EQ(framed.LeftBefore, " a");  // blanks after the head stay on this side
    EXPECT_EQ(framed.Start, 5);
    EXPECT_EQ(framed.LeftAfter, "b");
    EXPECT_EQ(framed.RightBefore, "a");
    EXPECT_EQ(framed.End, 7);
    EXPECT_EQ(framed.RightAfter, "b");
    EXPECT_EQ(framed.Tail, " c");
}

TEST(IssueListParseTest, WordRangesNeedAMonthList) {
    const std::vector<std::string> months = {"January", "February"};
    TIssueListState without;
    ParseIssueList(" Jan - Feb ", without);
    ASSERT_EQ(without.PassThrough.size(), 1u);
    EXPECT_EQ(without.PassThrough[0].Text, " Jan - Feb ");
    TIssueListState with;
    with.Months = &months;
    ParseIssueList(" Jan - Feb ", with);
    ASSERT_EQ(with.WordRanges.size(), 1u);
    EXPECT_EQ(with.WordRanges[0].LeftWord, "Jan");
    EXPECT_EQ(with.WordRanges[0].RightWord, "Feb");
}

TEST(IssueListParseTest, EmptyListsAndHugeNumbers) {
    for (const char* text : {"", ",", ";,;"}) {
        TIssueListState state;
        ParseIssueList(text, state);
        EXPECT_TRUE(state.Singles.empty() && state.PassThrough.empty() && state.PlainRanges.empty()) << text;
    }
    TIssueListState state;
    ParseIssueList("99999999999999999999999-1", state);
    ASSERT_EQ(state.PlainRanges.size(), 1u);
    EXPECT_EQ(state.PlainRanges[0].Start, kIssueRemoved);  // a removed entry
}

TEST(IssueListMonthTest, AbbreviationsAndFullNamesMatch) {
    const std::vector<std::string> months = {"May", "March", "Mayday"};
    EXPECT_EQ(FindIssueMonth(months, "ma", false), 0);
    EXPECT_EQ(FindIssueMonth(months, "ma", true), 2);
    EXPECT_EQ(FindIssueMonth(months, "MAR", true), 1);
    EXPECT_EQ(FindIssueMonth(months, "may ", false), 0);  // the first four bytes of "May" are "May"
    EXPECT_EQ(FindIssueMonth(months, "mayd", true), 2);
    EXPECT_EQ(FindIssueMonth(months, "x", false), -1);
    EXPECT_EQ(FindIssueMonth(months, "", true), -1);  // an empty word names no month
}

}  // namespace
}  // namespace tolma
