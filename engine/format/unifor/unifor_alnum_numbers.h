// Next values of alphanumeric numbers (inventory and registration numbers):
// "+C" increments the number inside a text, "+X" and "+W" compute the next
// number after a template and judge it against existing numbers taken from
// the dictionary under a prefix ("+X") or from the argument ("+W").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable AlphanumericNumberSelectors();

// "+C": the text with its number increased by one, or the text unchanged
// when no number stands in a recognised place.
std::string UniforIncrementNumber(std::string_view text);

// The next number after template judged against existing (UTF-8 texts in
// their order), optionally shaped by mask: "X@N", "N", or the empty text.
std::string UniforMaskedNumber(const std::vector<std::string>& existing, std::string_view templateText,
                               std::string_view mask);

}  // namespace tolma
