#include "engine/storage/record_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/status.h"
#include "engine/journal/file_access.h"
#include "engine/storage/db_context.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_codec.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/record_slot.h"
#include "engine/storage/writer_lock.h"
#include "engine/journal/journal_replay.h"
#include "engine/journal/write_journal.h"

namespace tolma {

namespace {

constexpr int64_t kMstFillStep = 1048576;  // the .mst grows in steps of 1 MiB
constexpr int64_t kXrfFillStep = 32768;    // the .xrf in steps of 32 KiB

// Writes zeros over [from, to).
bool WriteZeros(int handle, int64_t from, int64_t to) { return DbFileWriteZeros(handle, from, to - from); }

int64_t RoundUp(int64_t value, int64_t step) { return (value + step - 1) / step * step; }


// What the checks of a write learn from disk, read once through the context's
// handles: the control records, the next MFN and, for an existing record, its
// entry and the leader of its newest version.
struct TWriteSnapshot {
    int32_t Next = 0;
    bool Multi = false;
    int32_t LastPart = 0;
    TMasterControlRecord LastControl{};
    bool HaveEntry = false;
    TXrfEntry Entry{};
    bool HaveLeader = false;
    TRecordLeader Leader{};
};

// The stored version of the record (0 when absent), or a failure code, as the
// version check sees it; fills the snapshot's entry and leader.
int32_t StoredVersion(TDbSpace& space, TWriteSnapshot& snap, int32_t part, int32_t local) {
    TMasterControlRecord control;
    if (!snap.Multi || part == 0) {
        control = space.MasterFile->Control;
    } else if (part == snap.LastPart) {
        control = snap.LastControl;
    } else if (!ReadControlRecord(PartMstHandle(space, part), control)) {
        return kNoMasterFile;
    }
    if (local < 1 || local >= control.NextMfn) return kMfnOutOfRange;
    const int xrf = PartXrfHandle(space, part);
    if (xrf < 0 || !ReadXrfEntry(xrf, local, snap.Entry)) return kNoMasterFile;
    snap.HaveEntry = true;
    if (snap.Entry.Flags & XRF_ABSENT) return 0;
    const int64_t offset = JoinOffset(snap.Entry.OffsetLow, snap.Entry.OffsetHigh);
    if (int32_t rc = ReadVersionLeader(PartMstHandle(space, part), offset, local, snap.Leader); rc != kOk) return rc;
    snap.HaveLeader = true;
    return snap.Leader.Version;
}

// Zero fill after a write that ended at `end`: up to the next multiple of
// `step` of the file's size, when it is not one. The zeros start right after
// the write (the .mst: nothing lives beyond the version just appended) or,
// with `atFileEnd`, at the end of the file (the .xrf: the entries behind the
// one written are live). Only a write beyond the size this context knows can
// have changed it.
bool FillAfterWrite(int handle, int64_t& knownSize, int64_t end, int64_t step, bool atFileEnd) {
    if (knownSize >= end && knownSize % step == 0) return true;
    const int64_t size = DbFileSize(handle);
    if (size < 0) return false;
    const int64_t top = std::max(size, end);
    if (top % step != 0 && !WriteZeros(handle, atFileEnd ? top : end, RoundUp(top, step))) return false;
    knownSize = RoundUp(top, step);
    return true;
}

}  // namespace

namespace {

int32_t WriteRecordLocked(TDbSpace& space, int32_t slot, bool keepLock);

}  // namespace

TRecordWriteUndo::TRecordWriteUndo(TDbSpace& space, int32_t slot) noexcept : Space_(space), Slot_(slot) {
    const TShelf* shelf = space.MasterFile != nullptr ? ShelfAt(space, slot) : nullptr;
    if (shelf == nullptr) return;
    Valid_ = true;
    Leader_ = shelf->Leader;
    OffsetLow_ = shelf->OffsetLow;
    OffsetHigh_ = shelf->OffsetHigh;
    XrfFlags_ = shelf->XrfFlags;
    HeldLock_ = Leader_.Mfn > 0 && HoldsRecordLock(space, Leader_.Mfn);
}

void TRecordWriteUndo::Restore() noexcept {
    if (!Valid_ || Space_.MasterFile == nullptr) return;
    TShelf* shelf = ShelfAt(Space_, Slot_);
    if (shelf == nullptr) return;
    // The lock of the MFN the write gave the record (a new one), or of the
    // record itself, as the context held it before.
    const int32_t written = shelf->Leader.Mfn;
    const bool heldBefore = written == Leader_.Mfn && HeldLock_;
    try {
        if (written > 0 && HoldsRecordLock(Space_, written) != heldBefore) NoteRecordLock(Space_, written, heldBefore);
    } catch (...) {
    }
    shelf->Leader = Leader_;
    shelf->OffsetLow = OffsetLow_;
    shelf->OffsetHigh = OffsetHigh_;
    shelf->XrfFlags = XrfFlags_;
    // The caches describe the files as they are, without the write.
    TMasterFile& master = *Space_.MasterFile;
    for (TPartWriter& writer : master.Writers) {
        writer.MstSize = -1;
        writer.XrfSize = -1;
    }
    ReadControlRecord(master.MstHandle, master.Control);
    for (TMasterPart& part : Space_.Parts)
        if (part.MstHandle >= 0) ReadControlRecord(part.MstHandle, part.Control);
}

int32_t WriteRecordFromSlot(TDbSpace& space, int32_t slot, bool keepLock) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    // From the first read of the control record to the last write.
    TWriterLock writerLock(space);
    // Not had in time, or refused (this user may not write the master file,
    // a file with another hard link, a journal that must not be replayed into
    // these files or whose commits the full disk cannot take): the files
    // cannot be opened for this write.
    if (!writerLock.Locked()) return kNoMasterFile;
    TRecordWriteUndo undo(space, slot);
    const int32_t rc = WriteRecordLocked(space, slot, keepLock);
    // The outermost hold commits here; a commit that failed made nothing.
    if (!writerLock.Commit() && rc == kOk) {
        undo.Restore();
        return kWriteFailed;
    }
    return rc;
}

