// Text selectors of the "+" family of the universal function: "+R" (cut the
// last extension), "+S" (resolve angle-bracket groups), "+Z" (ANSI <-> OEM),
// "+B" (byte sum), "+V" (first n characters), "+U" (repeat), "+I" (link
// form), "+\" (double or halve backslashes) and "+T" (nothing).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable PlusTextSelectors();

// A decimal number written as the whole text: optional leading blanks, an
// optional sign, then digits only; fallback for anything else and for a value
// outside the signed 32-bit range.
int32_t ReadArgumentNumber(std::string_view text, int32_t fallback) noexcept;

// The text before its last "."; nothing when it holds no ".".
std::string UniforCutExtension(std::string_view text);
// Angle-bracket groups resolved by mode '0', '1' or any other character.
std::string UniforResolveAngleGroups(std::string_view text, char mode);
// Halves paired backslashes (mode 1, when none is single) or doubles every
// backslash (mode 0, when one is single); otherwise the text unchanged.
std::string UniforBackslashes(std::string_view text, int mode);
// The link form of "+I" for the text after the selector; empty when it has
// two characters or fewer or the second delimiter is missing.
std::string UniforLinkForm(std::string_view text);
// The first n characters of text counted in the ANSI code page; empty for
// n <= 0.
std::string UniforFirstAnsiCharacters(std::string_view text, int32_t n);

// Largest result "+U" builds; a longer repetition gives the empty result.
inline constexpr size_t kMaxRepeatedBytes = 100u << 20;

}  // namespace tolma
