// Exported call of the format loader.
#include "engine/format/format_loader.h"
#include "engine/foundation/guard.h"
#include "engine/foundation/status.h"
#include "include/tolma64.h"

extern "C" TOLMA_API int32_t Tolma_InitPFT(TDbSpace* space, const char* text) {
    if (space == nullptr) return tolma::kFail;
    return tolma::GuardedCall<int32_t>(tolma::kFail, [&] {
        try {
            return tolma::LoadFormatText(*space, text);
        } catch (...) {
            // Memory could not be had: leave no half-loaded program behind.
            if (space->FormatText != nullptr) space->FormatText[0] = '\0';
            throw;
        }
    });
}
