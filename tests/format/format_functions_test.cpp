// Format functions and expressions: relations and containment, the numeric
// functions, F, A and P, S and the writing of call-out results.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/format/format_expressions.h"
#include "engine/format/format_numbers.h"
#include "engine/format/format_run.h"
#include "engine/config/library_config.h"
#include "format/format_fixture.h"
#include "tests/settings_snapshot.h"

namespace tolma_test {
namespace {

// Field 200 x / y; field 300 ^bC / ^aA^bB; field 10 12 / 34; field 20 Abc.
const Fields kRecord = {{200, "x"}, {200, "y"}, {300, "^bC"}, {300, "^aA^bB"},
                        {10, "12"}, {10, "34"}, {20, "Abc"}};

struct Case {
    const char* Program;
    const char* Expected;
    int32_t Code;
};

class FunctionTest : public FormatFixture {
protected:
    void Check(const Case* cases, size_t count) {
        SetRecord(7, kRecord);
        for (size_t i = 0; i < count; ++i) {
            const FormatResult r = Run(cases[i].Program);
            EXPECT_EQ(r.Text, cases[i].Expected) << cases[i].Program;
            EXPECT_EQ(r.Code, cases[i].Code) << cases[i].Program;
        }
    }
};

#define CHECK_CASES(table) Check(table, sizeof(table) / sizeof(table[0]))

TEST_F(FunctionTest, TextRelationsAndContainment) {
    const Case cases[] = {
        {"IF 'abc' = 'ABC' THEN 'y' ELSE 'n' FI", "n", 0},
        {"IF 'abc' : 'B' THEN 'y' ELSE 'n' FI", "y", 0},
        {"IF 'ab' < 'abc' AND 'b' > 'abc' THEN 'y' ELSE 'n' FI", "y", 0},
        {"IF 'a' < 'B' THEN 'y' ELSE 'n' FI", "n", 0},
        {"IF '' : '' THEN 'y' ELSE 'n' FI", "y", 0},
        {"IF 'abc' : '' THEN 'y' ELSE 'n' FI", "n", 0},
        {"IF 'ab' : 'abc' THEN 'y' ELSE 'n' FI", "n", 0},
        {"IF 'Привет' : 'РИВ' THEN 'y' ELSE 'n' FI", "y", 0},
        {"IF V999 = '' AND (NOT V999 : 'x') THEN 'y' ELSE 'n' FI", "y", 0},
        {"IF V20 = 'Abc' THEN 'y' FI 'z'", "yz", 0},
        {"IF V20 <> 'Abc' THEN 'y' FI 'z'", "z", 0},
        {"IF V20 >= 'Abc' AND V20 <= 'Abc' THEN 'y' FI", "y", 0},
        {"IF 3 : 3 AND (NOT 3 : 4) THEN 'y' FI", "y", 0},
        {"IF 3 : 3 AND NOT 3 : 4 THEN 'y' FI", "", 20},
        {"IF ((((((((((((1 + 2) * 3) + 1) * 1) + 0) * 1) + 0) * 1) + 0) * 1) + 0) * 1) = 10 THEN 'y' FI", "y", 0},
        {"IF 1 AND 1 THEN 'y' FI", "", 26},
    };
    CHECK_CASES(cases);
}

TEST_F(FunctionTest, NumericFunctions) {
    const Case cases[] = {
        {"IF RSUM('1, 2, 3') = 6 AND RAVR('1, 2, 3') = 2 THEN 'y' FI", "y", 0},
        {"IF RMIN('5 -3 4') = -3 AND RMAX('5 -3 4') = 5 THEN 'y' FI", "y", 0},
        {"IF RSUM('a1b2') = 3 AND RSUM('1-2') = -1 AND VAL('x12y34') = 12 THEN 'y' FI", "y", 0},
        {"IF RSUM('+5') = 0 AND RSUM('1.5E2') = 0 AND RSUM('1.2.3') = 0 AND RSUM('12.') = 12 THEN 'y' FI", "y", 0},
        {"IF RSUM('abc') = 0 AND RSUM('') = 0 AND RSUM() = 0 AND RAVR('abc') = 0 THEN 'y' FI", "y", 0},
        {"IF RAVR('10 .') = 5 AND VAL('-.5') = -0.5 THEN 'y' FI", "y", 0},
        {"IF RSUM(V10|;|) = 46 THEN 'y' FI", "y", 0},
        {"(IF RSUM(V10|;|) = 46 THEN 'y' FI F(VAL(V10), 3, 0))", "y 12y 34y", 0},
        {"IF RSUM THEN 'y' FI", "", 26},
        {"IF L('x') = 0 THEN 'y' FI", "y", 0},  // no inverted file
    };
    CHECK_CASES(cases);
}

TEST_F(FunctionTest, LongDigitRunCountsItsFirst51Digits) {
    SetRecord(1, {{1, std::string(60, '1')}});
    const FormatResult r = Run("F(RSUM(V1), 60, 0)");
    EXPECT_EQ(r.Code, 0);
    // 51 ones do not fit a double: compare with the value the digits convert to.
    double expected = 0;
    ASSERT_TRUE(tolma::ParseNumberText(std::string(51, '1'), expected));
    EXPECT_EQ(r.Text, std::string(60, '*'));  // beyond the range of a whole F number
    EXPECT_GT(expected, 1.1e50);
    EXPECT_EQ(Run("IF RSUM(V1) > 1.1E50 AND RSUM(V1) < 1.2E50 THEN 'y' FI").Text, "y");
}

TEST_F(FunctionTest, NumberFormatting) {
    const Case cases[] = {
        {"F(1.5)", " 1.50000000000000E+0000", 0},
        {"F(-1.5, 12)", "-1.500E+0000", 0},
        {"F(1.5, 5)", " 1.5E+0000", 0},
        {"F(3.14159, 8, 2)", "    3.14", 0},
        {"F(0.125, 5, 2)", " 0.13", 0},
        {"F(2.5, 4, 0)", "   2", 0},
        {"F(3.5, 4, 0)", "   4", 0},
        {"F(-2.5, 5, 0)", "   -2", 0},
        {"F(12345, 3, 0)", "12345", 0},
        {"F(1E10, 5, 0)", "*****", 0},
        {"F(2147483647, 12, 0)", "  2147483647", 0},
        {"F(2147483648, 12, 0)", "************", 0},
        {"F(0) F(0, 10, 2) F(-0.0, 10, 2) 'x'", "x", 0},
        {"F(7 5 2)", " 7.00", 0},
        {"F(1, 5, -1)", " 1.0E+0000", 0},
        {"F(1, 2, 3, 4)", "1.000", 19},
        {"F('a')", "", 58},
        {"F(1 / 3)", " 3.33333333333333E-0001", 0},
        {"F(2 / 3, 23)", " 6.66666666666667E-0001", 0},
        {"F(9.99999, 10, 2)", "     10.00", 0},
        {"F(99999.95, 11)", " 1.00E+0005", 0},
        // Fifteen significant digits (a number symbol holds at most ten characters).
        {"F(1234567890 + 0.12345, 20, 5)", "    1234567890.12345", 0},
        {"F(123456789 * 1000000 + 12345, 20, 1)", "   123456789012345.0", 0},
        {"F(1 / 3, 20, 15)", "   0.333333333333333", 0},
        {"F(0.0001 * 1.23456789, 25, 18)", "     0.000123456789000000", 0},
        {"F(-2 / 3 * 1000000, 23)", "-6.66666666666667E+0005", 0},
        {"F(1 / 7 / 10000000, 18, -1)", " 1.428571429E-0008", 0},
        {"F(1E300 * 1E300)", "", TOLMA_FORMAT_INTERNAL_FAILURE},
        {"'a' F(1 / 0)", "a", 62},
    };
    CHECK_CASES(cases);
}

TEST_F(FunctionTest, FieldPresence) {
    const Case cases[] = {
        {"IF P(V200) AND (NOT A(V200)) THEN 'y' FI", "y", 0},
        {"IF A(V999) AND P(V300^b) AND P(V300^a) AND A(V300^c) AND P(V300^*) THEN 'y' FI", "y", 0},
        {"(IF P(V300^a) THEN 'a' ELSE '-' FI)", "-a-", 0},
        {"IF P('x') THEN 'y' FI", "", 61},
    };
    CHECK_CASES(cases);
}

TEST_F(FunctionTest, TextFunctionS) {
    const Case cases[] = {
        {"S('a', 'b')", "ab", 0},
        {"MDL S('^aX^bY')", "X, Y", 0},
        {"MPL S('^aX^bY')", "^aX^bY", 0},
        {"MDL S('<The =>Book')", "The Book", 0},
        {"MDL S('<A=B>')", "A", 0},
        {"S('abc')(3,0)", "   abc", 0},
        {"'1234' S('abc')(3,0)", "1234abc", 0},
        {"IF S(V20) = 'Abc' THEN 'yes' FI", "yes", 0},
        {"S V200", "xy", 0},
        {"S('a')(3 'b'", "", 19},
    };
    CHECK_CASES(cases);
}

// A function library that answers its argument with a prefix: shows what an
// "&" call receives and how its result is written.
class CallOutTest : public FormatFixture {
protected:
    void SetUp() override {
        FormatFixture::SetUp();
        tolma::SetFormatExtensionHandler(
            "UNIFOR", [](tolma::TFormatRun& run, int32_t, int32_t occurrence, const char* argument,
                         std::string& result) {
                result = *argument == 0 ? "" : std::string(argument) + (occurrence > 0 ? "#" + std::to_string(occurrence) : "");
                if (std::strcmp(argument, "slot") == 0) result = std::to_string(run.Slot);
                if (std::strcmp(argument, "empty") == 0) result.clear();
            });
    }
    void TearDown() override {
        tolma::SetFormatExtensionHandler("UNIFOR", nullptr);
        FormatFixture::TearDown();
    }
};

TEST_F(CallOutTest, ResultIsWrittenLikeS) {
    SetRecord(1, {{200, "x"}, {200, "y"}});
    const Case cases[] = {
        {"&uf('abc')", "abc", 0},
        {"&uf('abc')(2,0)", "  abc", 0},
        {"MDL &uf('^aX^bY')", "X, Y", 0},
        {"(&uf(V200))", "x#1y#2", 0},  // a non-empty result repeats the group
        {"IF &uf('abc') = 'abc' THEN 'yes' FI", "yes", 0},
        {"&uf('empty') 'z'", "z", 0},
        {"&uf('slot')", "0", 0},
    };
    for (const Case& c : cases) {
        const FormatResult r = Run(c.Program);
        EXPECT_EQ(r.Text, c.Expected) << c.Program;
        EXPECT_EQ(r.Code, c.Code) << c.Program;
    }
}

// A call whose library starts a nested run (whose own "&" call reaches the
// library again) keeps its argument and its result across that run.
TEST_F(CallOutTest, NestedCallKeepsOuterArgumentAndResult) {
    static TDbSpace* other = nullptr;
    other = Tolmainit();
    ASSERT_EQ(TolmaInitSpaceDummy(other), 0);
    ASSERT_EQ(Tolmanewrec(other, 0), 0);
    ASSERT_EQ(Tolma_InitPFT(other, "!'<' &uf('inner') '>'"), 0);
    tolma::SetFormatExtensionHandler(
        "UNIFOR", [](tolma::TFormatRun&, int32_t, int32_t, const char* argument, std::string& result) {
            if (std::strcmp(argument, "outer") != 0) {
                result = "in:" + std::string(argument);
                return;
            }
            result = "R-";
            ASSERT_EQ(Tolma_Format(other, 0, 1, 0, 32000, "TOLMA64"), 0);
            result += std::string(argument) + "/" + other->OutputText;
        });
    SetRecord(1, {});
    EXPECT_EQ(Run("&uf('outer') '.'").Text, "R-outer/<in:inner>.");
    Tolmaclose(other);
}

// The scanner's symbols do not depend on the character tables: programs
// without letters write the same with the tables as without them.
TEST_F(FunctionTest, SymbolsWithoutCharacterTables) {
    SetRecord(1, {});
    const char* programs[] = {"'a''b'", "`a``b`", "'a'`b`'c'", "'a'!xbx'c'", "'a',,'b'#'c'", "'a'/'b'"};
    std::vector<std::string> without;
    {
        const test_support::TSettingsSnapshot saved;
        tolma::LibrarySettings().SetUpperCaseTable(tolma::TCharTable{});
        for (const char* program : programs) without.push_back(Run(program).Text);
    }
    EXPECT_EQ(without[0], "ab");
    EXPECT_EQ(without[1], "ab");
    EXPECT_EQ(without[2], "abc");
    for (size_t i = 0; i < without.size(); ++i) EXPECT_EQ(without[i], Run(programs[i]).Text) << programs[i];
}

// A program run again after the character tables changed is read with the
// new tables, not as the earlier runs read it.
TEST_F(FunctionTest, RunAgainAfterTablesChange) {
    SetRecord(1, {{200, "x"}});
    EXPECT_EQ(Run("v200").Text, "x");
    EXPECT_EQ(Run("v200").Text, "x");
    {
        const test_support::TSettingsSnapshot saved;
        tolma::LibrarySettings().SetUpperCaseTable(tolma::TCharTable{});
        const FormatResult r = Run("v200");
        EXPECT_EQ(r.Code, 99);
        EXPECT_EQ(r.Text, "");
    }
    EXPECT_EQ(Run("v200").Text, "x");
}

}  // namespace
}  // namespace tolma_test
