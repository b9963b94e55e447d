// ICU's character properties and normalizers, loaded on first use. Linked at
// load time, ICU (and the C++ run-time it brings) costs every start of the
// library and the gateway its mapping and a few thousand symbol bindings,
// though text in Latin, Greek or Cyrillic script, most of what a request
// carries, never needs it: the built-in table (unicode_table.h) answers those,
// and ICU is loaded for the rest.
// Every call of ICU in the library and the gateway goes through this unit.
#pragma once
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <cstdint>
#include <string>

namespace tolma {

// The ICU calls used here.
struct TUnicodeCalls {
    UChar32 (*ToUpper)(UChar32) = nullptr;
    UChar32 (*ToLower)(UChar32) = nullptr;
    UChar32 (*FoldCase)(UChar32, uint32_t) = nullptr;
    UBool (*IsAlpha)(UChar32) = nullptr;
    int8_t (*CharType)(UChar32) = nullptr;
    const UNormalizer2* (*NfcInstance)(UErrorCode*) = nullptr;
    const UNormalizer2* (*NfdInstance)(UErrorCode*) = nullptr;
    UNormalizationCheckResult (*QuickCheck)(const UNormalizer2*, const UChar*, int32_t, UErrorCode*) = nullptr;
    int32_t (*Normalize)(const UNormalizer2*, const UChar*, int32_t, UChar*, int32_t, UErrorCode*) = nullptr;
};

// The loaded calls, or nullptr when ICU cannot be loaded (the reason is
// written once to standard error). Loads at most once per process; safe to
// call from several threads.
const TUnicodeCalls* UnicodeCalls() noexcept;

// The character calls of the system; the code points of the built-in table
// are answered without ICU. Without ICU any other character maps to itself,
// is no letter or digit and has the type U_UNASSIGNED.
UChar32 IcuToUpper(UChar32 c) noexcept;
UChar32 IcuToLower(UChar32 c) noexcept;
UChar32 IcuFoldCase(UChar32 c) noexcept;  // default folding
bool IcuIsAlpha(UChar32 c) noexcept;
int8_t IcuCharType(UChar32 c) noexcept;
// U_MASK of the character's general category (U_GC_..._MASK bits).
uint32_t IcuCategoryMask(UChar32 c) noexcept;
// True when the character's general category is a mark (Mn, Mc or Me).
bool IcuIsMark(UChar32 c) noexcept;

}  // namespace tolma
