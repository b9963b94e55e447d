// Record and database locks and the record status questions. A record lock is
// XRF_LOCKED in the record's cross-reference entry, the database lock the word
// DbLock of the main master file's control record; both live on disk. Every
// test-and-change here holds the database's writer lock (writer_lock.h;
// re-entrant), so it is one step for all processes. The
// context remembers the record locks it took: a slot carries XRF_LOCKED only
// for those, and only such a slot may write a locked record. Each lock is also
// owned through a byte-range lock that the kernel drops with its holder
// (lock_owners.h): a flag nobody owns is stale, and the next lock or write of
// it takes it over.
//
// A lock call that takes the writer lock itself (the outermost hold) answers
// its change only once its commit is made: a commit that fails (a full disk)
// leaves the flag as it was, the context's ownership as it was, and answers
// -400. Called inside a hold of the caller, the commit is the caller's.
// waitMs is the writer lock's wait: kPlainCallWait for the plain calls (-400
// when the lock is not had in time or cannot be had), a limit for the
// guarded calls (-300 then).
#pragma once
#include <cstdint>

#include "engine/storage/writer_lock.h"
#include "include/tolma64.h"

namespace tolma {

// Re-reads the main control record into the cached Control: -300 when DbLock
// > 0 and the lock is live, else 0. A master file shorter than 36 bytes is not
// locked. -400 without a master file or on a read error.
int32_t IsDatabaseLocked(TDbSpace& space);

// The same test of the cached Control as last read. A DbLock whose setter is
// gone (its context closed or its process died) is stale: 0, and a caller
// that holds the writer lock clears it on disk.
int32_t DatabaseLockOfControl(TDbSpace& space);

// Sets DbLock on disk (a master file shorter than 36 bytes gets the whole
// empty control record with the lock set). 0 when this call set the lock;
// -300 when it was already set; -400 without a master file, when the writer
// lock cannot be had or the file cannot be opened or written (or the commit
// fails). DbLockState holds the result.
int32_t LockDatabase(TDbSpace& space, int32_t waitMs = kPlainCallWait);

// Clears DbLock on disk whoever set it, under the writer lock. 0; -400 without
// a master file, when the writer lock cannot be had or the master file cannot
// be opened or written (or the commit fails: the lock stays set).
int32_t UnlockDatabase(TDbSpace& space, int32_t waitMs = kPlainCallWait);

// Loads the record into the slot and sets XRF_LOCKED on disk and in the slot;
// the context now holds the lock. 0, -603 or -605 with the record locked; -602
// when it was locked already by a live holder (the slot then holds the
// record, with the lock flag only when this context holds the lock, e.g.
// locked it into another slot; a stale flag is taken over and locks for this
// context); -300 (database locked, nothing loaded), -400 (also: the writer lock
// cannot be had, or the flag's commit failed: the record is loaded, not
// locked), -102, -140, -141.
int32_t LockRecordIntoSlot(TDbSpace& space, int32_t slot, int32_t mfn, int32_t waitMs = kPlainCallWait);

// Clears XRF_LOCKED of the record on disk, whoever set it (nothing is written
// when it is not set); this context no longer holds it. 0; -400 (also: the
// commit failed, and the lock stays as it was), -140, -300. No slot is
// changed.
int32_t UnlockRecord(TDbSpace& space, int32_t mfn, int32_t waitMs = kPlainCallWait);

// -602 when the record's entry on disk carries XRF_LOCKED and the lock is
// live, else 0; an MFN without an entry in its part is not locked. -400 without a master file, for
// a part that is not open or on a read error.
int32_t IsRecordLockedOnDisk(TDbSpace& space, int32_t mfn);

// Releases every lock this context took: clears their flags on disk (under
// the writer lock) and gives up their ownership. Called when the master file
// closes; a flag that cannot be cleared is left stale.
void ReleaseContextLocks(TDbSpace& space) noexcept;

// Slot questions: 1 or 0; -400 without a master file, -102 for a bad slot.
int32_t SlotIsLocked(TDbSpace& space, int32_t slot);      // XrfFlags has XRF_LOCKED
int32_t SlotIsDeleted(TDbSpace& space, int32_t slot);     // XrfFlags has XRF_DELETED
int32_t SlotIsActualized(TDbSpace& space, int32_t slot);  // leader lacks REC_NOT_ACTUALIZED

// Mark the slot's record deleted / undeleted (REC_DELETED in the leader and
// XRF_DELETED in XrfFlags); the next write of the slot stores it. Always 0
// (nothing happens without a master file or for a bad slot).
int32_t SlotMarkDeleted(TDbSpace& space, int32_t slot);
int32_t SlotMarkUndeleted(TDbSpace& space, int32_t slot);

}  // namespace tolma
