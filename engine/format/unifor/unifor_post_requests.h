// Selectors of the universal function that ask for a clean-up pass over the
// output of the format call in progress: "!" (punctuation), "[" (spans in
// double square brackets) and "+F" (RTF control words).
#pragma once
#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

// The rows of this family. Each selector only sets its request flag; the rest
// of its argument is ignored and its result is empty.
UniforSelectorTable PostPassRequestSelectors();

}  // namespace tolma
