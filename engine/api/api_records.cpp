// Exported calls of the master file, record reading and writing, locks and
// record status: thin guarded wrappers over the storage units. A NULL context
// counts as one without a master file.
#include "engine/foundation/guard.h"
#include "engine/foundation/status.h"
#include "engine/storage/committed_state.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/record_writer.h"
#include "include/tolma64.h"

using tolma::GuardedCall;
using tolma::GuardedVoid;
using tolma::kNoMasterFile;

extern "C" TOLMA_API int32_t Tolmainitmst(TDbSpace* space, const char* path, int32_t slotCount) {
    if (space == nullptr) return kNoMasterFile;
    return GuardedCall<int32_t>(kNoMasterFile, [&] {
        // The exported open always uses the read-shared mode, with the given number of slots.
        return tolma::OpenMasterFile(*space, path, slotCount, tolma::MasterOpenMode::kReadShared);
    });
}

extern "C" TOLMA_API void Tolmaclosemst(TDbSpace* space) {
    if (space == nullptr) return;
    GuardedVoid([&] { tolma::CloseMasterFile(*space); });
}

extern "C" TOLMA_API int32_t TolmainitNewDB(const char* path) {
    // No context is involved here, so a failure while creating the files answers kFail, not
    // kNoMasterFile.
    return GuardedCall<int32_t>(tolma::kFail, [&] { return tolma::CreateDatabaseFiles(path); });
}

extern "C" TOLMA_API int32_t TolmaRemoveNewDB(const char* path) {
    // Like the creation call, a failure here answers kFail.
    return GuardedCall<int32_t>(tolma::kFail, [&] { return tolma::RemoveCreatedDatabase(path); });
}

extern "C" TOLMA_API int32_t Tolmamaxmfn(TDbSpace* space) {
    if (space == nullptr) return kNoMasterFile;
    return GuardedCall<int32_t>(kNoMasterFile, [&] {
        // The next mfn is read inside ReadAtOneState, as every read call below is.
        return tolma::ReadAtOneState(*space, [&] { return tolma::NextMfnOfDatabase(*space); });
    });
}

extern "C" TOLMA_API int32_t TolmaRecord(TDbSpace* space, int32_t slot, int32_t mfn) {
    if (space == nullptr) return kNoMasterFile;
    return GuardedCall<int32_t>(kNoMasterFile, [&] {
        // Reads record mfn into the given slot.
        return tolma::ReadAtOneState(*space, [&] { return tolma::ReadRecordIntoSlot(*space, slot, mfn); });
    });
}

extern "C" TOLMA_API int32_t TolmaRecordBack(TDbSpace* space, int32_t slot, int32_t mfn, int32_t steps) {
    if (space == nullptr) return kNoMasterFile;
    return GuardedCall<int32_t>(kNoMasterFile, [&] {
        // steps chooses which older version of mfn goes into the slot, and it is passed on
        // unchecked.
        return tolma::ReadAtOneState(*space, [&] { return tolma::ReadOlderVersionIntoSlot(*space, slot, mfn, steps); });
    });
}

extern "C" TOLMA_API int32_t TolmaReadVersion(TDbSpace* space, int32_t mfn) {
    if (space == nullptr) return kNoMasterFile;
    return GuardedCall<int32_t>(kNoMasterFile, [&] {
        // Only the mfn is needed, because the version is read without filling a slot.
        return tolma::ReadAtOneState(*space, [&] { return tolma::ReadRecordVersion(*space, mfn); });
    });
}

extern "C" TOLMA_API int32_t TolmaRecUpdate0(TDbSpace* space, int32_t slot, uint8_t keepLock) {
    if (space == nullptr) return kNoMasterFile;
    // Any non-zero keepLock counts as true, and a failure inside answers kWriteFailed, not
    // kNoMasterFile.
    return GuardedCall<int32_t>(tolma::kWriteFailed,
                                [&] { return tolma::WriteRecordFromSlot(*space, slot, keepLock != 0); });
}

extern "C" TOLMA_API void TolmaNotActList(TDbSpace* space, TIntList* list) {
    // Neither the context nor the list is checked for NULL here, and both go to
    // CollectNotActualized as they are.
    GuardedVoid([&] { tolma::CollectNotActualized(space, list); });
}

extern "C" TOLMA_API int32_t TolmaRecLock0(TDbSpace* space, int32_t slot, int32_t mfn) {
    if (space == nullptr) return kNoMasterFile;
    // Locks record mfn and reads it into the slot, so the slot holds the record that was locked.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::LockRecordIntoSlot(*space, slot, mfn); });
}

extern "C" TOLMA_API int32_t TolmaRecUnLock0(TDbSpace* space, int32_t mfn) {
    if (space == nullptr) return kNoMasterFile;
    // Unlike TolmaRecUnLockTime, this call takes no timeout.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::UnlockRecord(*space, mfn); });
}

extern "C" TOLMA_API int32_t TolmaIsDBLocked(TDbSpace* space) {
    if (space == nullptr) return kNoMasterFile;
    // Asks about the lock on the whole database, not on a record.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::IsDatabaseLocked(*space); });
}

extern "C" TOLMA_API int32_t TolmaIsLocked(TDbSpace* space, int32_t slot) {
    if (space == nullptr) return kNoMasterFile;
    // Asks about the record held in the slot, while TolmaIsRealyLocked asks about an mfn through
    // IsRecordLockedOnDisk.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotIsLocked(*space, slot); });
}

extern "C" TOLMA_API int32_t TolmaIsRealyLocked(TDbSpace* space, int32_t mfn) {
    if (space == nullptr) return kNoMasterFile;
    // Takes an mfn instead of a slot, so no record needs to be read first.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::IsRecordLockedOnDisk(*space, mfn); });
}

extern "C" TOLMA_API int32_t TolmaIsDeleted(TDbSpace* space, int32_t slot) {
    if (space == nullptr) return kNoMasterFile;
    // Reports the deleted mark of the record in the slot.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotIsDeleted(*space, slot); });
}

extern "C" TOLMA_API int32_t TolmaIsActualized(TDbSpace* space, int32_t slot) {
    if (space == nullptr) return kNoMasterFile;
    // Reports whether the record in the slot is actualized.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotIsActualized(*space, slot); });
}

extern "C" TOLMA_API int32_t Tolmarecdel(TDbSpace* space, int32_t slot) {
    // Unlike the other calls here, a NULL context and a failure inside both answer kOk.
    if (space == nullptr) return tolma::kOk;
    return GuardedCall<int32_t>(tolma::kOk, [&] { return tolma::SlotMarkDeleted(*space, slot); });
}

extern "C" TOLMA_API int32_t Tolmarecundelete(TDbSpace* space, int32_t slot) {
    if (space == nullptr) return tolma::kOk;
    // This call answers kOk in the same two cases as Tolmarecdel.
    return GuardedCall<int32_t>(tolma::kOk, [&] { return tolma::SlotMarkUndeleted(*space, slot); });
}
