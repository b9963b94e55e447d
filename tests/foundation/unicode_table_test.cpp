// The built-in character table against ICU itself: each covered code point's
// case mappings and general category, and the character calls that answer
// from the table or from ICU.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include "engine/foundation/unicode_library.h"
#include "engine/foundation/unicode_table.h"

namespace tolma {
namespace {

TEST(UnicodeTableTest, CoveredCodePointsAreIcus) {
    int covered = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        const TBuiltInCharacter* known = BuiltInCharacter(cp);
        ASSERT_EQ(known != nullptr, BuiltInPageWanted(cp >> 8)) << std::hex << static_cast<uint32_t>(cp);
        if (known == nullptr) continue;
        ++covered;
        const auto c = static_cast<UChar32>(cp);
        ASSERT_EQ(ApplyCaseDelta(cp, known->Upper), static_cast<char32_t>(u_toupper(c))) << std::hex << c;
        ASSERT_EQ(ApplyCaseDelta(cp, known->Lower), static_cast<char32_t>(u_tolower(c))) << std::hex << c;
        ASSERT_EQ(ApplyCaseDelta(cp, known->Fold), static_cast<char32_t>(u_foldCase(c, U_FOLD_CASE_DEFAULT)))
            << std::hex << c;
        ASSERT_EQ(known->Category, u_charType(c)) << std::hex << c;
    }
    EXPECT_EQ(covered, 10 * 256);
}

// The calls answer as ICU does, whether the table or ICU answers them.
TEST(UnicodeTableTest, CharacterCallsFollowIcu) {
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        ASSERT_EQ(IcuToUpper(c), u_toupper(c)) << std::hex << c;
        ASSERT_EQ(IcuToLower(c), u_tolower(c)) << std::hex << c;
        ASSERT_EQ(IcuFoldCase(c), u_foldCase(c, U_FOLD_CASE_DEFAULT)) << std::hex << c;
        ASSERT_EQ(IcuCharType(c), u_charType(c)) << std::hex << c;
        ASSERT_EQ(IcuIsAlpha(c), u_isalpha(c) != 0) << std::hex << c;
        ASSERT_EQ(IcuIsMark(c), c >= 0x300 && (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0) << std::hex << c;
    }
}

// Mappings that leave their own block or differ between lower case and
// folding, where a table of differences could go wrong.
TEST(UnicodeTableTest, FarAndSpecialMappings) {
    struct Case {
        char32_t Cp, Upper, Lower, Fold;
    };
    const Case kCases[] = {
        {0x0265, 0xA78D, 0x0265, 0x0265},  // ɥ: its capital lies in Latin Extended-D
        {0x1E9E, 0x1E9E, 0x00DF, 0x00DF},  // ẞ: capital sharp s, small ß
        {0x00B5, 0x039C, 0x00B5, 0x03BC},  // µ (micro sign): capital Greek Mu, folds to μ
        {0x03C2, 0x03A3, 0x03C2, 0x03C3},  // ς folds to σ
        {0x0130, 0x0130, 0x0069, 0x0130},  // İ: small i, no simple default folding
        {0x2126, 0x2126, 0x03C9, 0x03C9},  // Ω (ohm sign)
        {0x212A, 0x212A, 0x006B, 0x006B},  // K (kelvin sign)
        {0x0451, 0x0401, 0x0451, 0x0451},  // ё
        {0x04C0, 0x04C0, 0x04CF, 0x04CF},  // Ӏ (palochka)
    };
    for (const Case& c : kCases) {
        const TBuiltInCharacter* known = BuiltInCharacter(c.Cp);
        ASSERT_NE(known, nullptr) << std::hex << static_cast<uint32_t>(c.Cp);
        EXPECT_EQ(ApplyCaseDelta(c.Cp, known->Upper), c.Upper) << std::hex << static_cast<uint32_t>(c.Cp);
        EXPECT_EQ(ApplyCaseDelta(c.Cp, known->Lower), c.Lower) << std::hex << static_cast<uint32_t>(c.Cp);
        EXPECT_EQ(ApplyCaseDelta(c.Cp, known->Fold), c.Fold) << std::hex << static_cast<uint32_t>(c.Cp);
    }
    EXPECT_EQ(BuiltInCharacter(0x0600), nullptr);   // Arabic
    EXPECT_EQ(BuiltInCharacter(0x2C00), nullptr);   // Glagolitic
    EXPECT_EQ(BuiltInCharacter(0x10400), nullptr);  // Deseret
}

}  // namespace
}  // namespace tolma
