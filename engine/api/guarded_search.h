// The whole-expression search that programs loading the library run: the
// search driver of the library's build at one committed state.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/foundation/int_list.h"
#include "include/tolma64.h"

namespace tolma {

// RunSearchExpression (library build), which evaluates at one committed
// state of the database (committed_state.h) without the writer lock: its
// answer (-1, result empty, when the search could not be finished at one
// committed state).
int32_t RunGuardedSearch(TDbSpace& space, std::string_view expression, TIntList& result);

}  // namespace tolma
