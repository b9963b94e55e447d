// The whole-expression search that programs loading the library run: the
// search driver of the library's build under the database's writer lock.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/foundation/int_list.h"
#include "include/tolma64.h"

namespace tolma {

// The exported guarded search waits this long for the database's mutex.
inline constexpr int32_t kSearchMutexWaitMs = 300000;

// RunSearchExpression (library build) while holding the database's writer
// lock (its named mutex, which every change of the database takes), waiting
// at most waitMs for it: its answer (-1, result empty, when the search could
// not be finished at one committed state), or -300 (result untouched) when
// the mutex is not had.
int32_t RunGuardedSearch(TDbSpace& space, std::string_view expression, TIntList& result, int32_t waitMs);

}  // namespace tolma
