// URL coding, positions, UTF-8 shortening, HTML escaping, wildcard lists,
// number lists, zero padding and text-to-number conversion.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/foundation/text_utils.h"

namespace tolma {
namespace {

TEST(UrlCodingTest, Encode) {
    EXPECT_EQ(UrlEncode("a b/\xE9"), "a%20b%2F%E9");
    EXPECT_EQ(UrlEncode(std::string("x\0y", 3)), "x%00y");
    EXPECT_EQ(UrlEncode("AZaz09-_.~"), "AZaz09%2D%5F%2E%7E");
    EXPECT_EQ(UrlEncode("я"), "%D1%8F");
    // EncodeSpaces rewrites only spaces, each one separately, and leaves a "%" as it stands, so
    // its output cannot be decoded back unambiguously.
    EXPECT_EQ(EncodeSpaces("a b  c%"), "a%20b%20%20c%");
}

TEST(UrlCodingTest, Decode) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"%41%42", "AB"},
        {"a+b", "a+b"},      // no escape yet: the plus stays
        {"%20a+b", " a b"},  // after the first escape a plus is a space
        {"%41&x", "A&x"},    // switch off
        {"%D1%8F", "я"},
        {"%4a", "?"},        // lower-case hex digit counts -1: 16 * 4 - 1 = 0x3F
        {"%zz", "\xEF"},     // 16 * -1 - 1 = -17, low 8 bits
        {"ab%4", "ab%4"},    // "%" near the end: copied, nothing read past the text
        {"ab%", "ab%"},
        {"%41+%", "A %"},
        {"", ""},
    };
    // Streaming the input after each check names the failing case, since all cases share one loop.
    for (const Case& c : cases) EXPECT_EQ(UrlDecode(c.text), c.expected) << c.text;
}

TEST(UrlCodingTest, DecodeSpecSimvTurnsAmpersandsIntoLineBreaks) {
    // The ampersand switch is process-wide state that is off by default; the test turns it back
    // off before it ends so later tests see the default.
    ASSERT_FALSE(DecodeSpecSimv());
    SetDecodeSpecSimv(true);
    EXPECT_EQ(UrlDecode("%41&x"), "A\r\nx");
    EXPECT_EQ(UrlDecode("a&b%41&c"), "a&bA\r\nc");  // only after the first escape
    SetDecodeSpecSimv(false);
    EXPECT_EQ(UrlDecode("%41&x"), "A&x");
}

TEST(PositionsTest, PosOutsideQuotes) {
    EXPECT_EQ(PosOutsideQuotes("/*", "a'/*'b/*c"), 7u);
    EXPECT_EQ(PosOutsideQuotes("/*", "a'b/*c"), 0u);  // an unclosed quote hides the rest
    EXPECT_EQ(PosOutsideQuotes("/*", "\"/*\"|/*|/*"), 9u);
    EXPECT_EQ(PosOutsideQuotes("x", "x"), 1u);
    EXPECT_EQ(PosOutsideQuotes("", "abc"), 0u);
    EXPECT_EQ(PosOutsideQuotes("abcd", "abc"), 0u);
}

TEST(PositionsTest, PosFrom) {
    // The start and the result are both 1-based. Start 2 skips the "a" at position 1 and finds
    // position 4; a start past the length, zero or negative gives 0.
    EXPECT_EQ(PosFrom("a", "abca", 2), 4u);
    EXPECT_EQ(PosFrom("a", "abca", 1), 1u);
    EXPECT_EQ(PosFrom("a", "abca", 4), 4u);
    EXPECT_EQ(PosFrom("a", "abca", 5), 0u);
    EXPECT_EQ(PosFrom("a", "abca", 0), 0u);
    EXPECT_EQ(PosFrom("a", "abca", -3), 0u);
    EXPECT_EQ(PosFrom("x", "abca", 1), 0u);
}

