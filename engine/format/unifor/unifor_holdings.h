// Holdings selectors of the universal function over field 910 of the current
// record: "Y" and "O" summarise copies by location, "Z" expands each group
// occurrence into one occurrence per copy (in the slot only).
#pragma once
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable HoldingsSelectors();

// The field text without every subfield with code (either case), each
// removed with its value up to the next "^".
std::string UniforDeleteSubfield(std::string_view text, char code);

}  // namespace tolma
