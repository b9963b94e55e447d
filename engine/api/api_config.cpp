// Exported configuration calls and the index-definition loader: thin guarded
// wrappers over the configuration unit (engine/config/config_calls.h) and the
// index-definition unit (engine/storage/index_definition.h). None reports
// anything; an error inside is swallowed.
#include "engine/config/config_calls.h"
#include "engine/journal/file_access.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/guard.h"
#include "engine/journal/named_mutex.h"
#include "engine/storage/index_definition.h"
#include "include/tolma64.h"

// The two reserved arguments are read by nothing, and a NULL context returns without touching the
// file names.
extern "C" TOLMA_API void TolmaInitInvContext(TDbSpace* space, const char* fstName, const char* stwName,
                                              int32_t reserved1, int32_t reserved2, uint8_t flag) {
    (void)reserved1;
    (void)reserved2;
    if (space == nullptr) return;
    tolma::GuardedVoid([&] { tolma::InitInvContext(*space, fstName, stwName, flag); });
}

extern "C" TOLMA_API void tolma_set_options(uint8_t useFileCache, uint8_t rewriteUniforCalls,
                                            uint8_t strictFormatErrors) {
    // Each flag counts as set when it is non-zero.
    tolma::SetLibraryOptions(useFileCache != 0, rewriteUniforCalls != 0, strictFormatErrors != 0);
}

// InitMainIni is called directly here, not through GuardedVoid as the other calls are.
extern "C" TOLMA_API void tolma_MainIni_Init(const char* path) { tolma::InitMainIni(path); }

extern "C" TOLMA_API void tolma_init_DepositPath(const char* path) {
    tolma::GuardedVoid([&] { tolma::InitDepositPath(path); });
}

extern "C" TOLMA_API void tolma_uatab_init(const char* upperCasePath, const char* lowerCasePath,
                                           const char* alphabetPath, const char* rootPath,
                                           const char* dataPath) {
    tolma::GuardedVoid([&] {
        tolma::InitCharacterTables(upperCasePath, lowerCasePath, alphabetPath, rootPath, dataPath);
    });
}

extern "C" TOLMA_API void tolma_set_host_folders(const char* lockFolder, const char* dataRoot) {
    tolma::GuardedVoid([&] {
        // Each folder is set only when its pointer is non-NULL, so a NULL keeps the current
        // setting. Both settings run in one guarded body, so when setting the lock folder throws,
        // the data root is not set either.
        if (lockFolder != nullptr) tolma::SetLockFolder(lockFolder);
        if (dataRoot != nullptr) tolma::SetDataRoot(dataRoot);
    });
}

extern "C" TOLMA_API int32_t TolmaDurability(int32_t level) {
    // Only levels 0, 1 and 2 are stored. For example, TolmaDurability(-1) changes nothing and only
    // reports the current level.
    if (level >= 0 && level <= 2) tolma::SetDurability(static_cast<tolma::TDurability>(level));
    // The answer is the level in force after the call, whether or not the argument was stored.
    return static_cast<int32_t>(tolma::Durability());
}
