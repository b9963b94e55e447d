// Text selectors of the universal function: the n-th fragment between
// delimiters ("1"), first words and the rest ("E", "F"), split at a character
// ("G"), removal of quotes and angle groups ("9", "X"), lower case ("Q"),
// transliteration of Cyrillic letters ("T") and reshaped angle groups ("H").
#pragma once
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable TextFragmentSelectors();

// The count-th fragment of text in mode 'L' (after left delimiters), 'R'
// (before right delimiters) or 'D' (between left and right); empty when
// there is none or count < 1.
std::string UniforNthFragment(std::string_view text, char mode, std::string_view left, int32_t count,
                              std::string_view right);

// Bytes 1-3, 5-7, 9-11, ... of text joined (every fourth byte dropped).
std::string UniforDropEveryFourth(std::string_view text);

// "<" + group with every fourth byte dropped + ">" for every group in angle
// brackets, in order; text outside the groups is dropped.
std::string UniforReshapeGroups(std::string_view text);

// The text with every fourth byte dropped, preceded by the digit of the
// number of three-byte chunks (48 + count), or by "0" when fewer than three
// bytes remain; empty for an empty text.
std::string UniforReshapeGroupsCounted(std::string_view text);

}  // namespace tolma
