// The whole-expression search at one committed state.
#include "engine/api/guarded_search.h"

#include "engine/format/format_state.h"
#include "engine/search/search_driver.h"
#include "engine/search/term_state.h"

namespace tolma {

int32_t RunGuardedSearch(TDbSpace& space, std::string_view expression, TIntList& result) {
    return RunSearchExpression(LibrarySearchBuild(), &space, expression, result);
}

// The returned lock already holds the formatting unit's recursive mutex; the caller keeps the turn
// until that object goes out of scope.
std::unique_lock<std::recursive_mutex> TakeSearchTurn() { return std::unique_lock(FormatUnitMutex()); }

void ForgetSearchedContext(const TDbSpace& space) {
    // Same turn as the searches, so a search running on another thread never sees this context's
    // state dropped halfway.
    const std::unique_lock turn = TakeSearchTurn();
    SearchState().ForgetContext(space);
}

}  // namespace tolma
