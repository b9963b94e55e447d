/*
 * Loads the ICU common library on first use and answers case mapping, folding and category
 * queries. ASCII is answered by arithmetic first, then the built-in table is consulted, and ICU is
 * called only for code points the table does not cover. Loaded keeps the bound calls in a
 * function-local static, so the library is opened and bound once. When no calls are available, the
 * mappings return the character itself and the category is U_UNASSIGNED.
 */
#include "engine/foundation/unicode_library.h"

#include <unicode/uvernum.h>

#include "engine/foundation/loaded_library.h"
#include "engine/foundation/unicode_table.h"

// ICU's exported names carry its major version ("u_toupper_72"), which its
// headers add through a macro: spelling a name through the macro gives the
// name the library exports.
#define TOLMA_ICU_TEXT(x) #x
// Two levels are needed because # quotes its argument unexpanded: the outer macro first expands x
// to the versioned name, then the inner one quotes it.
#define TOLMA_ICU_NAME(x) TOLMA_ICU_TEXT(x)

namespace tolma {
namespace {

void BindUnicode(TLoadedLibrary& library, TUnicodeCalls& c) {
    library.Bind(TOLMA_ICU_NAME(u_toupper), c.ToUpper);
    library.Bind(TOLMA_ICU_NAME(u_tolower), c.ToLower);
    library.Bind(TOLMA_ICU_NAME(u_foldCase), c.FoldCase);
    library.Bind(TOLMA_ICU_NAME(u_isalpha), c.IsAlpha);
    library.Bind(TOLMA_ICU_NAME(u_charType), c.CharType);
    library.Bind(TOLMA_ICU_NAME(unorm2_getNFCInstance), c.NfcInstance);
    library.Bind(TOLMA_ICU_NAME(unorm2_getNFDInstance), c.NfdInstance);
    library.Bind(TOLMA_ICU_NAME(unorm2_quickCheck), c.QuickCheck);
    library.Bind(TOLMA_ICU_NAME(unorm2_normalize), c.Normalize);
}

const TLibraryTable<TUnicodeCalls>& Loaded() {
    // The file name ends in the major version number of the ICU headers built against, the same
    // number the bound names carry.
    static const auto table = LoadLibraryTable<TUnicodeCalls>(
        "libicuuc.so." TOLMA_ICU_NAME(U_ICU_VERSION_MAJOR_NUM), "Unicode library (ICU)", BindUnicode);
    return table;
}

}  // namespace

const TUnicodeCalls* UnicodeCalls() noexcept { return CallsOf(Loaded()); }

UChar32 IcuToUpper(UChar32 c) noexcept {
    if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
    // ApplyCaseDelta adds the stored difference modulo 0x10000, so a zero delta answers the code
    // point itself.
    if (const TBuiltInCharacter* known = BuiltInCharacter(static_cast<char32_t>(c)))
        return static_cast<UChar32>(ApplyCaseDelta(static_cast<char32_t>(c), known->Upper));
    const TUnicodeCalls* icu = UnicodeCalls();
    return icu != nullptr ? icu->ToUpper(c) : c;
}

UChar32 IcuToLower(UChar32 c) noexcept {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    if (const TBuiltInCharacter* known = BuiltInCharacter(static_cast<char32_t>(c)))
        return static_cast<UChar32>(ApplyCaseDelta(static_cast<char32_t>(c), known->Lower));
    const TUnicodeCalls* icu = UnicodeCalls();
    return icu != nullptr ? icu->ToLower(c) : c;
}

UChar32 IcuFoldCase(UChar32 c) noexcept {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    if (const TBuiltInCharacter* known = BuiltInCharacter(static_cast<char32_t>(c)))
        return static_cast<UChar32>(ApplyCaseDelta(static_cast<char32_t>(c), known->Fold));
    const TUnicodeCalls* icu = UnicodeCalls();
    return icu != nullptr ? icu->FoldCase(c, U_FOLD_CASE_DEFAULT) : c;
}

// Letters are judged by general category through IcuCharType (any L category), so characters in
// the table need no ICU here either.
bool IcuIsAlpha(UChar32 c) noexcept { return (IcuCategoryMask(c) & U_GC_L_MASK) != 0; }

int8_t IcuCharType(UChar32 c) noexcept {
    if (const TBuiltInCharacter* known = BuiltInCharacter(static_cast<char32_t>(c)))
        return static_cast<int8_t>(known->Category);
    const TUnicodeCalls* icu = UnicodeCalls();
    return icu != nullptr ? icu->CharType(c) : static_cast<int8_t>(U_UNASSIGNED);
}

uint32_t IcuCategoryMask(UChar32 c) noexcept { return U_MASK(IcuCharType(c)); }

// Code points below U+0300 never count as marks, whatever category they report.
bool IcuIsMark(UChar32 c) noexcept { return c >= 0x300 && (IcuCategoryMask(c) & U_GC_M_MASK) != 0; }

}  // namespace tolma
