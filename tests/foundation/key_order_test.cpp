// Key order (UTF-16 units), posting order and 64-bit word pairs.
#include "engine/foundation/key_order.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

struct KeyCase {
    std::string A, B;
    int Expected;
};

TEST(CompareUtf8, TableOfKeys) {
    const std::vector<KeyCase> cases = {
        {"AB", "ABC", -1},
        {"ABC", "AB", 1},
        {"ABC", "ABC", 0},
        {"", "", 0},
        {"", "A", -1},
        {"B", "AZ", 1},
        {"\xD0\x90", "Z", 1},                       // U+0410 after ASCII
        {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD", -1},   // above U+FFFF before U+FFFD
        {"\xEE\x80\x80", "\xF0\x90\x80\x80", 1},    // U+E000 after U+10000
        {"\xED\x9F\xBF", "\xF0\x90\x80\x80", -1},   // U+D7FF before U+10000
        {"AB\xF0\x9F\x98\x80", "AB\xF0\x9F\x98\x81", -1},
        {"\xFF", "\xEF\xBF\xBD", 0},                // a malformed byte compares as U+FFFD
        {"\xC3" "A", "\xEF\xBF\xBD" "A", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareUtf8(c.A, c.B), c.Expected) << '"' << c.A << "\" vs \"" << c.B << '"';
        EXPECT_EQ(CompareUtf8(c.B, c.A), -c.Expected) << '"' << c.B << "\" vs \"" << c.A << '"';
    }
}

TEST(CompareUtf8, UsesOnlyTheGivenLengths) {
    const char a[] = "ABCX";
    const char b[] = "ABCY";
    EXPECT_EQ(CompareUtf8(a, b, 3, 3), 0);
    EXPECT_EQ(CompareUtf8(a, b, 4, 4), -1);
    EXPECT_EQ(CompareUtf8(a, b, 2, 3), -1);
    // Cut inside a multi-byte character: the cut bytes are malformed, not read on.
    const char c[] = "\xE2\x82\xAC";
    EXPECT_EQ(CompareUtf8(c, c, 2, 3), 1);  // U+FFFD U+FFFD vs U+20AC
}

// Texts built from ASCII, characters of every UTF-8 length (U+E000..U+FFFF and
// above U+FFFF among them) and malformed bytes, sharing prefixes of various
// lengths, so that they part inside and after multi-byte characters and on
// both sides of every 8-byte word.
TEST(CompareUtf8, AgreesWithUnitByUnitOrderOnMixedTexts) {
    const std::vector<std::string> pieces = {
        "A", "z", "0", " ", "\x7F", "\xC3\xA9", "\xD0\x90", "\xE2\x82\xAC", "\xEE\x80\x80",
        "\xEF\xBF\xBD", "\xED\x9F\xBF", "\xF0\x9F\x98\x80", "\xF0\x90\x80\x80", "\xFF", "\x80",
        "\xC3", "\xE2\x82", "\xF0\x9F\x98", "\xED\xA0\x80",
    };
    std::mt19937 rng(7);
    auto text = [&](size_t parts) {
        std::string t;
        for (size_t k = 0; k < parts; ++k) t += pieces[rng() % pieces.size()];
        return t;
    };
    int decided = 0;
    for (int round = 0; round < 20000; ++round) {
        const std::string prefix = text(rng() % 12);
        const std::string a = prefix + text(rng() % 4), b = prefix + text(rng() % 4);
        const std::u16string ua = Utf8ToUtf16(a), ub = Utf8ToUtf16(b);
        const int expected = ua < ub ? -1 : (ub < ua ? 1 : 0);
        ASSERT_EQ(CompareUtf8(a, b), expected) << '"' << a << "\" vs \"" << b << '"';
        // The heads either tell the same order or leave it to the whole keys.
        const int byHeads = CompareKeyHeads(KeyHead(a), a.size(), KeyHead(b), b.size());
        ASSERT_TRUE(byHeads == 0 || byHeads == expected) << '"' << a << "\" vs \"" << b << '"';
        decided += byHeads != 0;
    }
    EXPECT_GT(decided, 500);  // the heads do decide texts that part early
}

TEST(CompareKeyHeads, DecidesOnlyWithinBothKeys) {
    const struct {
        std::string A, B;
        int Expected;
    } cases[] = {
        {"ABC", "ABD", -1},
        {"TERM0123456", "TERM0124", -1},      // parts at byte 6
        {"TERM0123456", "TERM0123457", 0},    // parts beyond the heads
        {"AB", "ABC", 0},                     // one key ends first
        {"\xC3\xA9", "\xC3\xA8", 0},          // parts inside a character
        {"A\xEE\x80\x80", "A\xF0\x90\x80\x80", 0},  // two lead bytes
        {"A\xEE\x80\x80", "AB", 1},          // a lead byte against ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareKeyHeads(KeyHead(c.A), c.A.size(), KeyHead(c.B), c.B.size()), c.Expected) << c.A;
        EXPECT_EQ(CompareKeyHeads(KeyHead(c.B), c.B.size(), KeyHead(c.A), c.A.size()), -c.Expected) << c.B;
    }
}

TEST(KeyHead, AKeyWithNoBytesHasTheEmptyHead) {
    // The part after a prefix that a key shares whole is empty, with or
    // without a pointer behind it.
    const std::string_view none;
    EXPECT_EQ(KeyHead(none), 0u);
    EXPECT_EQ(KeyHead(std::string_view("AB", 0)), 0u);
    EXPECT_EQ(CompareKeyHeads(KeyHead(none), 0, KeyHead("A"), 1), 0);  // one key ends first
}

TEST(ComparePostings, FieldOrder) {
    struct Case {
        TPosting A, B;
        int Expected;
    };
    const std::vector<Case> cases = {
        {{1, 200, 1, 1}, {2, 1, 1, 1}, -1},
        {{5, 10, 1, 3}, {5, 10, 1, 2}, 1},
        {{5, 10, 2, 1}, {5, 10, 1, 9}, 1},
        {{5, 9, 9, 9}, {5, 10, 0, 0}, -1},
        {{7, 7, 7, 7}, {7, 7, 7, 7}, 0},
        {{0x80000000u, 0, 0, 0}, {1, 0, 0, 0}, 1},  // unsigned
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ComparePostings(c.A, c.B), c.Expected);
        EXPECT_EQ(ComparePostings(c.B, c.A), -c.Expected);
    }
}

TEST(Int64Pairs, MakeSplitRead) {
    EXPECT_EQ(MakeInt64(-1, -1), -1);
    EXPECT_EQ(MakeInt64(0, -1), 4294967295LL);
    EXPECT_EQ(MakeInt64(1, 0), 4294967296LL);
    EXPECT_EQ(MakeInt64(2, 5), 2 * 4294967296LL + 5);

    int32_t low = 0, high = 0;
    SplitInt64(5LL * 4294967296LL + 7, low, high);
    EXPECT_EQ(low, 7);
    EXPECT_EQ(high, 5);
    SplitInt64(-5, low, high);  // a negative value: high word 0, low word reads it back
    EXPECT_EQ(high, 0);
    EXPECT_EQ(low, -5);
    SplitInt64(4294967295LL, low, high);
    EXPECT_EQ(low, -1);
    EXPECT_EQ(high, 0);

    const int32_t words[2] = {-1, 3};
    EXPECT_EQ(ReadInt64Pair(words), 3 * 4294967296LL + 4294967295LL);
    EXPECT_EQ(CompareUnsigned(0xFFFFFFFFu, 1), 1);
    EXPECT_EQ(CompareUnsigned(1, 1), 0);
}

}  // namespace
}  // namespace tolma
