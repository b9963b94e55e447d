/*
 * Opens, closes and describes a context's master and cross-reference files and, for a multi-part
 * database, the numbered part files, and maps global MFNs to a part and a local MFN.
 * OpenMasterFile closes any previous master file, waits for journal recovery, then installs the
 * new TMasterFile and opens the extra parts. CloseMasterFile undoes all of this, releasing locks
 * while the owner files are still open. The record and database lock notes (HeldLocks,
 * HoldsDbLock) are mirrored as byte ownerships through OwnerFiles, which LockOwnerFiles opens at
 * first use. Only the process that opened the file gives ownerships up.
 */
#include "engine/storage/master_file.h"

#include <unistd.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/foundation/process_id.h"
#include "engine/journal/file_access.h"
#include "engine/foundation/status.h"
#include "engine/journal/write_journal.h"
#include "engine/storage/db_context.h"
#include "engine/storage/lock_owners.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/writer_lock.h"

namespace tolma {

namespace {

// Any mode other than kReadWrite opens the files shared for reading.
int32_t OpenModeBits(MasterOpenMode mode) {
    return mode == MasterOpenMode::kReadWrite ? kModeReadWriteExclusive : kModeReadShared;
}

// Allocates with malloc because the copy becomes space.MstPath, which CloseMasterFile frees with
// std::free. A null text gives an empty string, and a failed allocation throws std::bad_alloc.
char* CopyText(const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr) throw std::bad_alloc();
    if (n > 0) std::memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

// Marks the part unopened without closing anything. ClosePart closes its handles first.
void ResetPart(TMasterPart& part) {
    part.MstHandle = -1;
    part.XrfHandle = -1;
    part.Control = TMasterControlRecord{};
}

void ClosePart(TMasterPart& part) {
    DbFileClose(part.MstHandle);
    DbFileClose(part.XrfHandle);
    ResetPart(part);
}

}  // namespace

// Only a read error fails. A file shorter than a control record, such as an empty one, reads as
// EmptyControlRecord().
bool ReadControlRecord(int handle, TMasterControlRecord& control) {
    if (handle < 0) return false;
    uint8_t bytes[kControlRecordSize];
    int64_t got = DbFileRead(handle, 0, bytes, sizeof bytes);
    if (got < 0) return false;
    control = got < static_cast<int64_t>(kControlRecordSize) ? EmptyControlRecord() : DecodeControlRecord(bytes);
    return true;
}

// Part 0 uses MstPath as it is, while part n appends its number: MstPath "db", part 3 and ".xrf"
// give "db3.xrf".
std::string PartFilePath(const TDbSpace& space, int32_t part, const char* extension) {
    std::string path = space.MstPath ? space.MstPath : "";
    if (part > 0) path += std::to_string(part);
    path += extension;
    return path;
}

// True only when every byte of the record was written at offset 0.
bool WriteControlRecord(int mstHandle, const TMasterControlRecord& control) {
    assert(HoldsAnyNamedMutex());  // the database's writer lock
    uint8_t bytes[kControlRecordSize];
    EncodeControlRecord(control, bytes);
    return DbFileWrite(mstHandle, 0, bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes);
}

// The entry of local MFN n lies at (n - 1) * kXrfEntrySize, so local 1 is at 0 and local 3 at
// twice the entry size.
bool WriteXrfEntry(int xrfHandle, int32_t local, const TXrfEntry& entry) {
    assert(HoldsAnyNamedMutex());  // the database's writer lock
    if (local < 1) return false;
    uint8_t bytes[kXrfEntrySize];
    EncodeXrfEntry(entry, bytes);
    return DbFileWrite(xrfHandle, static_cast<int64_t>(local - 1) * kXrfEntrySize, bytes, sizeof bytes) ==
           static_cast<int64_t>(sizeof bytes);
}

bool HoldsRecordLock(const TDbSpace& space, int32_t mfn) {
    return space.MasterFile != nullptr && !space.MasterFile->HeldLocks.empty() &&
           space.MasterFile->HeldLocks.count(mfn) != 0;
}

// insert().second is true only for a new MFN, so the byte is taken once per noted lock, and the
// note stays whatever TakeLockOwnership returns. The byte is given up only by the opening process,
// since another process may be working through descriptions it shares with that process.
void NoteRecordLock(TDbSpace& space, int32_t mfn, bool held) {
    if (space.MasterFile == nullptr) return;
    TMasterFile& master = *space.MasterFile;
    if (held) {
        if (master.HeldLocks.insert(mfn).second) TakeLockOwnership(LockOwnerFiles(space), mfn);
    } else if (!master.HeldLocks.empty() && master.HeldLocks.erase(mfn) != 0 && OwnsNotedLocks(space)) {
        ReleaseLockOwnership(master.OwnerFiles, mfn);
    }
}

// A lock this context already holds is not taken over. When the byte cannot be owned, nothing is
// noted; otherwise the MFN goes straight into HeldLocks, because NoteRecordLock would try to take
// the byte a second time.
bool TakeOverStaleRecordLock(TDbSpace& space, int32_t mfn) {
    assert(WriterLockHolds(space) > 0);
    if (space.MasterFile == nullptr || HoldsRecordLock(space, mfn)) return false;
    if (!TakeLockOwnership(LockOwnerFiles(space), mfn)) return false;
    space.MasterFile->HeldLocks.insert(mfn);
    return true;
}

// Live when this context holds it, or when LockOwnedElsewhere says another description owns byte 0
// or cannot tell, as for a user who may only read.
bool DatabaseLockIsLive(TDbSpace& space) {
    if (space.MasterFile == nullptr) return false;
    return space.MasterFile->HoldsDbLock || LockOwnedElsewhere(LockOwnerFiles(space), kDatabaseLockByte);
}

// Only a change of state takes or gives up byte 0. Noting the same state twice touches no file.
void NoteDatabaseLock(TDbSpace& space, bool held) {
    if (space.MasterFile == nullptr) return;
    TMasterFile& master = *space.MasterFile;
    if (held && !master.HoldsDbLock) TakeLockOwnership(LockOwnerFiles(space), kDatabaseLockByte);
    if (!held && master.HoldsDbLock) ReleaseLockOwnership(master.OwnerFiles, kDatabaseLockByte);
    master.HoldsDbLock = held;
}

// The owner files are opened at first use. While they cannot be opened, Open() stays false and
// every call tries again. Without a master file, a static value with both descriptors at -1 is
// returned.
const TLockOwnerFiles& LockOwnerFiles(TDbSpace& space) {
    static const TLockOwnerFiles kNone;
    if (space.MasterFile == nullptr) return kNone;
    TMasterFile& master = *space.MasterFile;
    if (!master.OwnerFiles.Open()) master.OwnerFiles = OpenLockOwnerFiles(master.MstHandle);
    return master.OwnerFiles;
}

// A process forked after the open has another process id and so owns none of the noted locks.
bool OwnsNotedLocks(const TDbSpace& space) noexcept {
    return space.MasterFile != nullptr && space.MasterFile->OpenerPid == OwnProcessId();
}

// Ownerships are given up only in the opening process, but the notes are cleared in any process.
void ForgetHeldLocks(TDbSpace& space) noexcept {
    if (space.MasterFile == nullptr) return;
    TMasterFile& master = *space.MasterFile;
    if (OwnsNotedLocks(space)) {
        for (const int32_t mfn : master.HeldLocks) ReleaseLockOwnership(master.OwnerFiles, mfn);
        if (master.HoldsDbLock) ReleaseLockOwnership(master.OwnerFiles, kDatabaseLockByte);
    }
    master.HeldLocks.clear();
    master.HoldsDbLock = false;
}

// XRF_LOCKED shows only for locks this context holds. A flag set by another context is cleared, so
// XRF_LOCKED | XRF_DELETED becomes XRF_DELETED.
int32_t SlotFlagsOfEntry(const TDbSpace& space, int32_t mfn, int32_t entryFlags) {
    if ((entryFlags & XRF_LOCKED) && !HoldsRecordLock(space, mfn)) return entryFlags & ~XRF_LOCKED;
    return entryFlags;
}

// A null path only closes the master file. The old file is closed before the new one is opened, so
// a failed open leaves the context with no master file.
int32_t OpenMasterFile(TDbSpace& space, const char* path, int32_t slotCount, MasterOpenMode mode) {
    if (path == nullptr) {
        CloseMasterFile(space);
        return kNoMasterFile;
    }
    auto master = std::make_unique<TMasterFile>();
    master->Writable = mode == MasterOpenMode::kReadWrite;
    master->OpenerPid = OwnProcessId();
    master->MutexName = DatabaseMutexName(std::string_view(path));
    // Copied before the close: the caller may pass the context's own MstPath.
    char* pathCopy = CopyText(path);
    CloseMasterFile(space);
    path = pathCopy;
    const int32_t bits = OpenModeBits(mode);
    const std::string base(path);
    master->MstHandle = DbFileOpen((base + ".mst").c_str(), bits);
    if (master->MstHandle < 0) {
        std::free(pathCopy);
        return kNoMasterFile;
    }
    // Derived from the open .mst handle and the base path.
    master->JournalPath = JournalPathOfOpenFile(master->MstHandle, base);
    // A writer stopped inside a commit (or a power loss) left frames for the
    // files: an open replays them under the writer lock before it reads, or
    // waits for the process replaying them (a writer holding the lock has
    // replayed them at its take). Never reads a half-replayed file set.
    if (AwaitJournalRecovery(master->MutexName, master->JournalPath) != kOk) {
        DbFileClose(master->MstHandle);
        std::free(pathCopy);
        return kNoMasterFile;
    }
    master->XrfHandle = DbFileOpen((base + ".xrf").c_str(), bits);
    // A missing .xrf or an unreadable control record undoes the .mst open too.
    if (master->XrfHandle < 0 || !ReadControlRecord(master->MstHandle, master->Control)) {
        DbFileClose(master->MstHandle);
        DbFileClose(master->XrfHandle);
        std::free(pathCopy);
        return kNoMasterFile;
    }
    // When shelf allocation throws, the handles and the path copy are released before rethrowing,
    // and the unique_ptr frees the TMasterFile.
    if (slotCount > 0) {
        try {
            master->Shelves.resize(static_cast<size_t>(slotCount));
            for (TShelf& shelf : master->Shelves) {
                InitShelf(shelf, kShelfCapacity);
                shelf.Data.reserve(kShelfCapacity);
            }
        } catch (...) {
            DbFileClose(master->MstHandle);
            DbFileClose(master->XrfHandle);
            std::free(pathCopy);
            throw;
        }
    }
    // The context now owns pathCopy and the TMasterFile, until CloseMasterFile frees them.
    space.MstPath = pathCopy;
    space.MasterFile = master.release();
    space.ShelfCount = slotCount > 0 ? slotCount : 0;
    // Read only after space.MasterFile is set, since EffectivePartCount reads its control record.
    // Every part slot is reset, and parts 1 to count - 1 are opened. A part that fails to open is
    // left with handles at -1.
    const int32_t parts = EffectivePartCount(space);
    for (int32_t n = 1; n <= kMaxMasterParts; ++n) {
        ResetPart(space.Parts[n - 1]);
        if (n < parts) OpenMasterPart(space, n, mode);
    }
    AttachDatabaseJournal(space);
    return kOk;
}

int32_t OpenMasterPart(TDbSpace& space, int32_t n, MasterOpenMode mode) {
    if (space.MasterFile == nullptr || n < 1 || n > kMaxMasterParts) return kFail;
    TMasterPart& part = space.Parts[n - 1];
    // Any handles the part already held are closed first, so reopening does not leak them.
    ClosePart(part);
    const int32_t bits = OpenModeBits(mode);
    part.MstHandle = DbFileOpen(PartFilePath(space, n, ".mst").c_str(), bits);
    if (part.MstHandle < 0) {
        ResetPart(part);
        return kFail;
    }
    part.XrfHandle = DbFileOpen(PartFilePath(space, n, ".xrf").c_str(), bits);
    if (part.XrfHandle < 0 || !ReadControlRecord(part.MstHandle, part.Control)) {
        ClosePart(part);
        return kFail;
    }
    AttachDatabaseJournal(space);
    return kOk;
}

// Writer handles for parts 0 to kMaxMasterParts are opened exclusive for reading and writing on
// demand and kept until ClosePartWriters. The .xrf is always needed, the .mst only when needMst. A
// newly opened file's size is set to -1.
int32_t OpenPartWriter(TDbSpace& space, int32_t part, bool needMst, TPartWriter*& writer) {
    writer = nullptr;
    if (space.MasterFile == nullptr || part < 0 || part > kMaxMasterParts) return kNoMasterFile;
    TPartWriter& w = space.MasterFile->Writers[part];
    if ((w.Mst < 0 && needMst) || w.Xrf < 0) {
        if (w.Mst < 0 && needMst) {
            w.Mst = DbFileOpen(PartFilePath(space, part, ".mst").c_str(), kModeReadWriteExclusive);
            w.MstSize = -1;
            if (w.Mst < 0) return kNoMasterFile;
        }
        if (w.Xrf < 0) {
            w.Xrf = DbFileOpen(PartFilePath(space, part, ".xrf").c_str(), kModeReadWriteExclusive);
            w.XrfSize = -1;
            // Closes the .mst as well, even one opened by an earlier call, so the writer is either
            // whole or fully reset.
            if (w.Xrf < 0) {
                DbFileClose(w.Mst);
                w = TPartWriter{};
                return kNoMasterFile;
            }
        }
        AttachDatabaseJournal(space);
    }
    writer = &w;
    return kOk;
}

void ClosePartWriters(TDbSpace& space) noexcept {
    if (space.MasterFile == nullptr) return;
    for (TPartWriter& w : space.MasterFile->Writers) {
        DbFileClose(w.Mst);
        DbFileClose(w.Xrf);
        w = TPartWriter{};
    }
}

bool SyncPartWriters(TDbSpace& space) noexcept {
    if (space.MasterFile == nullptr) return true;
    bool synced = true;
    // `&& synced` comes last so every writer is synced even after a failure. The result is false
    // when any sync failed.
    for (const TPartWriter& w : space.MasterFile->Writers) synced = DbFileSync(w.Mst) && DbFileSync(w.Xrf) && synced;
    return synced;
}

void CloseMasterFile(TDbSpace& space) {
    if (space.MasterFile == nullptr) return;
    // The kept writer goes first, then the context's locks, while the owner files that hold their
    // bytes are still open.
    space.MasterFile->KeptWriter.reset();
    ReleaseContextLocks(space);
    CloseLockOwnerFiles(space.MasterFile->OwnerFiles);
    ClosePartWriters(space);
    for (TMasterPart& part : space.Parts) ClosePart(part);
    TMasterFile* master = space.MasterFile;
    DbFileClose(master->MstHandle);
    DbFileClose(master->XrfHandle);
    // Exceptions from the destructor are swallowed so that the context is still reset below.
    try {
        delete master;
    } catch (...) {
    }
    std::free(space.MstPath);
    space.MstPath = nullptr;
    space.MasterFile = nullptr;
    space.ShelfCount = 0;
}

// Multi-part needs at least two parts and at least one MFN per part.
bool IsMultiPart(const TDbSpace& space) {
    if (space.MasterFile == nullptr) return false;
    const TMasterControlRecord& c = space.MasterFile->Control;
    return c.PartCount >= 2 && c.MfnsPerPart >= 1;
}

// The stored count is clamped to the range 0 to kMaxMasterParts.
int32_t EffectivePartCount(const TDbSpace& space) {
    if (space.MasterFile == nullptr) return 0;
    int32_t count = space.MasterFile->Control.PartCount;
    if (count > kMaxMasterParts) count = kMaxMasterParts;
    return count < 0 ? 0 : count;
}

// Returns the local MFN and sets `part`. With perPart 1000, MFN 2500 gives part 2 and local 500.
// MFNs beyond the last part fall into the last part: with 3 parts, MFN 5000 gives part 2 and local
// 3000.
int32_t LocateMfnPart(const TDbSpace& space, int32_t mfn, int32_t& part) {
    part = 0;
    if (space.MasterFile == nullptr || mfn < 1) return kNoMasterFile;
    if (!IsMultiPart(space)) return mfn;
    const int32_t perPart = space.MasterFile->Control.MfnsPerPart;
    const int32_t last = EffectivePartCount(space) - 1;
    int32_t p = (mfn - 1) / perPart;
    if (p > last) p = last;
    part = p;
    return static_cast<int32_t>(static_cast<int64_t>(mfn) - static_cast<int64_t>(p) * perPart);
}

// Part 0 is the main file's own handle, and an out-of-range part gives -1.
int PartMstHandle(const TDbSpace& space, int32_t part) {
    if (space.MasterFile == nullptr) return -1;
    if (part == 0) return space.MasterFile->MstHandle;
    if (part < 1 || part > kMaxMasterParts) return -1;
    return space.Parts[part - 1].MstHandle;
}

int PartXrfHandle(const TDbSpace& space, int32_t part) {
    if (space.MasterFile == nullptr) return -1;
    if (part == 0) return space.MasterFile->XrfHandle;
    if (part < 1 || part > kMaxMasterParts) return -1;
    return space.Parts[part - 1].XrfHandle;
}

int32_t NextMfnOfDatabase(TDbSpace& space) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    TMasterFile& master = *space.MasterFile;
    // The main control record is read again for a multi-part file too: an
    // emptying makes the database a single file, whose parts no read may use.
    if (!ReadControlRecord(master.MstHandle, master.Control)) return kNoMasterFile;
    if (!IsMultiPart(space)) {
        // A control record with no valid next MFN is unreadable, not a code.
        return master.Control.NextMfn >= 1 ? master.Control.NextMfn : kNoMasterFile;
    }
    const int32_t parts = EffectivePartCount(space);
    // Parts[0] holds part 1, so the last of `parts` parts sits at parts - 2, which IsMultiPart
    // keeps at 0 or above.
    TMasterPart& last = space.Parts[parts - 2];
    if (!ReadControlRecord(last.MstHandle, last.Control)) return kNoMasterFile;
    // Every part but the last is taken as full, holding main NextMfn - 1 records. For example,
    // main NextMfn 1001, 3 parts and last-part NextMfn 42 give 42 + 2 * 1000 = 2042.
    int64_t next = static_cast<int64_t>(last.Control.NextMfn) +
                   static_cast<int64_t>(parts - 1) * (static_cast<int64_t>(master.Control.NextMfn) - 1);
    // A sum outside the int32 MFN range is treated as an unreadable control record.
    if (next < 1 || next > INT32_MAX) return kNoMasterFile;
    return static_cast<int32_t>(next);
}

}  // namespace tolma
