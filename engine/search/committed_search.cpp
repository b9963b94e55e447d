// Searches against one committed state (see committed_search.h).
#include "engine/search/committed_search.h"

#include "engine/search/term_state.h"

namespace tolma {

void EnterCommittedState(const TDbSpace& space, int32_t state) { SearchState().SetCommittedState(space, state); }

}  // namespace tolma
