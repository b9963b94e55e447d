// Windows-1251, CP866 and KOI8-R tables and the conversions built on them.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <set>
#include <string>

#include "engine/foundation/code_pages.h"

namespace tolma {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
    std::string out;
    for (int b : bytes) out.push_back(static_cast<char>(b));
    return out;
}

TEST(CodePagesTest, EveryByteRoundTripsThroughUnicode) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        bool mapped = false;
        EXPECT_EQ(UnicodeToCp1251(Cp1251ToUnicode(byte), &mapped), byte) << b;
        EXPECT_TRUE(mapped);
    }
}

struct CharCase {
    uint8_t byte;
    char16_t cp1251;
};

TEST(CodePagesTest, KnownCharacters) {
    const CharCase cases[] = {
        {0x41, u'A'},    {0x80, 0x0402}, {0x88, 0x20AC}, {0xA8, 0x0401}, {0xB3, 0x0456},
        {0xB9, 0x2116},  {0xC0, 0x0410}, {0xE1, 0x0431}, {0xF0, 0x0440}, {0xFF, 0x044F},
    };
    for (const CharCase& c : cases) EXPECT_EQ(Cp1251ToUnicode(c.byte), c.cp1251) << int(c.byte);
    bool mapped = true;
    EXPECT_EQ(UnicodeToCp1251(0x00E9, &mapped), kAnsiDefaultChar);  // é is not in the page
    EXPECT_FALSE(mapped);
    EXPECT_EQ(UnicodeToCp1251(0x1F600, &mapped), kAnsiDefaultChar);
    EXPECT_FALSE(mapped);
}

// The single-byte upper-casing agrees with the Unicode simple mapping of ICU
// for every byte whose mapped character exists in the page.
TEST(CodePagesTest, AnsiCasingFollowsUnicode) {
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<uint8_t>(b);
        bool mapped = false;
        const uint8_t upper = UnicodeToCp1251(u_toupper(Cp1251ToUnicode(byte)), &mapped);
        EXPECT_EQ(AnsiUpperChar(byte), mapped ? upper : byte) << b;
    }
    EXPECT_EQ(AnsiUpperCase(Bytes({'a', 0xE0, 0xFF, 0xB8, 0xB3, 0xB5, '1'})),
              Bytes({'A', 0xC0, 0xDF, 0xA8, 0xB2, 0xB5, '1'}));  // µ has no capital here
}

TEST(CodePagesTest, AnsiAndUtf8) {
    EXPECT_EQ(Utf8ToAnsi("Привет, мир"), Bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2, ',', ' ', 0xEC,
                                                0xE8, 0xF0}));
    EXPECT_EQ(AnsiToUtf8(Bytes({0xCF, 0xF0, 0xE8, 0xE2, 0xE5, 0xF2})), "Привет");
    EXPECT_EQ(Utf8ToAnsi("café №5"), Bytes({'c', 'a', 'f', '?', ' ', 0xB9, '5'}));
    EXPECT_EQ(Utf8ToAnsi("ok 😀!"), "ok ?!");  // four-byte characters are decoded: one "?"
    EXPECT_EQ(Utf8ToAnsi(std::string("ab\0cd", 5)), "ab");  // ends at the first NUL
    EXPECT_EQ(Utf8ToAnsi("ab\xC3"), "");                     // malformed: empty
    EXPECT_EQ(Utf8ToAnsi(std::string("ab\0\xFF", 4)), "");  // malformed after the NUL, too
    EXPECT_EQ(Utf8ToAnsi(""), "");

    std::string all;
    for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
    EXPECT_EQ(AnsiToWide(Bytes({'A', 0xC0, 0x98})), (std::u16string{u'A', 0x0410, 0x0098}));
}

TEST(CodePagesTest, AnsiAndOem) {
    const std::string ansi = Utf8ToAnsi("Ёж «да»");
    const std::string oem = AnsiToOem(ansi);
    EXPECT_EQ(oem, Bytes({0xF0, 0xA6, ' ', '?', 0xA4, 0xA0, '?'}));  // « » are not in CP866
    EXPECT_EQ(oem.size(), ansi.size());
    EXPECT_EQ(OemToAnsi(Bytes({0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2})), Utf8ToAnsi("Привет"));
    EXPECT_EQ(OemToAnsi(Bytes({0xB3, 'x'})), "?x");  // box drawing has no Windows-1251 code
}

TEST(CodePagesTest, Koi8ConvertsOnlyTheRussianLetters) {
    std::string text = Bytes({0xA8, 0xE6, '1', 'a', 0xB9, 0x80});  // "Ёж1a№Ђ"
    Cp1251ToKoi8(text.data(), text.size());
    EXPECT_EQ(text, Bytes({0xB3, 0xD6, '1', 'a', 0xB9, 0x80}));
    Koi8ToCp1251(text.data(), text.size());
    EXPECT_EQ(text, Bytes({0xA8, 0xE6, '1', 'a', 0xB9, 0x80}));

    // Letters whose KOI8-R codes do not follow the alphabet: А, Ю, П, Ъ, б, я.
    std::string some = Bytes({0xC0, 0xDE, 0xCF, 0xDA, 0xE1, 0xFF});
    Cp1251ToKoi8(some.data(), some.size());
    EXPECT_EQ(some, Bytes({0xE1, 0xE0, 0xF0, 0xFF, 0xC2, 0xD1}));

    // The 66 letters go to 66 distinct letter codes of KOI8-R and back.
    std::string letters;
    for (int b = 0xC0; b <= 0xFF; ++b) letters.push_back(static_cast<char>(b));
    letters += Bytes({0xA8, 0xB8});
    std::string koi = letters;
    Cp1251ToKoi8(koi.data(), koi.size());
    std::set<uint8_t> codes;
    for (char c : koi) {
        const auto code = static_cast<uint8_t>(c);
        EXPECT_TRUE(code >= 0xC0 || code == 0xA3 || code == 0xB3) << int(code);
        codes.insert(code);
    }
    EXPECT_EQ(codes.size(), letters.size());
    Koi8ToCp1251(koi.data(), koi.size());
    EXPECT_EQ(koi, letters);
}

}  // namespace
}  // namespace tolma
