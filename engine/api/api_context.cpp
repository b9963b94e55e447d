// Exported calls of the context life cycle: thin guarded wrappers over the
// storage unit's context functions.
#include "engine/api/guarded_search.h"
#include "engine/foundation/guard.h"
#include "engine/foundation/status.h"
#include "engine/storage/db_context.h"
#include "include/tolma64.h"

extern "C" TOLMA_API TDbSpace* Tolmainit(void) {
    // When creation fails, the host gets NULL instead of a context.
    return tolma::GuardedCall<TDbSpace*>(nullptr, [] { return tolma::CreateContext(); });
}

extern "C" TOLMA_API int32_t Tolmaclose(TDbSpace* space) {
    // A non-NULL context is first dropped from the searched contexts, and only then destroyed.
    if (space != nullptr) tolma::GuardedVoid([&] { tolma::ForgetSearchedContext(*space); });
    tolma::GuardedVoid([&] { tolma::DestroyContext(space); });
    // The answer is kOk in every case, even for NULL or when either step fails inside.
    return tolma::kOk;
}

extern "C" TOLMA_API void TolmaInitUACTAB(TDbSpace* space) {
    if (space == nullptr) return;
    tolma::GuardedVoid([&] { tolma::CopyGlobalTables(*space); });
}

extern "C" TOLMA_API int32_t TolmaInitSpaceDummy(TDbSpace* space) {
    if (space == nullptr) return tolma::kNoMasterFile;
    // When making the dummy context fails inside, the answer is kNoMasterFile.
    return tolma::GuardedCall<int32_t>(tolma::kNoMasterFile, [&] { return tolma::MakeDummyContext(*space); });
}
