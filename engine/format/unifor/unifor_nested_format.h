// Selectors of the universal function that act on the formatting itself:
// "6" (run a named format of the database over a copy of the current record,
// with parameters), "S" (a counter kept across calls) and "." (collapse
// doubled dots in the output made so far).
#pragma once
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable NestedFormatSelectors();

// The format text with "%k" replaced by parameter k of the comma list, from
// the highest k down (so %1 never matches the start of %10); the search for
// the next occurrence continues after the inserted text.
std::string UniforFillTemplate(std::string_view format, std::string_view parameters);

// The text with each ".." that is not part of "..." reduced to one dot.
std::string UniforCollapseDoubleDots(std::string_view text);

}  // namespace tolma
