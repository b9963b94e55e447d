// The whole-expression search at one committed state.
#include "engine/api/guarded_search.h"

#include "engine/search/search_driver.h"

namespace tolma {

int32_t RunGuardedSearch(TDbSpace& space, std::string_view expression, TIntList& result) {
    return RunSearchExpression(LibrarySearchBuild(), &space, expression, result);
}

}  // namespace tolma
