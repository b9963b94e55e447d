// Writing records: a slot's record appended to the master file as a new
// version (new records get the next MFN), and creation of a new database's
// files (emptying one is database_emptying.h).
//
// Crash safety of a write. No pointer on disk is moved until what it will point
// at is complete (a master file without a control record on disk first gets
// the empty one):
//   new version of record l:  1. version (+ zero fill of the .mst)
//                             2. REC_CURRENT cleared in the old version
//                             3. control record (append offset)
//                             4. cross-reference entry of l (+ zero fill of the .xrf)
//   new record:               1. version (+ zero fill)
//                             2. cross-reference entry of NextMfn (+ zero fill)
//                             3. control record (NextMfn + 1, append offset)
// A process killed at any point leaves every earlier version of every record
// readable (at worst an unreferenced version is left, beyond the append offset
// or behind it), and the next write never lands on a version that the entry of
// a valid MFN points at.
#pragma once
#include <cstdint>

#include "engine/storage/record_codec.h"
#include "include/tolma64.h"

namespace tolma {

// What a record write changes in its context beside the files: the slot's
// leader (MFN, version, status), offset and flags, the record lock the
// context holds, the cached control records and file sizes. Taken before a
// write and put back when the write's commit fails (nothing of it was made),
// so that a retry from the same slot writes the same record again instead of
// meeting -140 or -608. Put back while the writer lock is still held, so that
// no other writer sees a lock flag whose owner let it go.
class TRecordWriteUndo {
public:
    TRecordWriteUndo(TDbSpace& space, int32_t slot) noexcept;
    void Restore() noexcept;

private:
    TDbSpace& Space_;
    int32_t Slot_;
    bool Valid_ = false;
    TRecordLeader Leader_{};
    int32_t OffsetLow_ = 0;
    int32_t OffsetHigh_ = 0;
    int32_t XrfFlags_ = 0;
    bool HeldLock_ = false;
};

// Writes the slot's record as a new version, holding the database's writer
// lock (re-entrant; waited for as the plain calls wait, kPlainCallWait) from
// the first read of the control record to the last write. Checks, in this
// order: -400 (no master file, or the writer lock is not had in time or
// cannot be had: this user may not write the master file, a file has another
// hard link, the journal is refused), -102 (bad slot), -608 (the stored
// version differs from the slot's, also for an absent record), -602 (locked on
// disk by a live holder, and not by this context into a slot loaded under its
// lock; a lock whose holder is gone is taken over), -300 (database locked by a live holder; DbLockState holds the test), -140
// (MFN below 0 or not below the next MFN). -400 when a file of the part cannot
// be opened; -402 when a read or write fails (both files are closed; the slot
// is left unchanged). On success (0) the slot holds the record as written: new
// Version, Status with REC_CURRENT | REC_NOT_ACTUALIZED, the global MFN, the new
// offset and flags (XRF_LOCKED only with keepLock: the context then holds the
// record's lock, else it has given it up), data packed in directory order.
// When this call's hold of the writer lock is the outermost one, its answer
// is the commit's: -402 when the commit fails (nothing is made and the slot
// and context are put back as they were); inside a caller's hold the commit,
// and its answer, are the caller's (TRecordWriteUndo).
int32_t WriteRecordFromSlot(TDbSpace& space, int32_t slot, bool keepLock);

// Creates path + ".mst", ".xrf", ".l01", ".n01", ".ifp" empty (truncating
// existing files), under the writer lock of that path (the master file is
// made first, empty, for the lock to lie on). 0, or -1 (the files this call
// created are removed, and the journal when this call made it; also when the
// writer lock cannot be had).
int32_t CreateDatabaseFiles(const char* path);

// RemoveCreatedDatabase's answer when the database is not as
// CreateDatabaseFiles leaves it (nothing is removed).
inline constexpr int32_t kDatabaseNotAsCreated = 1;

// Removes path + ".mst", ".xrf", ".l01", ".n01", ".ifp" under the writer lock
// of that path, only while the database is as CreateDatabaseFiles leaves it:
// each file there, regular, of one link and empty, no ".inv" boundary file,
// and no commit in its journal's generation (a commit that a full disk kept
// out of the files included). Its lock file and an empty journal stay.
// 0 when removed; kDatabaseNotAsCreated (nothing removed); -300 when the
// lock cannot be had; -1 when a file cannot be removed (those before it are
// gone: the master file first).
int32_t RemoveCreatedDatabase(const char* path);

}  // namespace tolma
