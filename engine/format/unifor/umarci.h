// The second function library of the formatting language (UMARCI): six
// selectors on the record in the current slot, chosen by the first character
// of the argument ("0" rewrites subfield delimiters, "1" to "5" return a piece
// of one occurrence of a field).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format/format_run.h"

namespace tolma {

// Runs the selector named by argument[0] on the record in (context, slot);
// occurrence is the pass of the repeat group holding the call (0 outside;
// selectors 1 to 5 read occurrence max(occurrence, 1) of their field).
// Answers the result text (empty for an unknown selector, an empty argument,
// a missing field or occurrence; "0" from selector 2 then). Selector 1 with a
// count that is not an integer throws SelectorFailure (it ends the format run).
std::string RunUmarci(TDbSpace& context, int32_t slot, int32_t occurrence, std::string_view argument);

// The call-out used by the format interpreter for "&UMARCI(...)".
void UmarciFromRun(TFormatRun& run, int32_t lineWidth, int32_t occurrence, const char* argument,
                   std::string& result);

}  // namespace tolma
