// The search driver: a whole search expression compiled and its steps
// evaluated in order into one ascending MFN list.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/int_list.h"
#include "engine/search/term_source.h"

namespace tolma {

// Initial size in bits of every step's MFN sets.
inline constexpr int32_t kStepCapacity = 40000;

// Compiles expression and evaluates its steps, all of them at one committed
// state of the database (committed_search.h); result (cleared first) gets the
// last step's MFNs, ascending, or descending when descending is set (the
// gateway's order switch). 0, or -1 when a step needed a context and had none,
// or the search could not be finished at one committed state (result then
// empty). Throws std::bad_alloc.
int32_t RunSearchExpression(const TSearchBuild& build, TDbSpace* space, std::string_view expression,
                            TIntList& result, bool descending = false);

}  // namespace tolma