namespace {

int32_t WriteRecordLocked(TDbSpace& space, int32_t slot, bool keepLock) {
    assert(WriterLockHolds(space) > 0);
    TShelf& shelf = *ShelfAt(space, slot);
    TMasterFile& master = *space.MasterFile;
    const int32_t mfn = shelf.Leader.Mfn;

    // The next MFN (this read of the main control record is also the
    // database-lock test).
    TWriteSnapshot snap;
    if (!ReadControlRecord(master.MstHandle, master.Control)) return kNoMasterFile;
    snap.Multi = IsMultiPart(space);
    if (!snap.Multi) {
        snap.Next = master.Control.NextMfn;
    } else {
        snap.LastPart = EffectivePartCount(space) - 1;
        TMasterPart& last = space.Parts[snap.LastPart - 1];
        if (!ReadControlRecord(last.MstHandle, last.Control)) return kNoMasterFile;
        snap.LastControl = last.Control;
        const int64_t next = static_cast<int64_t>(last.Control.NextMfn) +
                             static_cast<int64_t>(snap.LastPart) * (static_cast<int64_t>(master.Control.NextMfn) - 1);
        snap.Next = next > INT32_MAX ? -1 : static_cast<int32_t>(next);
    }
    if (snap.Next < 1) return kNoMasterFile;

    // Checks: version conflict, record lock, database lock, MFN range.
    int32_t part = 0;
    int32_t local = 0;
    if (mfn > 0) local = LocateMfnPart(space, mfn, part);
    if (mfn > 0 && mfn < snap.Next) {
        if (StoredVersion(space, snap, part, local) != shelf.Leader.Version) return kVersionConflict;
    }
    bool tookOver = false;
    if (mfn > 0) {
        // A lock on disk lets only the context that took it write, and only
        // from a slot that was loaded under it; a lock whose holder is gone
        // is taken over.
        const bool locked = snap.HaveEntry ? (snap.Entry.Flags & XRF_LOCKED) != 0
                                           : IsRecordLockedOnDisk(space, mfn) == kRecordLockedByOther;
        const bool ours = (shelf.XrfFlags & XRF_LOCKED) != 0 && HoldsRecordLock(space, mfn);
        if (locked && !ours && !(tookOver = TakeOverStaleRecordLock(space, mfn))) return kRecordLockedByOther;
    }
    space.DbLockState = master.Control.DbLock > 0 ? DatabaseLockOfControl(space) : kOk;
    if (space.DbLockState != kOk || mfn < 0 || mfn >= snap.Next) {
        if (tookOver) NoteRecordLock(space, mfn, false);
        return space.DbLockState != kOk ? space.DbLockState : kMfnOutOfRange;
    }
    const bool isNew = mfn == 0;
    if (isNew) LocateMfnPart(space, snap.Next, part);

    TPartWriter* writer = nullptr;
    if (OpenPartWriter(space, part, true, writer) != kOk) return kNoMasterFile;
    // Any failure from here on closes the part's files.
    struct CloseOnFailure {
        TPartWriter* Writer;
        bool Armed = true;
        ~CloseOnFailure() {
            if (!Armed) return;
            DbFileClose(Writer->Mst);
            DbFileClose(Writer->Xrf);
            *Writer = TPartWriter{};
        }
    } guard{writer};

    const int32_t fieldCount = static_cast<int32_t>(shelf.Directory.size());
    const int64_t recordLength = EncodedVersionLength(shelf.Directory.data(), fieldCount, shelf.Data);
    if (recordLength > INT32_MAX - 1) return kWriteFailed;

    // The control record of the part written: the one just read when the
    // snapshot holds it (same file, same moment), else read now.
    TMasterControlRecord control;
    if (!snap.Multi || part == 0) {
        control = master.Control;
    } else if (part == snap.LastPart) {
        control = snap.LastControl;
    } else if (!ReadControlRecord(writer->Mst, control)) {
        return kWriteFailed;
    }
    const int64_t append = JoinOffset(control.NextOffsetLow, control.NextOffsetHigh);
    if (append < kFirstRecordOffset) return kWriteFailed;  // a damaged control record
    if (append < writer->SeenAppend) {
        // The database was emptied by someone else: the known sizes are stale.
        writer->MstSize = -1;
        writer->XrfSize = -1;
    }
    TMasterControlRecord newControl = control;
    const int64_t newAppend = append + recordLength;
    newControl.NextOffsetLow = OffsetLowWord(newAppend);
    newControl.NextOffsetHigh = OffsetHighWord(newAppend);

    TRecordLeader leader = shelf.Leader;

    TXrfEntry newEntry{};
    int64_t backOffset = 0;
    bool clearOldCurrent = false;
    int32_t oldStatus = 0;
    if (isNew) {
        if (control.NextMfn < 1 || control.NextMfn == INT32_MAX) return kWriteFailed;
        newControl.NextMfn = control.NextMfn + 1;
        local = control.NextMfn;
        newEntry.Flags = XRF_NOT_ACTUALIZED | ((leader.Status & REC_DELETED) ? XRF_DELETED : 0) |
                         (keepLock ? XRF_LOCKED : 0);
        leader.BackOffsetLow = 0;
        leader.BackOffsetHigh = 0;
        leader.Version = 1;
    } else {
        TXrfEntry oldEntry = snap.Entry;
        if (!snap.HaveEntry && !ReadXrfEntry(writer->Xrf, local, oldEntry)) return kWriteFailed;
        backOffset = JoinOffset(oldEntry.OffsetLow, oldEntry.OffsetHigh);
        // Wraps instead of overflowing on a damaged version number.
        leader.Version = static_cast<int32_t>(static_cast<uint32_t>(leader.Version) + 1u);
        leader.BackOffsetLow = oldEntry.OffsetLow;
        leader.BackOffsetHigh = oldEntry.OffsetHigh;
        if (backOffset > 0) {
            if (snap.HaveLeader) {
                oldStatus = snap.Leader.Status;
            } else {
                uint8_t word[4];
                const int64_t at = backOffset + static_cast<int64_t>(kLeaderStatusOffset);
                if (DbFileRead(writer->Mst, at, word, sizeof word) != static_cast<int64_t>(sizeof word))
                    return kWriteFailed;
                oldStatus = DecodeWord(word);
            }
            clearOldCurrent = (oldStatus & REC_CURRENT) != 0;
        }
        int32_t flags = oldEntry.Flags & ~XRF_ABSENT;
        flags = keepLock ? (flags | XRF_LOCKED) : (flags & ~XRF_LOCKED);
        flags |= XRF_NOT_ACTUALIZED;
        flags = (leader.Status & REC_DELETED) ? (flags | XRF_DELETED) : (flags & ~XRF_DELETED);
        newEntry.Flags = flags;
    }
    newEntry.OffsetLow = OffsetLowWord(append);
    newEntry.OffsetHigh = OffsetHighWord(append);
    space.LastXrf = newEntry;
    leader.Status |= REC_NOT_ACTUALIZED | REC_CURRENT;
    leader.Mfn = local;

    // Encode: leader, directory with the new positions, data in directory order.
    if (master.Pack.size() < static_cast<size_t>(recordLength)) master.Pack.resize(static_cast<size_t>(recordLength));
    uint8_t* pack = master.Pack.data();
    std::vector<TDirectoryEntry> directory(static_cast<size_t>(fieldCount));
    EncodeRecordVersion(leader, shelf.Directory.data(), fieldCount, shelf.Data, pack, directory.data());
    const int64_t base = leader.Base;

    // 0. A master file without a control record on disk (a new database)
    // gets it first: a version appended behind it would otherwise leave zeros
    // where it belongs until step 3, and a writer stopped in between would
    // leave a master file that no write accepts.
    if (append == kFirstRecordOffset) {
        const int64_t size = DbFileSize(writer->Mst);
        if (size < 0) return kWriteFailed;
        if (size < static_cast<int64_t>(kControlRecordSize) && !WriteControlRecord(writer->Mst, control)) return kWriteFailed;
    }
    // 1. The version and the zero fill behind it.
    if (DbFileWrite(writer->Mst, append, pack, recordLength) != recordLength) return kWriteFailed;
    if (!FillAfterWrite(writer->Mst, writer->MstSize, newAppend, kMstFillStep, false)) return kWriteFailed;
    const int64_t entryEnd = static_cast<int64_t>(local) * kXrfEntrySize;
    // Syncs (durability ordered): the version is on disk before the entry
    // points at it, and the entry before the control record makes its MFN
    // valid; an update's control record (which owns the space up to the new
    // append offset) is on disk before the entry points into that space.
    if (isNew) {
        // 2. The entry of the new MFN, 3. the control record.
        if (!SyncBeforeLink(writer->Mst)) return kWriteFailed;
        if (!WriteXrfEntry(writer->Xrf, local, newEntry)) return kWriteFailed;
        if (!FillAfterWrite(writer->Xrf, writer->XrfSize, entryEnd, kXrfFillStep, true)) return kWriteFailed;
        if (!SyncBeforeLink(writer->Xrf)) return kWriteFailed;
        if (!WriteControlRecord(writer->Mst, newControl)) return kWriteFailed;
        if (!SyncAcknowledged(writer->Mst)) return kWriteFailed;
    } else {
        // 2. The old version is no longer the newest, 3. control, 4. entry.
        if (clearOldCurrent) {
            uint8_t word[4];
            EncodeWord(oldStatus & ~REC_CURRENT, word);
            const int64_t at = backOffset + static_cast<int64_t>(kLeaderStatusOffset);
            if (DbFileWrite(writer->Mst, at, word, sizeof word) != static_cast<int64_t>(sizeof word))
                return kWriteFailed;
        }
        if (!WriteControlRecord(writer->Mst, newControl)) return kWriteFailed;
        if (!SyncBeforeLink(writer->Mst)) return kWriteFailed;
        if (!WriteXrfEntry(writer->Xrf, local, newEntry)) return kWriteFailed;
        if (!FillAfterWrite(writer->Xrf, writer->XrfSize, entryEnd, kXrfFillStep, true)) return kWriteFailed;
        if (!SyncAcknowledged(writer->Xrf)) return kWriteFailed;
    }
    guard.Armed = false;
    writer->SeenAppend = newAppend;
    // The cached control records follow the write.
    if (part == 0) master.Control = newControl;
    else space.Parts[part - 1].Control = newControl;

    // The slot now holds the record as written, with its global MFN.
    shelf.Data.assign(reinterpret_cast<const char*>(pack + base), static_cast<size_t>(recordLength - base));
    shelf.Directory.swap(directory);
    leader.Mfn = isNew ? snap.Next : mfn;
    shelf.Leader = leader;
    shelf.OffsetLow = newEntry.OffsetLow;
    shelf.OffsetHigh = newEntry.OffsetHigh;
    shelf.XrfFlags = newEntry.Flags;
    NoteRecordLock(space, shelf.Leader.Mfn, keepLock);
    return kOk;
}

// The files of a new database, the master file first.
constexpr const char* kNewDatabaseFiles[] = {".mst", ".xrf", ".l01", ".n01", ".ifp"};

// The journal of the database at base: beside its master file (found in any
// letter case) when there is one.
std::string JournalOfDatabaseAt(const std::string& base) {
    if (const int master = DbFileOpen((base + ".mst").c_str(), kOpenRead); master >= 0) {
        std::string journal = JournalPathOfOpenFile(master, base);
        DbFileClose(master);
        return journal;
    }
    return JournalPathOfOpenFile(-1, base);
}

// Whether the database at base is as CreateDatabaseFiles leaves it: each of
// its files a regular file of one link and no byte, no boundary file of a
// ten-part inverted file, and no commit in its journal's generation. Read
// under its writer lock, after the take replayed what the journal held.
bool AsCreated(const std::string& base, const std::string& journal) {
    for (const char* extension : kNewDatabaseFiles) {
        const int handle = DbFileOpen((base + extension).c_str(), kOpenRead);
        if (handle < 0) return false;
        struct stat st;
        const bool empty = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                           DbFileSize(handle) == 0;
        DbFileClose(handle);
        if (!empty) return false;
    }
    return !DbFileExists((base + ".inv").c_str()) && !JournalGenerationHoldsFrames(journal);
}

}  // namespace

