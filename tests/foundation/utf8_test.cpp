// The UTF-8 codec: well-formed sequences, malformed bytes, UTF-16 units.
#include "engine/foundation/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolma {
namespace {

struct DecodeCase {
    const char* Name;
    std::string Bytes;
    char32_t CodePoint;
    uint32_t Length;
};

TEST(Utf8Decode, TableOfSequences) {
    // A malformed sequence always yields kReplacementChar with Length 1, so the caller resumes at
    // the next byte.
    const std::vector<DecodeCase> cases = {
        {"ascii", "A", U'A', 1},
        {"nul", std::string(1, '\0'), 0, 1},
        {"two bytes", "\xD0\x96", 0x416, 2},
        {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
        {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
        {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
        {"lone continuation", "\x80", kReplacementChar, 1},
        {"C0 overlong lead", "\xC0\x80", kReplacementChar, 1},
        {"overlong three bytes", "\xE0\x80\xAF", kReplacementChar, 1},
        {"overlong four bytes", "\xF0\x80\x80\xAF", kReplacementChar, 1},
        {"encoded surrogate", "\xED\xA0\x80", kReplacementChar, 1},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kReplacementChar, 1},
        {"F5 lead", "\xF5\x80\x80\x80", kReplacementChar, 1},
        {"FF byte", "\xFF", kReplacementChar, 1},
        {"cut two-byte", "\xD0", kReplacementChar, 1},
        {"cut four-byte", "\xF0\x9F\x98", kReplacementChar, 1},
        {"bad continuation", "\xE2\x41\xAC", kReplacementChar, 1},
    };
    for (const auto& c : cases) {
        // The input is a [begin, end) range rather than NUL-terminated text, so a zero byte
        // decodes as code point 0 of length 1.
        const TUtf8Char d = DecodeUtf8(c.Bytes.data(), c.Bytes.data() + c.Bytes.size());
        EXPECT_EQ(d.CodePoint, c.CodePoint) << c.Name;
        EXPECT_EQ(d.Length, c.Length) << c.Name;
    }
}

TEST(Utf8Decode, NeverReadsPastEnd) {
    // The range ends inside a sequence whose remaining bytes lie in memory.
    const char bytes[] = "\xE2\x82\xAC";
    // Ending at bytes + 2 cuts the euro sign after two of its three bytes.
    const TUtf8Char d = DecodeUtf8(bytes, bytes + 2);
    EXPECT_EQ(d.CodePoint, kReplacementChar);
    EXPECT_EQ(d.Length, 1u);
    // An empty range gives Length 0, which differs from the 1 of a malformed byte.
    EXPECT_EQ(DecodeUtf8(bytes, bytes).Length, 0u);
    EXPECT_EQ(DecodeUtf8(nullptr, nullptr).Length, 0u);
}

TEST(Utf8Decode, MalformedByteResumesAtNextByte) {
    const std::string text = "\xD0" "A\xF0\x9F\x98\x80";
    const char* p = text.data();
    const char* end = p + text.size();
    std::vector<char32_t> got;
    while (p < end) got.push_back(NextUtf8(p, end));
    EXPECT_EQ(got, (std::vector<char32_t>{kReplacementChar, U'A', 0x1F600}));
}

TEST(Utf8Encode, RoundTripsAndSubstitutes) {
    // These are the boundary values where the encoded length changes from 1 to 2, 3 and 4 bytes.
    for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        char buf[4];
        const size_t n = EncodeUtf8(cp, buf);
        EXPECT_EQ(n, Utf8EncodedLength(cp));
        const TUtf8Char d = DecodeUtf8(buf, buf + n);
        EXPECT_EQ(d.CodePoint, cp);
        EXPECT_EQ(d.Length, n);
    }
    std::string out;
    // A surrogate and a value past U+10FFFF cannot be encoded, so each is written as U+FFFD.
    AppendUtf8(out, 0xD800);
    AppendUtf8(out, 0x110000);
    EXPECT_EQ(out, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf16, SurrogatePairsAndLengths) {
    char16_t units[2];
    // 0x1F600 - 0x10000 = 0xF600, whose high ten bits, 0x3D, give D83D and whose low ten bits,
    // 0x200, give DE00.
    ASSERT_EQ(EncodeUtf16(0x1F600, units), 2u);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    ASSERT_EQ(EncodeUtf16(0x416, units), 1u);
    EXPECT_EQ(units[0], 0x416);

    const std::string text = "A\xF0\x9F\x98\x80\xD0\x96\xFF";
    EXPECT_EQ(Utf8ToUtf16(text), (std::u16string{u'A', 0xD83D, 0xDE00, 0x416, 0xFFFD}));
    // The count is in UTF-16 units: "A" 1, the emoji 2, Ж 1, and \xFF as U+FFFD 1, for 5.
    EXPECT_EQ(Utf16Length(text), 5u);
    EXPECT_EQ(Utf16ToUtf8(u"A\xD83D\xDE00"), "A\xF0\x9F\x98\x80");
    // An unpaired low surrogate becomes U+FFFD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', 0xDC00}), "x\xEF\xBF\xBD");
}

TEST(Utf8Validity, WellFormedAndNot) {
    EXPECT_TRUE(IsValidUtf8(""));
    EXPECT_TRUE(IsValidUtf8("abc \xD0\x96\xE2\x82\xAC\xF0\x9F\x98\x80"));
    EXPECT_TRUE(IsValidUtf8("\xEF\xBF\xBD"));  // an encoded U+FFFD is valid
    EXPECT_FALSE(IsValidUtf8("abc\xC0\x80"));
    EXPECT_FALSE(IsValidUtf8("\xE2\x82"));
}

}  // namespace
}  // namespace tolma
