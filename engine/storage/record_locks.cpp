#include "engine/storage/record_locks.h"

#include <cassert>
#include <string>

#include "engine/journal/file_access.h"
#include "engine/foundation/status.h"
#include "engine/storage/db_context.h"
#include "engine/storage/lock_owners.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_codec.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/record_slot.h"
#include "engine/storage/writer_lock.h"

namespace tolma {

namespace {

// The part's ".xrf" opened for writing (kept by the context), or -1.
int OpenPartXrfForWriting(TDbSpace& space, int32_t part) {
    TPartWriter* writer = nullptr;
    if (OpenPartWriter(space, part, false, writer) != kOk) return -1;
    return writer->Xrf;
}

// Writes the database lock word: the control record as it stands on disk with
// DbLock = value (a file without a control record gets the whole empty
// control record, so it stays a valid master file). The caller holds the
// writer lock.
int32_t WriteLockWord(TDbSpace& space, int32_t value) {
    assert(WriterLockHolds(space) > 0);
    TPartWriter* writer = nullptr;
    if (OpenPartWriter(space, 0, true, writer) != kOk) return kNoMasterFile;
    TMasterControlRecord control;
    if (!ReadControlRecord(writer->Mst, control)) return kNoMasterFile;
    const int64_t size = DbFileSize(writer->Mst);
    if (size < 0) return kNoMasterFile;
    if (size < static_cast<int64_t>(kControlRecordSize) && value == 0) return kOk;  // nothing is locked
    control.DbLock = value;
    if (!WriteControlRecord(writer->Mst, control) || !SyncAcknowledged(writer->Mst)) return kNoMasterFile;
    space.MasterFile->Control = control;
    return kOk;
}

// The answer of a lock call whose writer lock was not had: -300 for a timed
// wait (the guarded calls), -400 for the plain calls (kPlainCallWait).
int32_t NotTaken(int32_t waitMs) { return waitMs < 0 ? kNoMasterFile : kLocked; }

// Commits what a lock call wrote while it still holds the writer lock (when
// its hold is the outermost one), so that it can put its ownership back before
// another writer looks. False when the commit failed: nothing the call wrote
// is made, and the cached control record is read again from the file.
bool Committed(TDbSpace& space, TWriterLock& writerLock) {
    if (writerLock.Commit()) return true;
    if (space.MasterFile != nullptr) ReadControlRecord(space.MasterFile->MstHandle, space.MasterFile->Control);
    return false;
}

}  // namespace

int32_t DatabaseLockOfControl(TDbSpace& space) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    if (space.MasterFile->Control.DbLock <= 0 || DatabaseLockIsLive(space)) {
        return space.MasterFile->Control.DbLock > 0 ? kLocked : kOk;
    }
    // Stale: whoever set it is gone. A writer clears it on disk; a question
    // writes nothing.
    if (WriterLockHolds(space) > 0) WriteLockWord(space, 0);
    return kOk;
}

int32_t IsDatabaseLocked(TDbSpace& space) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    if (!ReadControlRecord(space.MasterFile->MstHandle, space.MasterFile->Control)) return kNoMasterFile;
    return DatabaseLockOfControl(space);
}

int32_t LockDatabase(TDbSpace& space, int32_t waitMs) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    TWriterLock writerLock(space, waitMs);
    if (!writerLock.Locked()) return waitMs < 0 ? space.DbLockState = kNoMasterFile : kLocked;
    space.DbLockState = IsDatabaseLocked(space);
    if (space.DbLockState != kOk) return space.DbLockState;
    NoteDatabaseLock(space, true);  // owned before the word says so
    space.DbLockState = WriteLockWord(space, 1);
    // A word that never reaches the file locks nothing.
    if (!Committed(space, writerLock) && space.DbLockState == kOk) space.DbLockState = kNoMasterFile;
    if (space.DbLockState != kOk) NoteDatabaseLock(space, false);
    return space.DbLockState;
}

int32_t UnlockDatabase(TDbSpace& space, int32_t waitMs) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    TWriterLock writerLock(space, waitMs);
    if (!writerLock.Locked()) return NotTaken(waitMs);  // nothing written
    int32_t rc = WriteLockWord(space, 0);
    // Still owned until the cleared word is made: a failed commit leaves the
    // lock set and this context its holder.
    if (!Committed(space, writerLock) && rc == kOk) rc = kNoMasterFile;
    if (rc == kOk) NoteDatabaseLock(space, false);
    return rc;
}

int32_t IsRecordLockedOnDisk(TDbSpace& space, int32_t mfn) {
    int32_t part = 0;
    const int32_t local = LocateMfnPart(space, mfn, part);
    if (local < 1) return kNoMasterFile;
    const int xrf = PartXrfHandle(space, part);
    if (xrf < 0) return kNoMasterFile;
    TXrfEntry entry;
    if (!ReadXrfEntry(xrf, local, entry)) return kNoMasterFile;
    if (!(entry.Flags & XRF_LOCKED)) return kOk;
    // A flag nobody owns any more locks nothing.
    const bool live = HoldsRecordLock(space, mfn) || LockOwnedElsewhere(LockOwnerFiles(space), mfn);
    return live ? kRecordLockedByOther : kOk;
}

