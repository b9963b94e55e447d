// Text selectors of the "+" family: cut extension, angle groups, code pages,
// byte sum, first characters, repetition, link form, backslashes, nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/format/unifor/unifor_plus_text.h"
#include "unifor_test_support.h"
#include "test_support.h"

namespace tolma_test {
namespace {

using Case = std::pair<std::string, std::string>;

// U+20AC and U+2030: the non-sorting markers (ANSI bytes 136 and 137).
const std::string kOpen = "\xE2\x82\xAC";
// Mode 1 of "+S" wraps a group without "=" between kOpen and kClose.
const std::string kClose = "\xE2\x80\xB0";

// The null context shows these selectors need no database.
void CheckCases(const std::vector<Case>& cases) {
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(CallUnifor(nullptr, argument), expected) << argument;
    }
}

// "+R" drops the text from the last dot on; a name with no dot, or whose only dot is its first
// character, gives nothing, and the space after "R" stays part of the name.
TEST(UniforPlusText, CutExtension) {
    CheckCases({{"+Rfile.tar.gz", "file.tar"}, {"+Ra.b.c", "a.b"}, {"+R.profile", ""}, {"+Rnoext", ""}, {"+r x.y", " x"}});
}

// The digit after "S" is the mode; brackets are paired in a single scan, and brackets that do not
// pair up in that scan stay as plain text, as the last three cases show.
TEST(UniforPlusText, AngleGroupsInOnePass) {
    CheckCases({
        {"+S2<<a>b>", "ab"},
        {"+S0<x=<y=z>>", "z"},
        {"+S1<a<b>c", kOpen + "a<b" + kClose + "c"},
        {"+S2a<b>c>d<e>", "abc>d<e>"},
        {"+S2<a><b", "a<b"},
    });
    // 300000 groups of "<x=y>z": mode 0 keeps the text after "=", so each one gives "yz".
    std::string many = "+S0";
    for (int i = 0; i < 300000; ++i) many += "<x=y>z";
    std::string expected;
    for (int i = 0; i < 300000; ++i) expected += "yz";
    const test_support::TCpuTimer start;
    // substr(3) skips "+S0" and the mode is passed as the character '0'; the CPU-time bound fails
    // if work grows much faster than the length of the text.
    EXPECT_EQ(tolma::UniforResolveAngleGroups(std::string_view(many).substr(3), '0'), expected);
    EXPECT_LT(start.Seconds(), 2.0);
}

// Mode 0 keeps what follows "=" and drops a group without "="; mode 1 keeps what precedes "=" or
// marks the whole group; mode 2 only removes the brackets.
TEST(UniforPlusText, AngleGroups) {
    CheckCases({
        {"+S0<The =>Title", "Title"},
        {"+S0A <x=y> B", "A y B"},
        {"+S1<The =>Title", "The Title"},
        {"+S1A <x=y> B", "A x B"},
        {"+S1<Le >Monde", kOpen + "Le " + kClose + "Monde"},
        {"+S1<x>", kOpen + "x" + kClose},
        {"+S0<x>", ""},
        {"+S0a>b<c>", "a>b<c>"},  // first ">" before the first "<"
        {"+S2<a<b>", "a<b"},
        {"+S0<a=b><c=d>", "bd"},  // every group in turn
        {"+S", ""},
    });
}

// "+Z0" maps Windows-1251 bytes to CP866 and "+Z1" the other way; ASCII passes through, and any
// other mode gives nothing.
TEST(UniforPlusText, OemConversion) {
    // "Аб" in Windows-1251 (C0 E1) and in CP866 (80 A1).
    CheckCases({{"+Z0\xC0\xE1", "\x80\xA1"}, {"+Z1\x80\xA1", "\xC0\xE1"}, {"+Z0", ""}, {"+Z2abc", ""}, {"+Z0ab", "ab"}});
}

// Every byte is added separately: 'A' 65 plus 'B' 66 gives 131, and a UTF-8 letter adds both its
// bytes.
TEST(UniforPlusText, ByteSum) {
    CheckCases({{"+BAB", "131"}, {"+B", "0"}, {"+B\xD0\xAF", std::to_string(0xD0 + 0xAF)}});
}

// "+V<n>#" counts UTF-8 characters, so 3 characters take 6 bytes; n past the end keeps everything,
// a leading space before n is accepted, and 0, a negative or non-numeric n, or a missing "#" give
// nothing.
TEST(UniforPlusText, FirstCharacters) {
    CheckCases({
        {"+V3#\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\x9F\xD1\x80\xD0\xB8"},  // «При» of «Привет»
        {"+V0#abc", ""},
        {"+Vx#abc", ""},
        {"+V10#abc", "abc"},
        {"+V 2#abc", "ab"},
        {"+V2abc", ""},  // no "#"
        {"+V-1#abc", ""},
    });
}

// "+U<n>#<text>" repeats text n times; a missing "#", empty text, or n that is zero, negative or
// not a number gives nothing.
TEST(UniforPlusText, Repeat) {
    CheckCases({{"+U3#ab", "ababab"}, {"+U3", ""}, {"+U-1#ab", ""}, {"+U0#ab", ""}, {"+U2#", ""}, {"+Ux#ab", ""}});
}

// 2000000000 copies of three bytes exceed the size bound, so the result is empty rather than that
// large.
TEST(UniforPlusText, RepeatBeyondTheBoundGivesNothing) {
    EXPECT_EQ(CallUnifor(nullptr, "+U2000000000#abc"), "");
}

// "+I|target|text" becomes hidden RTF: the start group, "|target|}", the text, then the end group;
// without a second "|" the result is empty.
TEST(UniforPlusText, LinkForm) {
    const std::string start = "{\\v \x1A";
    const std::string end = "{\\v \x1B}";
    CheckCases({
        {"+I|page7|Chapter", start + "|page7|}Chapter" + end},
        {"+I|a|", start + "|a|}" + end},
        {"+I|abc", ""},
        {"+I|a", ""},
        {"+I|0C:\\dir|x", start + "|0C:\\\\dir|}x" + end},
        {"+I|0C:\\\\dir|x", start + "|0C:\\\\dir|}x" + end},
        {"+I|3a\\b|", start + "|3a\\\\b|}" + end},
        {"+I|1a\\b|", start + "|1a\\b|}" + end},  // only targets beginning with 0 or 3
    });
}

// Mode 1 halves every doubled backslash only when no single one is present; mode 0 doubles every
// backslash once any single one is present; any other digit leaves the text unchanged; a non-digit
// is still consumed as the mode.
TEST(UniforPlusText, Backslashes) {
    CheckCases({
        {"+\\1a\\\\b", "a\\b"},
        {"+\\1a\\b", "a\\b"},          // a single one blocks the halving
        {"+\\0a\\\\b", "a\\\\b"},      // nothing single, nothing doubled
        {"+\\0a\\\\b\\c", "a\\\\\\\\b\\\\c"},
        {"+\\1a\\\\\\\\b", "a\\\\b"},
        {"+\\7a\\b", "a\\b"},
        {"+\\xa\\b", "a\\\\b"},        // not a digit: mode 0
        {"+\\1", ""},
        {"+\\0\\", "\\\\"},
    });
}

// "+T" gives nothing whatever text follows it.
TEST(UniforPlusText, NothingSelector) { CheckCases({{"+T", ""}, {"+Tanything at all", ""}, {"+t x", ""}}); }

// Spaces and a sign may lead; a trailing non-digit, an empty or sign-only text, or a value outside
// int32 gives the fallback, while INT32_MIN itself is accepted.
TEST(UniforPlusText, ArgumentNumbers) {
    EXPECT_EQ(tolma::ReadArgumentNumber("  -12", 7), -12);
    EXPECT_EQ(tolma::ReadArgumentNumber("+5", 7), 5);
    EXPECT_EQ(tolma::ReadArgumentNumber("5x", 7), 7);
    EXPECT_EQ(tolma::ReadArgumentNumber("", 7), 7);
    EXPECT_EQ(tolma::ReadArgumentNumber("-", 7), 7);
    EXPECT_EQ(tolma::ReadArgumentNumber("2147483648", 7), 7);
    EXPECT_EQ(tolma::ReadArgumentNumber("-2147483648", 7), -2147483647 - 1);
}

}  // namespace
}  // namespace tolma_test
