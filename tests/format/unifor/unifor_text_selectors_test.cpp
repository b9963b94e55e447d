// Selectors of the universal function that work on text alone: fragments and
// text selectors, dates, checks and keys, "+3" conversions and "+9" utilities.
#include <gtest/gtest.h>

#include <ctime>

#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_dates.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/format/unifor/unifor_text_fragments.h"
#include "engine/format/unifor/unifor_text_utils.h"
#include "format/format_fixture.h"
#include "format/unifor/unifor_test_support.h"
#include "test_support.h"

namespace tolma_test {
namespace {

class UniforTextTest : public FormatFixture {
protected:
    void SetUp() override {
        FormatFixture::SetUp();
        // Entries are indexed from 0: G1 holds two lines with a ^a subfield each, and G2 is a
        // semicolon list; the Fragments cases read both.
        tolma::FormatUnit().GlobalVariableList = {"g0", "x^aone\r\ny^atwo", "k;l;m"};
    }
    void TearDown() override {
        // Cleared so that these entries do not carry over into later tests that use the same
        // format unit.
        tolma::FormatUnit().GlobalVariableList.clear();
        FormatFixture::TearDown();
    }
};

// X drops each group from a "<" to the first ">" after it, so a nested "<" does not open a second
// level: "<a<b>c>d" keeps "c>d", and a "<" with no ">" after it stays as text. The CPU-time limit
// over 400000 groups is there to catch removal that rescans the text for each group instead of
// going through it once.
TEST_F(UniforTextTest, AngleGroupsGoInOnePass) {
    CheckUniforCases(Space, {
        {"X<a<b>c>d", 0, "c>d"}, {"X>a<b>", 0, ">a"}, {"Xa<b><c", 0, "a<c"}, {"X<<>>", 0, ">"}, {"X", 0, ""},
    });
    std::string many = "X";
    for (int i = 0; i < 400000; ++i) many += "<ab>c";
    const test_support::TCpuTimer start;
    EXPECT_EQ(CallUnifor(Space, many), std::string(400000, 'c'));
    EXPECT_LT(start.Seconds(), 2.0);
}

// In the "1*" forms the index comes from the repeat number, and repeat 0 behaves like index 1, as
// the two "1*L;" cases show. After "?", V and G take the text from a field or a global entry, with
// a subfield, an occurrence (#2) or the repeat number; "*1.2" then takes two characters from
// offset 1, so "Щука" gives "ук", counted in letters, not bytes.
TEST_F(UniforTextTest, Fragments) {
    SetRecord(1, {{200, "^aone,two,three^bx"}, {200, "second,part"}, {300, "Щука,Ёж"}});
    CheckUniforCases(Space, {
        {"11L,?@a,b,c", 0, "b"},       {"12L,?@a,b,c", 0, "c"},     {"13L,?@a,b,c", 0, ""},
        {"11R,?@a,b,c", 0, "a"},       {"13R,?@a,b,c", 0, "c"},     {"14R,?@a,b,c", 0, ""},
        {"11D()?@x(ab)y", 0, "ab"},    {"11D(])?@x(ab)y", 0, ""},   {"11D()?@xaby", 0, ""},
        {"1*L;?@a;b;c;d", 3, "d"},     {"1*L;?@a;b;c;d", 0, "b"},   {"10L,?@a,b", 0, ""},
        {"11l,?@a,b,c", 0, ""},  {"l,?@a,b", 0, ""},       {"11L?@a,b", 0, ""},         {"1xL,@a,b", 0, ""},
        {"11R,?V200^a", 0, "one"},     {"12R,?V200^a", 0, "two"},   {"11R,?V200#2", 0, "second"},
        {"11R,?V200", 2, "second"},    {"11R,?V300", 0, "Щука"},    {"11R,?V300*1.2", 0, "ук"},
        {"11R,?V999", 0, ""},          {"11R,?G1^a", 2, "two"},     {"12L;?G2", 0, "m"},
        {"11R,?g9", 0, ""},            {"11R,?V200^b#9", 0, ""},
    });
}

// E keeps the first n words and F the words after the nth; n of 0 gives the whole text for E and
// nothing for F. Q lowers Cyrillic as well as Latin letters, and T- transliterates Cyrillic while
// leaving Ё as it is.
TEST_F(UniforTextTest, WordsQuotesGroupsAndCase) {
    CheckUniforCases(Space, {
        {"E2one two three", 0, "one two"}, {"F2one two three", 0, "three"}, {"F5one two three", 0, ""},
        {"E5one two", 0, "one two"},       {"E0one two", 0, "one two"},     {"F0one two", 0, ""},
        {"9a\"b\"c", 0, "abc"},            {"Xa<b>c<d", 0, "ac<d"},         {"X<a><b>", 0, ""},
        {"QМоСКва ABC", 0, "москва abc"},  {"qXY", 0, "xy"},
        {"T-Щука Ёж", 0, "Shchuka Ёzh"},   {"T-\"Съезд\" юг", 0, "S''ezd iug"},
        {"Hx<abc,def>y<ghi>", 0, "<abcdef><ghi>"}, {"Hno groups", 0, ""},
        {"G0#vol3", 0, "vol"},   {"GA#vol", 0, ""},     {"G0#vol", 0, "vol"},   {"G1#vol3", 0, "3"},
        {"G2-a-b-c", 0, "b-c"},  {"G3-a-b-c", 0, "c"},  {"G4-a-b-c", 0, "a-b-"}, {"G3-abc", 0, "abc"},
        {"G0$12ab", 0, "12"},    {"GC$12ab", 0, "b"},   {"G9-a-b", 0, ""},      {"GE.ю.я", 0, "ю."},
    });
}

TEST(UniforTextFunctions, CountedGroups) {
    // The count of comma-separated groups goes first, and the commas are dropped; text without a
    // comma counts 0.
    EXPECT_EQ(tolma::UniforReshapeGroupsCounted("abc,def"), "2abcdef");
    EXPECT_EQ(tolma::UniforReshapeGroupsCounted("ab"), "0ab");
    EXPECT_EQ(tolma::UniforReshapeGroupsCounted(""), "");
    // The dropped characters are the 4th and 8th, which here are the commas.
    EXPECT_EQ(tolma::UniforDropEveryFourth("abc,def,gh"), "abcdefgh");
}

TEST_F(UniforTextTest, DatesFromTheClock) {
    std::tm parts{};
    parts.tm_year = 2024 - 1900;
    // tm_mon counts from 0, so 1 is February; tm_isdst of -1 leaves daylight time to mktime.
    parts.tm_mon = 1;
    parts.tm_mday = 9;
    parts.tm_hour = 7;
    parts.tm_min = 5;
    parts.tm_sec = 3;
    parts.tm_isdst = -1;
    // A fixed clock makes every date selector below give a known answer; passing nullopt returns
    // to the real clock, which can only be checked by length.
    tolma::SetUniforClock(std::mktime(&parts));
    CheckUniforCases(Space, {
        {"3", 0, "20240209"}, {"30", 0, "2024"}, {"31", 0, "02"}, {"32", 0, "09"}, {"33", 0, "24"},
        {"34", 0, "2"},       {"35", 0, "9"},    {"39", 0, "07:05:03"},
        {"3a", 0, ""},        {"3b", 0, ""},     {"3Z", 0, ""},
    });
    tolma::SetUniforClock(std::nullopt);
    EXPECT_EQ(CallUnifor(Space, "3").size(), 8u);
}

TEST_F(UniforTextTest, MonthNamesAndArithmetic) {
    // 36, 37 and 38 name a month in the nominative, the genitive and English, and a month outside
    // 1..12 or one that cannot be read gives "unknown month". 3J converts a Julian date to the
    // Gregorian one: 11 days are added in 1750 and 12 or 13 in 1900, and 29 February 1900 exists
    // in the Julian calendar, so it gives 13 March. In 3M a negative day count keeps a positive
    // time of day: -1.25 is one day before 18991230, at 06:00.
    CheckUniforCases(Space, {
        {"361", 0, "январь"},        {"3712", 0, "декабря"},       {"385", 0, "may"},
        {"3613", 0, "unknown month"}, {"370", 0, "unknown month"}, {"38x", 0, "unknown month"},
        {"3B20240228 1", 0, "20240229"}, {"3B20230228/1", 0, "20230301"}, {"3B20240301,-1", 0, "20240229"},
        {"3B20241231,366", 0, "20260101"}, {"3B2024xx01,0", 0, "20240101"},
        {"3C20240301,20240228", 0, "2"}, {"3C20240228,20240301", 0, "-2"},
        {"3J19000101", 0, "19000113"}, {"3J19000301", 0, "19000314"}, {"3J20240510", 0, "20240523"},
        {"3J17500601", 0, "17500612"}, {"3J20240229", 0, "20240313"}, {"3J19000229", 0, "19000313"},
        {"3M0", 0, "18991230 000000"}, {"3M45000.5", 0, "20230315 120000"}, {"3Mx", 0, "18991230 000000"},
        {"3M99999999", 0, "Date Format Error"}, {"3M-1.25", 0, "18991229 060000"},
    });
    // A date that does not exist ends the format run.
    for (const char* argument : {"3B20241301,1", "3B20240230,1", "3C20240101,20241340", "3J2024ab01", "3J20240431"}) {
        EXPECT_TRUE(UniforFails(Space, argument)) << argument;
    }
    SetRecord(1, {});
    // The failure ends the whole run but keeps what came before it, so "b" is never written.
    const FormatResult run = Run("'a',&uf('3B20241301,1'),'b'");
    EXPECT_EQ(run.Text, "a");
}

TEST_F(UniforTextTest, ChecksAndMatching) {
    // C answers 0 for a valid ISBN-10, ISSN or ISBN-13 check digit and 1 otherwise, and it rejects
    // a lowercase x. "=" matches case-sensitively, and W tests whether a value falls in a list of
    // ranges, with a number too large to read never matching.
    CheckUniforCases(Space, {
        {"C0-306-40615-2", 0, "0"}, {"C0-8044-2957-X", 0, "0"}, {"C0-8044-2957-x", 0, "1"},
        {"C0378-5955", 0, "0"},     {"C0378-5954", 0, "1"},     {"C978-0-306-40615-7", 0, "0"},
        {"C978-5-00-000009-0", 0, "0"}, {"C978-0-306-40616-7", 0, "1"}, {"C9780306406157", 0, "0"},
        {"C97803064061", 0, "1"},   {"C", 0, "1"},              {"C0-306", 0, "1"},
        {":192.168.*.*#192.168.1.20", 0, "1"}, {":192.168.*.*#192.168.1", 0, "0"},
        {":10.0.0.1#010.0.0.1", 0, "0"}, {":*.*.*.*#1.2.3.4.5", 0, "1"}, {":1.2.3.4", 0, ""},
        {"=/ab*|x?z/xyz", 0, "1"},  {"=/ab*/Abc", 0, "0"},      {"=", 0, ""},   {"=/ab", 0, ""},
        {"W5,1-3,5,7-9", 0, "1"},   {"W4,1-3,5", 0, "0"},       {"W5", 0, "0"}, {"Wa12,a10-a15", 0, "1"},
        {"w8,7-9", 0, "1"},         {"W1,99999999999", 0, "0"},
        {"Bab cd", 0, "CADB"},      {"Bx", 0, "X"},             {"B", 0, ""},
        {",war and peace", 0, "WAP"},
        {"+9Gone, two;жук", 0, "ONE\r\nTWO\r\nЖУК\r\n"}, {"+9G", 0, ""}, {"+9g,,", 0, ""},
    });
    // Both B and "," cap their result at 64 bytes.
    EXPECT_EQ(CallUnifor(Space, "B" + std::string(100, 'a')).size(), 64u);
    std::string many;
    for (int i = 0; i < 100; ++i) many += "w ";
    EXPECT_EQ(CallUnifor(Space, "," + many), std::string(64, 'W'));
}

TEST_F(UniforTextTest, RandomNumbers) {
    for (int i = 0; i < 50; ++i) {
        const std::string three = CallUnifor(Space, "R3");
        ASSERT_EQ(three.size(), 3u);
        // R3 never gives 999 and R1 never gives 9, so n digits cover 0 to 10^n - 2; R alone gives
        // 6 digits, and R0 or R10 fail.
        EXPECT_NE(three, "999");
        EXPECT_EQ(three.find_first_not_of("0123456789"), std::string::npos);
    }
    EXPECT_EQ(CallUnifor(Space, "R").size(), 6u);
    for (int i = 0; i < 50; ++i) EXPECT_NE(CallUnifor(Space, "R1"), "9");  // 0 .. 10 - 2
    EXPECT_TRUE(UniforFails(Space, "R0"));
    EXPECT_TRUE(UniforFails(Space, "R10"));
}

TEST_F(UniforTextTest, TextConversions) {
    // +3T divides and truncates toward zero (7/2 gives 3, -7/2 gives -3). A malformed number, a
    // leading space, a missing operand or a zero divisor gives "0".
    CheckUniforCases(Space, {
        {"+3T7,2", 0, "3"},   {"+3T-7,2", 0, "-3"}, {"+3T1.5,0.5", 0, "3"}, {"+3T7x,2", 0, "0"},
        {"+3T10", 0, "0"},    {"+3T,2", 0, "0"},    {"+3T-,2", 0, "0"},     {"+3T 7,2", 0, "0"},
        {"+3T7,0", 0, "0"},   {"+3t9,3", 0, "3"},
        {"+3+a+b", 0, "a%2Bb"}, {"+3Ea b", 0, "a%20b"}, {"+3ea b", 0, "a%20b"}, {"+3D%41%20b", 0, "A b"},
        {"+3H<a&b>", 0, "&lt;a&amp;b&gt;"}, {"+3B", 0, ""}, {"+3x", 0, ""},
        {"+3U\xC0\xE1", 0, "Аб"}, {"+3WАб", 0, "\xC0\xE1"}, {"+3W\xC0\xE1", 0, "\xC0\xE1"}, {"+3W", 0, ""},
    });
    const std::string letters(300, 'a');
    // Plain text is cut to 253 bytes, while a tail starting at "__" is kept whole and only the
    // text before it is cut.
    EXPECT_EQ(CallUnifor(Space, "+3C" + letters), letters.substr(0, 253));
    EXPECT_EQ(CallUnifor(Space, "+3C" + letters + "__abc"), letters.substr(0, 244) + "__abc");
    std::string cyrillic;
    for (int i = 0; i < 200; ++i) cyrillic += "ж";
    const std::string cut = CallUnifor(Space, "+3C" + cyrillic);
    // The 200 two-byte letters make 400 bytes; 252 is the largest even count within 253, so no
    // letter is split.
    EXPECT_EQ(cut.size(), 252u);  // whole two-byte letters only
}

TEST_F(UniforTextTest, TextUtilities) {
    SetRecord(1, {{10, "first"}, {5, "second"}});
    // +90 echoes the repeat number. +91 to +94 give the file name, the folder with its trailing
    // separator, the extension and the drive or share; a dot inside a folder name is no extension.
    // +96 counts its start from 0 or from 1 depending on the digit before "*". +9F wraps codes
    // above 255 (321 - 256 = 65 gives "A"). +9I does not rescan text it has inserted and turns a
    // broken UTF-8 tail into U+FFFD. +9T pads to the width of the first bound, so 10 in "8/12"
    // shows as 0. +9Z picks the nth field in record order, whatever its tag.
    CheckUniforCases(Space, {
        {"+90", 0, "0"},   {"+90", 4, "4"},
        {"+91C:\\DB\\CAT.MST", 0, "CAT.MST"}, {"+92C:\\DB\\CAT.MST", 0, "C:\\DB\\"}, {"+93C:\\DB\\CAT.MST", 0, ".MST"},
        {"+93C:\\D.B\\CAT", 0, ""}, {"+94C:\\DB", 0, "C:"}, {"+94\\\\srv\\share\\x", 0, "\\\\srv\\share"}, {"+94DB", 0, ""},
        // Linux paths split at "/" as well.
        {"+91/a/b/c.txt", 0, "c.txt"}, {"+92/a/b/c.txt", 0, "/a/b/"}, {"+93/a/b/c.txt", 0, ".txt"},
        {"+93/a.b/c", 0, ""}, {"+94/a/b/c.txt", 0, ""}, {"+94//srv/share/x", 0, "//srv/share"},
        {"+91data/x\\y.pft", 0, "y.pft"},
        {"+96" "0*2.3#abcdef", 0, "cde"}, {"+961*2.3#abcdef", 0, "bcd"}, {"+961*2#abcdef", 0, "abcd"},
        {"+960.2#abcdef", 0, "ab"}, {"+961*10.3#abc", 0, ""}, {"+96abc", 0, "bc"}, {"+960*1.2#жука", 0, "ук"},
        {"+95жук", 0, "3"}, {"+95", 0, "0"}, {"+97жук", 0, "ЖУК"},
        {"+98-_a-b-c", 0, "a_b_c"}, {"+98жюжаж", 0, "юаю"}, {"+9B-_a-b-c", 0, "a_b_c"}, {"+9Baabanana", 0, "banana"},
        {"+9Bab", 0, "ab"},
        {"+9E999", 0, "999 b"}, {"+9E1000", 0, "1 Kb"}, {"+9E1500", 0, "1.5 Kb"}, {"+9E1234567", 0, "1.234 Mb"},
        {"+9E0", 0, "0"}, {"+9E-5", 0, "0"}, {"+9Ex", 0, "0"}, {"+9E3000000000", 0, "0"},
        {"+9F65", 0, "A"}, {"+9F321", 0, "A"}, {"+9F", 0, "?"}, {"+9F0", 0, ""}, {"+9F192", 0, "А"},
        {"+9H,ab,cd", 0, "abcd"}, {"+9H,abc", 0, ""}, {"+9H,abc,", 0, ""},
        {"+9I/abc//XYZ/xABCyabc", 0, "xXYZyXYZ"}, {"+9I/a//aa/aaa", 0, "aaaaaa"}, {"+9I/a/", 0, ""},
        {"+9I/ж//Ш/xЖyж", 0, "xШyШ"},
        {"+9I/-//+/a-b-", 0, "a+b+"}, {"+9I/-//+/abc", 0, "abc"}, {"+9I/\xC2\x88//+/a\xC2\x88Жb", 0, "a+Жb"},
        {"+9I/\xC2\x88//+/Жук", 0, "Жук"}, {"+9I/\xC2\x88//+/x\xC3", 0, "x\xEF\xBF\xBD"},
        {"+9RXIV", 0, "14"}, {"+9rxiv", 0, "14"}, {"+9RIIII", 0, "-1"}, {"+9RIM", 0, "-1"}, {"+9RABC", 0, "-1"},
        {"+9RMMMM", 0, "4000"}, {"+9R", 0, ""},
        {"+9X1994", 0, "MCMXCIV"}, {"+9X0", 0, ""}, {"+9Xabc", 0, ""}, {"+9X4000", 0, "MMMM"},
        {"+9S/b/ABC", 0, "2"}, {"+9Sxyz", 0, "0"}, {"+9S//abc", 0, "0"}, {"+9S/Ж/абвж", 0, "4"},
        {"+9T001/003", 0, "001\r002\r003"}, {"+9T8/12", 0, "8\r9\r0\r1\r2"}, {"+9T5/3", 0, ""}, {"+9T5", 0, "5"},
        {"+9V", 0, "64"}, {"+9Vanything", 0, "64"},
        {"+9Z2", 0, "second"}, {"+9Z", 0, "first"}, {"+9Z9", 0, ""},
        {"+9", 0, ""}, {"+9M", 0, ""}, {"+9:", 0, ""},
    });
}

TEST_F(UniforTextTest, ArgumentDrivenGrowthIsBounded) {
    // A range of two billion numbers is cut to the line cap.
    const std::string range = CallUnifor(Space, "+9T0/2000000000");
    EXPECT_EQ(static_cast<int64_t>(std::count(range.begin(), range.end(), '\r')) + 1, tolma::kMaxRangeLines);
    // A Roman numeral of two billion is cut to its length cap.
    EXPECT_EQ(CallUnifor(Space, "+9X2000000000").size(), tolma::kMaxRomanLength);
    // At most 101 replacements.
    const std::string replaced = CallUnifor(Space, "+9I/a//b/" + std::string(200, 'a'));
    // 200 letters with the cap at 101 leave 99 untouched.
    EXPECT_EQ(replaced, std::string(101, 'b') + std::string(99, 'a'));
}


// Arguments built by the format program from literals and fields.
TEST_F(UniforTextTest, CalledFromFormatPrograms) {
    SetRecord(1, {{200, "^aWar and peace"}, {210, "^d1996"}, {900, "^b05"}});
    // The first program builds "3B19960101,365", and since 1996 has 366 days, adding 365 gives 31
    // December.
    const struct {
        const char* Program;
        const char* Output;
    } cases[] = {
        {"&uf('3B', V210^d, '0101,365')", "19961231"},
        {"&uf('37', V900^b)", "мая"},
        {"&uf('11R ?V200^a'),'|',&uf('F1', V200^a)", "War|and peace"},
        {"&uf(',', V200^a)", "WAP"},
        {"&uf('+9X', V210^d)", "MCMXCVI"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.Program).Text, c.Output) << c.Program;
}


TEST(UniforHelpers, NamesBelowAFolder) {
    for (const char* name : {"menu.mnu", "sub/menu.mnu", "sub\\menu.mnu", "a.b.c"}) {
        EXPECT_TRUE(tolma::IsNameBelowFolder(name)) << name;
    }
    // Rejected: empty names, any "..", absolute paths, drive letters (with or without a
    // backslash), empty segments and a trailing separator.
    for (const char* name : {"", "..", "../x", "sub/../../x", "/etc/passwd", "\\x", "C:\\x", "C:x", "a//b", "a/"}) {
        EXPECT_FALSE(tolma::IsNameBelowFolder(name)) << name;
    }
}

TEST(UniforHelpers, CaseFoldingOfUtf8) {
    EXPECT_EQ(tolma::FoldCaseUtf8("ЖуК Ёж ABC"), tolma::FoldCaseUtf8("жук ёЖ abc"));
    EXPECT_NE(tolma::FoldCaseUtf8("жук"), tolma::FoldCaseUtf8("жак"));
    EXPECT_EQ(tolma::FoldCaseUtf8("a\xFFZ"), "a\xFFz");  // a malformed byte stays
    EXPECT_LT(tolma::CompareNoCase("а", "Б"), 0);
    // When the folded texts are equal, the raw texts decide, and capital Ж sorts before ж.
    EXPECT_LT(tolma::CompareNoCase("Жук", "жук"), 0);  // equal folded: the texts decide
}

TEST(UniforHelpers, WholeDecimals) {
    EXPECT_EQ(tolma::DecimalOr("42", -1), 42);
    EXPECT_EQ(tolma::DecimalOr("+42", -1), 42);
    EXPECT_EQ(tolma::DecimalOr("-42", -1), -42);
    // Only an optional sign followed by digits is read; spaces, a bare sign, a doubled sign and a
    // value too large for the result give the fallback.
    for (const char* text : {"", "4x", "++4", "+", "-", " 4", "99999999999"}) EXPECT_EQ(tolma::DecimalOr(text, -1), -1) << text;
}

}  // namespace
}  // namespace tolma_test
