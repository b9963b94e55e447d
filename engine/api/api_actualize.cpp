// Exported calls of actualization and of the guarded writes: thin wrappers
// over the actualize units. A NULL context counts as one without a master file.
#include "engine/actualize/actualization.h"
#include "engine/api/guard.h"
#include "engine/foundation/status.h"
#include "include/tolma64.h"

using tolma::GuardedCall;

extern "C" TOLMA_API int32_t TolmaRecIfUpdate0(TDbSpace* space, int32_t slot, int32_t mfn) {
    if (space == nullptr) return tolma::kNoMasterFile;
    return GuardedCall<int32_t>(tolma::kActualizeStopped,
                                [&] { return tolma::ActualizeRecord(*space, slot, mfn); });
}
