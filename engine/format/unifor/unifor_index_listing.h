// Selector "8" of the universal function: runs the lines of one method (and
// optionally one tag) of a database's index definition over one of its
// records and lists their outputs, optionally only those of a key prefix:
// the terms the record would give in that database's inverted file.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable IndexListingSelectors();

// Appends to out what one index-definition output contributes: CR LF and
// the output without a prefix; with a prefix and method 0 CR LF and each of
// its lines that begins with the prefix (ASCII letter case ignored); with
// method 6 or 8 CR LF and the output when its first delimited part equals
// the prefix. An empty output, "%", CR and "%" CR contribute nothing.
void AppendIndexOutput(std::string& out, std::string_view output, int32_t method, std::string_view prefix);

}  // namespace tolma
