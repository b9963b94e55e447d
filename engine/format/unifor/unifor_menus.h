// Look-ups of the universal function outside the record: "K" (a menu or
// table file beside the database or in the deposit folder), "I" (the main
// ini), "L" (continuation of a dictionary term) and "2" (the next MFN).
#pragma once
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable MenuSelectors();

// text = file name, separator ("|", else "\", else "!"), key. The value of
// the first key line equal to key (all: the values of every equal key, CR
// between them), as UTF-8; empty when the file or the key is not found or
// the file name is not a name below the database or deposit folder.
std::string UniforMenuLookup(const TDbSpace* context, std::string_view text, bool all);

}  // namespace tolma
