// The built-in character table: ICU's simple case mappings and general
// categories of the scripts the system's own tables and sites write (Latin
// with its supplements and extensions, Greek, Cyrillic, the punctuation and
// letter-like symbols beside them), so that their text is case-converted and
// classified without loading ICU. Generated from ICU by
// tools/gen_unicode_table.cpp; the foundation's tests compare it with ICU.
#pragma once
#include <cstdint>

namespace tolma {

// One code point: the differences that take it to its simple upper-case,
// lower-case and default case-folding forms (added modulo 0x10000: every
// form of a covered code point lies below U+10000), and its general category
// (ICU's UCharCategory value).
struct TBuiltInCharacter {
    uint16_t Upper;
    uint16_t Lower;
    uint16_t Fold;
    uint8_t Category;
};

// The table covers whole pages of 256 code points below this page number.
inline constexpr unsigned kBuiltInPageLimit = 0x22;

// Whether the table covers page (code points page * 256 .. page * 256 + 255):
// U+0000..U+05FF (Latin, Latin-1 Supplement, Latin Extended-A and -B, IPA,
// modifier letters, combining diacritical marks, Greek and Coptic, Cyrillic
// and its supplement, Armenian, Hebrew) and U+1E00..U+21FF (Latin Extended
// Additional, Greek Extended, general punctuation, super- and subscripts,
// currency symbols, combining marks for symbols, letter-like symbols and
// number forms, arrows).
constexpr bool BuiltInPageWanted(unsigned page) noexcept { return page <= 0x05 || (page >= 0x1E && page <= 0x21); }

// The entry of cp, or nullptr when the table does not cover it.
const TBuiltInCharacter* BuiltInCharacter(char32_t cp) noexcept;

// A mapping applied to the code point it belongs to.
inline char32_t ApplyCaseDelta(char32_t cp, uint16_t delta) noexcept {
    return static_cast<char16_t>(cp + delta);
}

}  // namespace tolma
