// Guarded write calls: the writer lock around one storage or actualization operation.
#include "engine/actualize/guarded_writes.h"

#include <chrono>
#include <thread>

#include "engine/actualize/actualization.h"
#include "engine/actualize/batch_postings.h"
#include "engine/actualize/update_context.h"
#include "engine/foundation/status.h"
#include "engine/storage/database_emptying.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/record_slot.h"
#include "engine/storage/record_writer.h"
#include "engine/storage/writer_lock.h"

namespace tolma {
namespace {

// The pause between two passes of a list, with the lock free: longer than the
// polling interval of a timed wait for a named mutex.
constexpr auto kPassPause = std::chrono::milliseconds(15);

// Runs op while holding the writer lock; the lock is given up on every way
// out, exceptions included.
// One answer per commit: an operation that commits its work inside the hold
// answers those commits itself; when the commit at the release then fails,
// what was committed before stands (made now, or by the next take's replay)
// and op's answer with it. A commit that fails at the release with nothing of
// the call made answers `failed`.
template <typename Op>
int32_t UnderWriterLock(TDbSpace& space, int32_t seconds, Op op, int32_t failed = kWriteFailed) {
    TWriterLock lock(space, ClampGuardSeconds(seconds) * 1000);
    if (!lock.Locked()) return kLocked;
    const int64_t madeBefore = lock.CommitsMade();
    const int32_t rc = op();
    if (!lock.Commit() && rc == kOk && lock.CommitsMade() == madeBefore) return failed;
    return rc;
}

}  // namespace

int32_t ClampGuardSeconds(int32_t seconds) noexcept {
    if (seconds < kMinGuardSeconds) return kMinGuardSeconds;
    if (seconds > kMaxGuardSeconds) return kMaxGuardSeconds;
    return seconds;
}

int32_t GuardedEmptyDatabase(TDbSpace& space, int32_t seconds) {
    return UnderWriterLock(space, seconds, [&] {
        // Update contexts kept open on the files (this process's or another's)
        // must not take the emptied files for the ones they know.
        if (space.MasterFile != nullptr) space.MasterFile->KeptWriter.reset();
        if (space.InvPath != nullptr) DropCleanMarker(space.InvPath);
        return EmptyDatabase(space);
    });
}

// The lock calls take the writer lock themselves with the guard's wait, so
// that their hold is the outermost one and a failed commit is undone before
// another writer looks.
int32_t GuardedLockDatabase(TDbSpace& space, int32_t seconds) {
    return LockDatabase(space, ClampGuardSeconds(seconds) * 1000);
}

int32_t GuardedUnlockDatabase(TDbSpace& space, int32_t seconds) {
    return UnlockDatabase(space, ClampGuardSeconds(seconds) * 1000);
}

// One answer per commit: the write answers 0 exactly when it is made (now,
// or by the next take's replay of a frame that reached the journal). The
// actualization commits its own work inside the hold and answers that commit
// (-403 when it failed). When the release then fails and nothing of the call
// was made, the write answers -402 (the actualization -403) and the slot is
// put back; when the write was made, it stands, and what failed after it is
// bookkeeping that the next update session repairs.
int32_t GuardedRecordUpdate(TDbSpace& space, int32_t slot, bool keepLock, uint8_t actualize, int32_t seconds,
                            int32_t* writeResult, int32_t* actualizeResult) {
    TWriterLock lock(space, ClampGuardSeconds(seconds) * 1000);
    if (!lock.Locked()) return kLocked;
    TRecordWriteUndo undo(space, slot);
    const int64_t madeBefore = lock.CommitsMade();
    int32_t written = WriteRecordFromSlot(space, slot, keepLock);
    const bool actualizing = written == kOk && actualize == 1;
    int32_t actualized = kOk;
    if (actualizing) actualized = ActualizeRecord(space, slot, SlotMfn(space, slot));
    if (!lock.Commit() && written == kOk && lock.CommitsMade() == madeBefore) {
        undo.Restore();
        written = kWriteFailed;
        actualized = kActualizeStopped;
    }
    if (writeResult != nullptr) *writeResult = written;
    if (actualizing && actualizeResult != nullptr) *actualizeResult = actualized;
    return written;
}

int32_t GuardedActualize(TDbSpace& space, int32_t slot, int32_t mfn, int32_t seconds) {
    return UnderWriterLock(space, seconds, [&] { return ActualizeRecord(space, slot, mfn); }, kActualizeStopped);
}

// A list is actualized one pass at a time, each pass one hold of the lock
// and one commit: between passes the lock is free for a while, so that an
// edit waits at most for one pass, never for the whole list. A pass repeated
// after a failure finds its records marked as the last commit left them, so
// the list can be given again whole.
int32_t GuardedActualizeList(TDbSpace& space, int32_t slot, const TIntList& mfns, int32_t seconds) {
    int32_t result = kOk;
    int32_t at = 0;
    for (;;) {
        int32_t next = -1;
        const int32_t rc = UnderWriterLock(
            space, seconds, [&] { return ActualizeRecords(space, slot, mfns, at, &next); }, kActualizeStopped);
        if (next <= at) return rc;  // stopped before its pass was done
        if (rc != kOk && result == kOk) result = rc;
        if (next >= mfns.Count) return result;
        at = next;
        // Released: a writer waiting for the lock (polling, or woken by the
        // kernel) takes it before this thread can take it again.
        std::this_thread::sleep_for(kPassPause);
    }
}

int32_t GuardedPostingFile(TDbSpace& space, int32_t seconds, const char* fileName, bool remove) {
    return UnderWriterLock(space, seconds, [&] { return ApplyPostingFile(space, fileName, remove); }, kActualizeStopped);
}

int32_t GuardedRecordLock(TDbSpace& space, int32_t slot, int32_t mfn, int32_t seconds) {
    return LockRecordIntoSlot(space, slot, mfn, ClampGuardSeconds(seconds) * 1000);
}

int32_t GuardedRecordUnlock(TDbSpace& space, int32_t mfn, int32_t seconds) {
    return UnlockRecord(space, mfn, ClampGuardSeconds(seconds) * 1000);
}

int32_t GuardedChange(TDbSpace& space, int32_t seconds, int32_t (*change)(void*), void* argument) {
    return UnderWriterLock(space, seconds, [&] { return change(argument); });
}

}  // namespace tolma
