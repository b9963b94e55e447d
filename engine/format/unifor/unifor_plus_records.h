// Record selectors of the "+" family of the universal function: "+D" (the
// database name), "+N" (occurrences of a field, optionally those holding a
// text), "+E" (directory number of an occurrence) and "+M" (field 991 from
// lines); "+O" and "+H" hand their argument to the menu lookup and the
// counted group reshaping. ("+F" stands with the post-pass requests and
// "+P" with the term selectors.)
#pragma once
#include <cstdint>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable PlusRecordSelectors();

// The field "+M" rewrites.
inline constexpr int32_t kLinesFieldTag = 991;

}  // namespace tolma
