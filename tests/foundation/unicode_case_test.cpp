// Unicode simple case mapping over UTF-8 and UTF-16 text, and the in-place
// upper-casing that never lengthens a buffer.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <cstring>
#include <string>

#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

TEST(UnicodeCaseTest, Utf8UpperAndLower) {
    struct Case {
        const char* text;
        const char* upper;
        const char* lower;
    };
    const Case cases[] = {
        {"привет, Мир 42", "ПРИВЕТ, МИР 42", "привет, мир 42"},
        {"ёлка", "ЁЛКА", "ёлка"},
        {"ПРИВЕТ Ёж", "ПРИВЕТ ЁЖ", "привет ёж"},
        {"straße", "STRAßE", "straße"},  // simple mapping: ß has no one-letter capital
        {"ıi", "II", "ıi"},              // dotless ı (2 bytes) becomes I (1 byte)
        {"\xF0\x90\x90\xA8x", "\xF0\x90\x90\x80X", "\xF0\x90\x90\xA8x"},  // Deseret, above U+FFFF
        {"😀a", "😀A", "😀a"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8UpperCase(c.text), c.upper) << c.text;
        EXPECT_EQ(Utf8LowerCase(c.text), c.lower) << c.text;
    }
}

// Every code point, through the shortcuts for ASCII and Cyrillic too, maps as ICU maps it.
TEST(UnicodeCaseTest, EveryCodePointFollowsIcu) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const auto upper = static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp)));
        ASSERT_EQ(UnicodeUpper(cp), upper) << std::hex << static_cast<uint32_t>(cp);
        ASSERT_EQ(UnicodeLower(cp), static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp))))
            << std::hex << static_cast<uint32_t>(cp);
        char buffer[4];
        const size_t length = EncodeUtf8(cp, buffer);
        char expected[4];
        const size_t expectedLength = EncodeUtf8(upper, expected);
        const size_t newLength = UpperCaseUtf8InPlace(buffer, length);
        if (expectedLength <= length) {
            ASSERT_EQ(std::string(buffer, newLength), std::string(expected, expectedLength))
                << std::hex << static_cast<uint32_t>(cp);
        } else {
            // The longer capital does not fit.
            ASSERT_EQ(newLength, 0u) << std::hex << static_cast<uint32_t>(cp);
        }
    }
}

TEST(UnicodeCaseTest, MalformedUtf8BecomesEmpty) {
    EXPECT_EQ(Utf8UpperCase("abc\xE0"), "");
    EXPECT_EQ(Utf8UpperCase("\xC0\xAF"), "");  // overlong form
    EXPECT_EQ(Utf8LowerCase("\xCF\xF0\xE8"), "");  // Windows-1251 bytes
}

TEST(UnicodeCaseTest, Utf16KeepsItsLength) {
    std::u16string text = u"abc\u0430\U00010428\xD800z";  // ends with an unpaired surrogate
    UpperCaseUtf16(text);
    EXPECT_EQ(text, std::u16string(u"ABC\u0410\U00010400\xD800Z"));
}

TEST(UnicodeCaseTest, BufferIsUpperCasedWithinItsLength) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"слово word", "СЛОВО WORD"},
        {"ıx", "IX"},                    // shorter: ends with its terminator
        {"a\xC9\x90", "A"},              // ɐ grows to Ɐ (3 bytes): it no longer fits and is dropped
        {"\xC9\x90" "a", "\xE2\xB1\xAF"},  // Ɐ fits, the A after it does not
        {"\xC9\x90\xC9\x90xyz", "\xE2\xB1\xAF\xE2\xB1\xAFX"},
        {"bad\xFF", ""},                 // not UTF-8
        {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.text);
        std::memset(buffer + std::strlen(c.text) + 1, '#', sizeof buffer - std::strlen(c.text) - 1);
        const size_t before = std::strlen(buffer);
        UpperCaseUtf8Buffer(buffer);
        EXPECT_STREQ(buffer, c.expected) << c.text;
        EXPECT_EQ(buffer[before + 1], '#') << "wrote beyond the text: " << c.text;
    }
    UpperCaseUtf8Buffer(nullptr);  // nothing happens
}

}  // namespace
}  // namespace tolma