int32_t CreateDatabaseFiles(const char* path) {
    if (path == nullptr || path[0] == '\0') return kFail;
    const std::string base = path;
    // The master file is found (in any letter case) or made here, empty, so
    // that the writer lock, which lies on it, is the one every later writer
    // takes.
    bool madeMaster = false;
    if (!DbFileMakeIfMissing((base + ".mst").c_str(), &madeMaster)) return kFail;
    // Existing files (found in any letter case) are emptied: not while a
    // writer of that database is busy, and inside the transaction of the
    // journal they have, whose generation then ends.
    const std::string journal = JournalOfDatabaseAt(base);
    struct stat st;
    const bool journalExisted = journal.empty() || ::lstat(journal.c_str(), &st) == 0;
    std::vector<std::string> created;
    TWriterLock writerLock(DatabaseMutexName(std::string_view(path)), kPlainCallWait, journal);
    // What this call made goes again when it fails: the files, and the
    // journal when the call made it.
    const auto fail = [&] {
        if (madeMaster) created.push_back(base + ".mst");
        for (const std::string& done : created) DbFileRemove(done.c_str());
        if (!journalExisted) DbFileRemove(journal.c_str());
        return kFail;
    };
    if (!writerLock.Locked()) return fail();
    // A new generation whether the files exist or not: a frame may name a
    // file of the database removed by hand, which is made again here.
    if (!JournalBeforeDirectChange(true)) return fail();
    for (const char* extension : kNewDatabaseFiles) {
        std::string name = base + extension;
        int handle = DbFileCreate(name.c_str());
        if (handle < 0) return fail();
        DbFileClose(handle);
        created.push_back(name);
    }
    return kOk;
}

int32_t RemoveCreatedDatabase(const char* path) {
    if (path == nullptr || path[0] == '\0') return kFail;
    const std::string base = path;
    const std::string journal = JournalOfDatabaseAt(base);
    TWriterLock writerLock(DatabaseMutexName(std::string_view(path)), kPlainCallWait, journal);
    if (!writerLock.Locked()) return kLocked;
    if (!AsCreated(base, journal)) return kDatabaseNotAsCreated;
    // The master file first: what a failure leaves is no database, which the
    // next creation makes whole again.
    for (const char* extension : kNewDatabaseFiles) {
        if (!DbFileRemove((base + extension).c_str())) return kFail;
    }
    return kOk;
}

}  // namespace tolma
