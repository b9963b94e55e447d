// Exported format call: Tolma_Format runs the loaded format program over one
// record slot of a context (the interpreter lives in engine/format).
#include "engine/format/format_run.h"
#include "engine/foundation/guard.h"
#include "include/tolma64.h"

extern "C" TOLMA_API int32_t Tolma_Format(TDbSpace* space, int32_t slot, int32_t refBase, int32_t mode,
                                          int32_t /*capacityHint*/, const char* callerName) {
    return tolma::GuardedCall(static_cast<int32_t>(tolma::kFmtInternalFailure),
                              [&] { return tolma::RunFormat(space, slot, refBase, mode, callerName); });
}
