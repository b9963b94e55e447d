// The whole-expression search that programs loading the library run: the
// search driver of the library's build at one committed state; and the turn
// that the exported searches take.
#pragma once
#include <cstdint>
#include <mutex>
#include <string_view>

#include "engine/foundation/int_list.h"
#include "include/tolma64.h"

namespace tolma {

// RunSearchExpression (library build), which evaluates at one committed
// state of the database (committed_state.h) without the writer lock: its
// answer (-1, result empty, when the search could not be finished at one
// committed state).
int32_t RunGuardedSearch(TDbSpace& space, std::string_view expression, TIntList& result);

// The search units keep process-wide state (term_state.h), so the searches of
// the exported calls take turns, with the format runs, under the formatting
// unit's lock (FormatUnitMutex), held for the whole search; a search inside a
// format run (and a format inside a search) takes it again on its thread.
// Throws when the lock cannot be had.
std::unique_lock<std::recursive_mutex> TakeSearchTurn();

// Drops what the search units keep of a context that is being closed.
void ForgetSearchedContext(const TDbSpace& space);

}  // namespace tolma
