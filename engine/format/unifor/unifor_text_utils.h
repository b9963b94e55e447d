// The "+9" text utilities of the universal function: parts of file paths,
// lengths, substrings and replacements counted in characters, byte
// replacement, readable byte sizes, Roman numerals, a character from its
// code, case-insensitive search and replace, number ranges as lines, the
// repeat number, a field by its directory number and the constant "64".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable TextUtilSelectors();

// Most replacements of "+9I" in one call.
inline constexpr int kMaxReplacements = 101;
// Most lines "+9T" writes; a longer range is cut.
inline constexpr int64_t kMaxRangeLines = 10000;
// Longest Roman numeral "+9X" writes; a longer one is cut.
inline constexpr size_t kMaxRomanLength = 4000;

// The Roman numeral of value (empty for 0 or less), cut to kMaxRomanLength.
std::string IntToRoman(int64_t value);
// The value of a canonical Roman numeral (upper case), else -1.
int64_t RomanToInt(std::string_view numeral);

}  // namespace tolma
