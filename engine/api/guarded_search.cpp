// The whole-expression search under the database's writer lock.
#include "engine/api/guarded_search.h"

#include "engine/search/search_driver.h"
#include "engine/storage/writer_lock.h"

namespace tolma {

int32_t RunGuardedSearch(TDbSpace& space, std::string_view expression, TIntList& result, int32_t waitMs) {
    TWriterLock lock(space, waitMs);
    if (!lock.Locked()) return lock.Result();
    return RunSearchExpression(LibrarySearchBuild(), &space, expression, result);
}

}  // namespace tolma