TEST(Utf8TextTest, TruncateUtf8) {
    // The limit counts bytes. ж takes two, so 5 bytes hold two whole letters and half of a third,
    // and that half is dropped.
    EXPECT_EQ(TruncateUtf8("жжж", 5), "жж");
    EXPECT_EQ(TruncateUtf8("жжж", 6), "жжж");
    EXPECT_EQ(TruncateUtf8("abc", 0), "");
    EXPECT_EQ(TruncateUtf8("abc", -1), "");
    EXPECT_EQ(TruncateUtf8("a😀b", 4), "a");   // never half of a four-byte character
    EXPECT_EQ(TruncateUtf8("a😀b", 5), "a😀");
    EXPECT_EQ(TruncateUtf8("ab\xFF" "cd", 3), "");  // malformed and too long: empty
    EXPECT_EQ(TruncateUtf8("ab\xFF", 3), "ab\xFF");  // fits: returned as it is
}

TEST(Utf8TextTest, CompareUtf8Str) {
    // The result is -1, 0 or 1, and a proper prefix sorts first.
    EXPECT_EQ(CompareUtf8Str("AB", "ABC"), -1);
    EXPECT_EQ(CompareUtf8Str("ABC", "AB"), 1);
    EXPECT_EQ(CompareUtf8Str("Я", "Я"), 0);
    EXPECT_EQ(CompareUtf8Str("😀", "\xEF\xBF\xBD"), -1);  // surrogates sort before U+FFFD
}

TEST(TablesTest, TranslateCharReadsEntryCMinusOne) {
    uint8_t table[256];
    // Entry i holds 255 - i, so reading entry c - 1 gives 256 - c: 65 yields table[64], which is
    // 191.
    for (int i = 0; i < 256; ++i) table[i] = static_cast<uint8_t>(255 - i);
    EXPECT_EQ(TranslateChar(65, nullptr), 65);
    EXPECT_EQ(TranslateChar(65, table), table[64]);
    EXPECT_EQ(TranslateChar(1, table), table[0]);
    EXPECT_EQ(TranslateChar(255, table), table[254]);
    // A zero byte maps to zero without reading the table.
    EXPECT_EQ(TranslateChar(0, table), 0);
}

