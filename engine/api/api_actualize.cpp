// Exported calls of actualization and of the guarded writes: thin wrappers
// over the actualize units. A NULL context counts as one without a master file.
#include "engine/actualize/actualization.h"
#include "engine/actualize/guarded_writes.h"
#include "engine/foundation/guard.h"
#include "engine/foundation/status.h"
#include "include/tolma64.h"

using tolma::GuardedCall;

// A NULL context answers kNoMasterFile before anything runs, while a failure inside actualization
// answers kActualizeStopped, so a caller can tell the two apart.
extern "C" TOLMA_API int32_t TolmaRecIfUpdate0(TDbSpace* space, int32_t slot, int32_t mfn) {
    if (space == nullptr) return tolma::kNoMasterFile;
    return GuardedCall<int32_t>(tolma::kActualizeStopped,
                                [&] { return tolma::ActualizeRecord(*space, slot, mfn); });
}

// The number of seconds goes to GuardedEmptyDatabase unchanged, and any failure inside answers
// kNoMasterFile, the same code as a NULL context.
extern "C" TOLMA_API int32_t TolmaDBEmptyTime(TDbSpace* space, int32_t seconds) {
    if (space == nullptr) return tolma::kNoMasterFile;
    return GuardedCall<int32_t>(tolma::kNoMasterFile, [&] { return tolma::GuardedEmptyDatabase(*space, seconds); });
}

extern "C" TOLMA_API int32_t TolmaLockDBTime(TDbSpace* space, int32_t seconds) {
    if (space == nullptr) return tolma::kNoMasterFile;
    return GuardedCall<int32_t>(tolma::kNoMasterFile, [&] { return tolma::GuardedLockDatabase(*space, seconds); });
}

// Unlike the lock call, this call never passes kLocked back to the host.
extern "C" TOLMA_API int32_t TolmaUnLockDBTime(TDbSpace* space, int32_t seconds) {
    if (space == nullptr) return tolma::kNoMasterFile;
    return GuardedCall<int32_t>(tolma::kNoMasterFile, [&] {
        const int32_t rc = tolma::GuardedUnlockDatabase(*space, seconds);
        // A kLocked result from the unlock is turned into kFail, and every other code passes
        // through as it came.
        return rc == tolma::kLocked ? tolma::kFail : rc;
    });
}

extern "C" TOLMA_API int32_t TolmaUnderWriterLockTime(TDbSpace* space, int32_t seconds, int32_t (*change)(void*),
                                                      void* argument) {
    // A NULL callback is refused with the same code as a NULL context, so GuardedChange is only
    // ever given a callback to run; argument is handed on as it is and may be NULL.
    if (space == nullptr || change == nullptr) return tolma::kNoMasterFile;
    // A failure inside the guarded change, including one thrown while the callback runs, answers
    // kWriteFailed.
    return GuardedCall<int32_t>(tolma::kWriteFailed,
                                [&] { return tolma::GuardedChange(*space, seconds, change, argument); });
}

extern "C" TOLMA_API int32_t TolmaRecUpdateTime(TDbSpace* space, int32_t slot, uint8_t keepLock, uint8_t actualize,
                                                int32_t seconds, int32_t* writeResult, int32_t* actualizeResult) {
    if (space == nullptr) return tolma::kNoMasterFile;
    return GuardedCall<int32_t>(tolma::kWriteFailed, [&] {
        // Any non-zero keepLock counts as true, but actualize reaches GuardedRecordUpdate as the
        // raw byte, and the two result pointers are handed on without a check here.
        return tolma::GuardedRecordUpdate(*space, slot, keepLock != 0, actualize, seconds, writeResult,
                                          actualizeResult);
    });
}

extern "C" TOLMA_API int32_t TolmaRecIfUpdateTime(TDbSpace* space, int32_t slot, int32_t mfn, int32_t seconds) {
    if (space == nullptr) return tolma::kNoMasterFile;
    // This is the timed form of TolmaRecIfUpdate0, with the same codes for a NULL context and for
    // a failure inside.
    return GuardedCall<int32_t>(tolma::kActualizeStopped,
                                [&] { return tolma::GuardedActualize(*space, slot, mfn, seconds); });
}

extern "C" TOLMA_API int32_t TolmaRecIfUpdateListTime(TDbSpace* space, int32_t slot, const TIntList* mfns,
                                                      int32_t seconds) {
    if (space == nullptr) return tolma::kNoMasterFile;
    // A NULL list counts as nothing to actualize: the call answers kOk at once and never reaches
    // GuardedActualizeList.
    if (mfns == nullptr) return tolma::kOk;
    return GuardedCall<int32_t>(tolma::kActualizeStopped,
                                [&] { return tolma::GuardedActualizeList(*space, slot, *mfns, seconds); });
}

extern "C" TOLMA_API int32_t TolmaRecIfUpdateFullTextTime(TDbSpace* space, int32_t seconds, const char* fileName,
                                                          uint8_t remove) {
    if (space == nullptr) return tolma::kNoMasterFile;
    // fileName is handed on unchecked, while any non-zero remove counts as true.
    return GuardedCall<int32_t>(tolma::kActualizeStopped,
                                [&] { return tolma::GuardedPostingFile(*space, seconds, fileName, remove != 0); });
}

extern "C" TOLMA_API int32_t TolmaRecLockTime(TDbSpace* space, int32_t slot, int32_t mfn, int32_t seconds) {
    if (space == nullptr) return tolma::kNoMasterFile;
    // A failure while locking the record answers kNoMasterFile, the same code as a NULL context.
    return GuardedCall<int32_t>(tolma::kNoMasterFile,
                                [&] { return tolma::GuardedRecordLock(*space, slot, mfn, seconds); });
}

extern "C" TOLMA_API int32_t TolmaRecUnLockTime(TDbSpace* space, int32_t mfn, int32_t seconds) {
    if (space == nullptr) return tolma::kNoMasterFile;
    // No slot is needed here, because the record to unlock is named only by its mfn.
    return GuardedCall<int32_t>(tolma::kNoMasterFile,
                                [&] { return tolma::GuardedRecordUnlock(*space, mfn, seconds); });
}
