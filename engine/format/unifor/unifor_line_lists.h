// Line-list selectors of the universal function over the format's global
// variables: "+1" (pick, write, intersect, subtract, unite, remove repeats,
// sort and look lines up in a menu), "+7" (each line as a store of sub-lines)
// and "+99" (numbered values loaded from URL-encoded text). The private
// record mirrors the list.
#pragma once
#include <cstdint>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable LineListSelectors();

// Highest line number a selector may create; a write beyond it is ignored,
// so an argument cannot make the list allocate without bound.
inline constexpr int32_t kMaxGlobalLine = 100000;

}  // namespace tolma