TEST(TablesTest, HtmlEscape) {
    EXPECT_EQ(HtmlEscape("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
    EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(HtmlEscape("plain"), "plain");
    EXPECT_EQ(HtmlEscape("it's"), "it's");
    EXPECT_EQ(HtmlAttributeEscape("x' onfocus='y\" <&>"), "x&#39; onfocus=&#39;y&quot; &lt;&amp;&gt;");
}

TEST(WildcardTest, MatchWildcardList) {
    struct Case {
        std::u16string patterns, text;
        bool match;
    };
    // Patterns are split at "|": "?" is exactly one character and "*" any run, none included. The
    // matching is case-sensitive. An empty leading or middle alternative matches any text, while
    // "A|" does not match "B".
    const Case cases[] = {
        {u"AB?", u"ABC", true},   {u"AB?", u"ABCD", false}, {u"AB?", u"AB", false},
        {u"A*", u"A", true},      {u"A*", u"AXYZ", true},   {u"X|A*", u"AB", true},
        {u"A|", u"B", false},     {u"|A", u"B", true},      {u"", u"anything", true},
        {u"a", u"A", false},      {u"A||B", u"C", true},    {u"ABC", u"AB", false},
        {u"ЖУК", u"ЖУК", true},   {u"*", u"", true},        {u"X|Y|Z", u"Z", true},
        {u"X|Y|Z", u"ZZ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchWildcardList(c.patterns, c.text), c.match)
            << std::string(c.patterns.begin(), c.patterns.end());
    }
}

TEST(NumberListTest, ExpandNumberList) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // A range expands only when both ends share a prefix and end in numbers rising from left to
    // right. Items are trimmed, empty items are dropped, and leading zeros vanish from expanded
    // items; "A01-A1" has equal ends and keeps only its start.
    const Case cases[] = {
        {"p1-p3, 7, x-y, 10-8", "p1,p2,p3,7,x-y,10-8"},
        {"5-5", "5"},
        {"a5-b7", "a5-b7"},
        {"1-3-5", "1-3-5"},
        {"-3", "-3"},
        {"3-", "3-"},
        {",,1,,2", "1,2"},
        {"A01-A03", "A1,A2,A3"},
        {"A01-A1", "A01"},
        {"x-x", "x"},
        {"x-x1", "x-x1"},
        {"a1b-a3b", "a1b-a3b"},
        {"", ""},
        {" 1 - 3 ", "1,2,3"},
    };
    for (const Case& c : cases) EXPECT_EQ(ExpandNumberList(c.text), c.expected) << c.text;
}

TEST(NumberListTest, HugeRangesAreCapped) {
    // A range of two billion items is kept as written instead of exhausting memory.
    EXPECT_EQ(ExpandNumberList("1-2000000000"), "1-2000000000");
    // The cap counts every item of one call.
    const std::string half = "1-" + std::to_string(kMaxExpandedItems / 2);
    // Two halves use exactly kMaxExpandedItems items, so nothing is left for the third range,
    // which stays as written.
    const std::string out = ExpandNumberList(half + "," + half + ",x1-x3");
    EXPECT_NE(out.find(",x1-x3"), std::string::npos);
    EXPECT_EQ(out.find("x2"), std::string::npos);
    // Right at the cap it still expands.
    const std::string full = ExpandNumberList("1-" + std::to_string(kMaxExpandedItems));
    // The output must end in "," and the cap itself, proving that the last item of a range exactly
    // at the cap was emitted.
    EXPECT_EQ(full.substr(full.size() - std::to_string(kMaxExpandedItems).size() - 1),
              "," + std::to_string(kMaxExpandedItems));
}

TEST(NumberListTest, NumbersBeyond32BitsRaise) {
    // 2000000000 converts, but 3000000000 raises std::out_of_range instead of being kept as
    // written.
    EXPECT_THROW(ExpandNumberList("1-3000000000"), std::out_of_range);
    EXPECT_EQ(ExpandNumberList("a-3000000000"), "a-3000000000");  // never converted
}

TEST(NumbersTest, ZeroPad) {
    // The last n characters of the decimal form are kept, padded with zeros on the left: 123456 at
    // width 3 gives "456". The minus sign counts as a character, so -5 at width 4 becomes "00-5".
    EXPECT_EQ(ZeroPad(5, 42), "00042");
    EXPECT_EQ(ZeroPad(3, 123456), "456");
    EXPECT_EQ(ZeroPad(0, 7), "");
    EXPECT_EQ(ZeroPad(-2, 7), "");
    EXPECT_EQ(ZeroPad(4, -5), "00-5");
    EXPECT_EQ(ZeroPad(2, -5), "-5");
}

TEST(NumbersTest, StrToFloatDefZero) {
    struct Case {
        const char* text;
        long double value;
    };
    // Surrounding spaces, one sign, digits on either side of the point and an exponent are
    // accepted. Any other form, including a comma, hex, "inf" or an exponent out of range, yields
    // 0 instead of an error.
    const Case cases[] = {
        {"1.5", 1.5L},   {"  -2.25 ", -2.25L}, {"+3", 3.0L},    {"1e3", 1000.0L}, {"2.5E-1", 0.25L},
        {".5", 0.5L},    {"5.", 5.0L},         {"", 0.0L},      {"-", 0.0L},      {"1.2.3", 0.0L},
        {"--1", 0.0L},   {"5-", 0.0L},         {"1,5", 0.0L},   {"abc", 0.0L},    {"inf", 0.0L},
        {"0x10", 0.0L},  {"1e", 0.0L},         {"1e99999", 0.0L},
    };
    // Exact comparison holds because every expected value is exactly representable in binary.
    for (const Case& c : cases) EXPECT_EQ(StrToFloatDefZero(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace tolma
