// The end of a run whose structures broke an invariant (see invariant_check.h).
#include "engine/foundation/invariant_check.h"

#include <cstdio>
#include <cstdlib>

namespace tolma {

void InvariantBroken(const char* invariant, const char* file, int line) noexcept {
    std::fprintf(stderr, "tolma: invariant broken at %s:%d: %s\n", file, line, invariant);
    std::fflush(stderr);
    std::abort();
}

}  // namespace tolma