void ReleaseContextLocks(TDbSpace& space) noexcept {
    if (space.MasterFile == nullptr) return;
    TMasterFile& master = *space.MasterFile;
    if (master.HeldLocks.empty() && !master.HoldsDbLock) return;
    if (!OwnsNotedLocks(space)) return ForgetHeldLocks(space);  // the parent's locks stay
    try {
        TWriterLock writerLock(space);
        if (writerLock.Locked()) {
            for (const int32_t mfn : master.HeldLocks) {
                int32_t part = 0;
                const int32_t local = LocateMfnPart(space, mfn, part);
                const int xrf = local < 1 ? -1 : OpenPartXrfForWriting(space, part);
                TXrfEntry entry;
                if (xrf < 0 || !ReadXrfEntry(xrf, local, entry) || !(entry.Flags & XRF_LOCKED)) continue;
                entry.Flags &= ~XRF_LOCKED;
                WriteXrfEntry(xrf, local, entry);
            }
            if (master.HoldsDbLock && ReadControlRecord(master.MstHandle, master.Control) &&
                master.Control.DbLock > 0)
                WriteLockWord(space, 0);
        }
    } catch (...) {
        // The flags stay; with their owner gone they are stale and the next
        // lock or write of each takes it over.
    }
    ForgetHeldLocks(space);
}

int32_t LockRecordIntoSlot(TDbSpace& space, int32_t slot, int32_t mfn, int32_t waitMs) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    TWriterLock writerLock(space, waitMs);
    if (!writerLock.Locked()) return NotTaken(waitMs);
    int32_t part = 0;
    int32_t local = mfn >= 1 ? LocateMfnPart(space, mfn, part) : 0;
    space.DbLockState = IsDatabaseLocked(space);
    if (space.DbLockState != kOk) return space.DbLockState;
    TMasterControlRecord control;
    if (!ReadControlRecord(PartMstHandle(space, part), control)) return kNoMasterFile;
    if (local < 1 || local >= control.NextMfn) return kMfnOutOfRange;

    struct { int Handle; } xrf{OpenPartXrfForWriting(space, part)};
    if (xrf.Handle < 0) return kNoMasterFile;
    int32_t rc = ReadRecordIntoSlot(space, slot, mfn);
    if (rc != kOk && rc != kRecordDeleted && rc != kRecordAbsent) return rc;
    TXrfEntry entry;
    if (!ReadXrfEntry(xrf.Handle, local, entry)) return kNoMasterFile;
    TShelf& shelf = *ShelfAt(space, slot);
    if (entry.Flags & XRF_LOCKED) {
        // Locked already: the slot carries the flag only when this context
        // holds that lock. A flag whose holder is gone is taken over as it
        // stands.
        if (!TakeOverStaleRecordLock(space, mfn)) rc = kRecordLockedByOther;
    } else {
        NoteRecordLock(space, mfn, true);  // owned before the flag says so
        entry.Flags |= XRF_LOCKED;
        // A flag that never reaches the file locks nothing: another context
        // would lock the record too.
        if (!WriteXrfEntry(xrf.Handle, local, entry) || !SyncAcknowledged(xrf.Handle) ||
            !Committed(space, writerLock)) {
            NoteRecordLock(space, mfn, false);
            shelf.XrfFlags &= ~XRF_LOCKED;
            return kNoMasterFile;
        }
    }
    shelf.OffsetLow = entry.OffsetLow;
    shelf.OffsetHigh = entry.OffsetHigh;
    shelf.XrfFlags = SlotFlagsOfEntry(space, mfn, entry.Flags);
    return rc;
}

int32_t UnlockRecord(TDbSpace& space, int32_t mfn, int32_t waitMs) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    if (mfn < 1) return kMfnOutOfRange;
    TWriterLock writerLock(space, waitMs);
    if (!writerLock.Locked()) return NotTaken(waitMs);
    const int32_t next = NextMfnOfDatabase(space);
    if (next < 0) return next;
    if (mfn >= next) return kMfnOutOfRange;
    int32_t part = 0;
    const int32_t local = LocateMfnPart(space, mfn, part);
    space.DbLockState = IsDatabaseLocked(space);
    if (space.DbLockState != kOk) return space.DbLockState;
    TMasterControlRecord control;
    if (!ReadControlRecord(PartMstHandle(space, part), control)) return kNoMasterFile;
    if (local >= control.NextMfn) return kMfnOutOfRange;

    struct { int Handle; } xrf{OpenPartXrfForWriting(space, part)};
    if (xrf.Handle < 0) return kNoMasterFile;
    TXrfEntry entry;
    if (!ReadXrfEntry(xrf.Handle, local, entry)) return kNoMasterFile;
    if (entry.Flags & XRF_LOCKED) {
        entry.Flags &= ~XRF_LOCKED;
        // Still held until the cleared flag is made.
        if (!WriteXrfEntry(xrf.Handle, local, entry) || !SyncAcknowledged(xrf.Handle) ||
            !Committed(space, writerLock))
            return kNoMasterFile;
    }
    NoteRecordLock(space, mfn, false);
    return kOk;
}

int32_t SlotIsLocked(TDbSpace& space, int32_t slot) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    return (ShelfAt(space, slot)->XrfFlags & XRF_LOCKED) ? 1 : 0;
}

int32_t SlotIsDeleted(TDbSpace& space, int32_t slot) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    return (ShelfAt(space, slot)->XrfFlags & XRF_DELETED) ? 1 : 0;
}

int32_t SlotIsActualized(TDbSpace& space, int32_t slot) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    return (ShelfAt(space, slot)->Leader.Status & REC_NOT_ACTUALIZED) ? 0 : 1;
}

int32_t SlotMarkDeleted(TDbSpace& space, int32_t slot) {
    if (TShelf* shelf = ShelfAt(space, slot)) {
        shelf->Leader.Status |= REC_DELETED;
        shelf->XrfFlags |= XRF_DELETED;
    }
    return kOk;
}

int32_t SlotMarkUndeleted(TDbSpace& space, int32_t slot) {
    if (TShelf* shelf = ShelfAt(space, slot)) {
        shelf->Leader.Status &= ~REC_DELETED;
        shelf->XrfFlags &= ~XRF_DELETED;
    }
    return kOk;
}

}  // namespace tolma
