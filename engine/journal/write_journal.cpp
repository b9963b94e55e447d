// The writer's overlay and the commit of a frame; the transactions of the
// writer lock's holds. The journal file, its replay, its checkpoint and the
// identity of its generations are units of their own (journal_*.h).
#include "engine/journal/write_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <new>
#include <vector>

#include "engine/journal/commit_sequence.h"
#include "engine/journal/database_lock.h"
#include "engine/journal/file_access.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/invariant_check.h"
#include "engine/journal/file_mapping.h"
#include "engine/journal/journal_checkpoint.h"
#include "engine/journal/journal_codec.h"
#include "engine/journal/journal_failures.h"
#include "engine/journal/journal_file.h"
#include "engine/journal/journal_identity.h"
#include "engine/journal/journal_replay.h"
#include "engine/journal/journal_snapshot.h"

namespace tolma {

thread_local bool tJournalOpen = false;

namespace {

// ---- The overlay ---------------------------------------------------------------------

struct TExtent {
    int64_t End;
    size_t At;  // frame offset of the byte at the extent's start (data extents)
    bool Zero;
};

// A file's extents by their start. A pass of a list writes tens of
// thousands of them: their nodes come from the transaction's pool.
using TExtents = std::pmr::map<int64_t, TExtent>;

struct TOverlayFile {
    dev_t Device;
    ino_t Inode;
    std::string Stored;  // the path as the frame names it
    int Fd;              // the descriptor that wrote first (or a copy of it)
    bool OwnFd;
    TExtents Extents;
    int64_t End = 0;
    // The extents in offset order, laid out once when the overlay commits:
    // the commit walks them several times.
    std::vector<std::pair<int64_t, TExtent>> Flat;
};

struct TTransaction {
    std::string Key;
    TJournal Journal;
    // Where the extents of Files are allocated: freed nodes are taken again
    // by the next writes instead of going back to the heap one by one.
    std::unique_ptr<std::pmr::unsynchronized_pool_resource> Pool;
    std::vector<TOverlayFile> Files;
    TJournalFrameBuilder Frame;
    // The last entry, which a write inside it changes in place.
    int LastFile = -1;
    int64_t LastOffset = 0;
    int64_t LastLength = 0;
    size_t LastAt = 0;
    bool LastZero = false;
    // A commit of this transaction failed: what the thread wrote since is
    // built on writes that were not made, so nothing more is committed.
    bool Failed = false;
    // Frames of this transaction that reached the journal (made now, or by
    // the next take's replay).
    int64_t Made = 0;
    // A direct change of a file is being made (JournalBeforeDirectChange).
    bool DirectChange = false;
    // The space of an emptying is being given back (JournalBeginReclaim).
    bool Reclaiming = false;
    // The thread held the writer lock of Key when the transaction began (the
    // journal's own tests drive transactions without it).
    bool Locked = false;

    TTransaction() = default;
    TTransaction(const TTransaction&) = delete;
    TTransaction& operator=(const TTransaction&) = delete;
    // A transaction dropped without its commit (its thread ended while
    // holding the lock) closes the descriptors it copied.
    ~TTransaction() {
        for (const TOverlayFile& f : Files)
            if (f.OwnFd) DbFileClose(f.Fd);
    }
};

thread_local std::vector<std::unique_ptr<TTransaction>> tStack;
// The frame bytes of this thread's last transaction, handed to its next one:
// a writer that commits over and over (a record a commit, a bulk pass a
// commit) fills the same block instead of allocating one and growing it by
// copies every time. A frame holds up to the overlay limit of writes (and the
// last write) and as many bytes of before-images: a block is kept up to four
// times the limit, what doubling reaches for such a frame.
thread_local TJournalFrameBuilder tSpareFrame;
// The same for the pool of the overlay's extents.
thread_local std::unique_ptr<std::pmr::unsynchronized_pool_resource> tSparePool;
// Set while the journal itself writes (commit, replay): writes go to the files.
thread_local int tSuspended = 0;

void UpdateOpenFlag() noexcept { tJournalOpen = !tStack.empty() && tSuspended == 0; }

struct TSuspend {
    TSuspend() noexcept {
        ++tSuspended;
        UpdateOpenFlag();
    }
    ~TSuspend() {
        --tSuspended;
        UpdateOpenFlag();
    }
};

// The overlay file of a file identity in transaction t, or -1.
int FindFile(const TTransaction& t, const TFileIdentity& id) noexcept {
    for (size_t i = 0; i < t.Files.size(); ++i) {
        if (t.Files[i].Device == id.Device && t.Files[i].Inode == id.Inode) return static_cast<int>(i);
    }
    return -1;
}

// The transaction and file that hold the identity's overlay.
bool Locate(const TFileIdentity& id, TTransaction*& t, int& file) noexcept {
    for (auto& open : tStack) {
        file = FindFile(*open, id);
        if (file >= 0) {
            t = open.get();
            return true;
        }
    }
    return false;
}

void PlaceExtent(TOverlayFile& f, int64_t start, int64_t end, size_t at, bool zero) {
    auto& map = f.Extents;
    auto it = map.lower_bound(start);
    if (it != map.begin()) {
        auto before = std::prev(it);
        if (before->second.End > start) {
            const TExtent old = before->second;
            if (old.End > end) map[end] = TExtent{old.End, old.Zero ? 0 : old.At + static_cast<size_t>(end - before->first), old.Zero};
            before->second.End = start;
        }
    }
    it = map.lower_bound(start);
    while (it != map.end() && it->first < end) {
        if (it->second.End > end) {
            const TExtent old = it->second;
            const int64_t oldStart = it->first;
            map.erase(it);
            map[end] = TExtent{old.End, old.Zero ? 0 : old.At + static_cast<size_t>(end - oldStart), old.Zero};
            break;
        }
        it = map.erase(it);
    }
    map[start] = TExtent{end, at, zero};
    f.End = std::max(f.End, end);
}

// Invariants 2 and 3 around the extent just placed at start: it, the one
// before it and the one after it (a write changes no other).
const char* CheckPlacedExtent(const TOverlayFile& f, int64_t start, size_t frameBytes) noexcept {
    auto it = f.Extents.find(start);
    if (it == f.Extents.end()) return "write journal 2: a write gathered is an extent of its file's overlay";
    if (it != f.Extents.begin()) it = std::prev(it);
    int64_t previousEnd = -1;
    for (int i = 0; i < 3 && it != f.Extents.end(); ++i, ++it) {
        if (const char* broken = CheckOverlayExtent(previousEnd, it->first, it->second.End, it->second.At, it->second.Zero,
                                                    frameBytes))
            return broken;
        previousEnd = it->second.End;
    }
    return nullptr;
}

// Invariants 2 and 3 over every extent of the overlay, as the commit laid
// them out.
const char* CheckLaidOutOverlay(const std::vector<TOverlayFile>& files, size_t frameBytes) noexcept {
    for (const TOverlayFile& f : files) {
        int64_t previousEnd = -1;
        for (const auto& [start, e] : f.Flat) {
            if (const char* broken = CheckOverlayExtent(previousEnd, start, e.End, e.At, e.Zero, frameBytes)) return broken;
            previousEnd = e.End;
        }
        if (f.End < previousEnd) return "write journal 2: a file's end as the overlay makes it is at least its last extent's";
    }
    return nullptr;
}

// Where a write of [offset, offset + count) lands in the frame when it lies
// inside one data extent of the overlay: that extent's bytes are those of the
// one entry that no later entry overlaps there, so the write may change them
// in place (a replay of the frame ends with the same bytes). Null otherwise.
uint8_t* InsideDataExtent(TJournalFrameBuilder& frame, const TOverlayFile& f, int64_t offset, int64_t count) noexcept;

std::string StoredPath(const TJournal& j, const std::string& path) {
    if (path.size() > j.Folder.size() && path.compare(0, j.Folder.size(), j.Folder) == 0 &&
        path.find('/', j.Folder.size()) == std::string::npos) {
        return path.substr(j.Folder.size());
    }
    return path;
}

bool CommitFrame(TTransaction& t) noexcept;

// The writer lock of t still keeps every other writer out before a commit or
// a direct change: its lock file is the one at its path, or was removed or
// replaced and the file now there is locked, and the journal shows no other
// writer's commit since this thread last read or wrote it (database_lock.h).
bool WriterLockKept(TTransaction& t) noexcept {
    if (!t.Locked) return true;
    assert(WriterLockOnFileHolds(t.Key) > 0);
    switch (ConfirmWriterLockOnFile(t.Key)) {
        case TLockFileCheck::kKept: return true;
        case TLockFileCheck::kRetaken: return JournalUnchangedSince(t.Journal);
        case TLockFileCheck::kLost: break;
    }
    return false;
}

uint8_t* InsideDataExtent(TJournalFrameBuilder& frame, const TOverlayFile& f, int64_t offset, int64_t count) noexcept {
    if (f.Extents.empty()) return nullptr;
    auto it = f.Extents.upper_bound(offset);
    if (it == f.Extents.begin()) return nullptr;
    --it;
    const TExtent& e = it->second;
    if (e.Zero || e.End < offset + count) return nullptr;
    return frame.At(e.At + static_cast<size_t>(offset - it->first));
}

// The in-place writes of a committed overlay: its bytes as the commit leaves
// them (each file's extents, which hold the last write of every byte), file
// by file in the order the commit first wrote them, one gathered write (of
// at most 64 KiB) per contiguous run of a file. In a commit of a few records
// at the level none, a short run that lies within the file is stored
// through the file's shared mapping instead (such a commit writes a few
// bytes at dozens of places of the posting file, a system call each
// otherwise), and then the file's times are set as a write sets them. Every
// byte the frame's replay would write gets the same value, so the files end
// as the frame's replay leaves them; a writer killed inside leaves a commit
// in place that the next take replays, as a cut write does.
bool ApplyOverlay(const TTransaction& t) noexcept {
    // A write of at most 64 KiB: one much larger makes the page cache hold
    // the range in large pages, and every later small write into them costs
    // the file system a walk over all their blocks.
    constexpr int64_t kWriteBytes = int64_t{64} << 10;
    static constexpr uint8_t kZeros[kWriteBytes] = {};
    // The parts of one gathered write (IOV_MAX): runs a few bytes long with
    // the gaps between them take two parts each.
    constexpr int kPartsPerWrite = 1024;
    // Runs up to this long go through the mapping, in a commit of up to so
    // many runs, at the level none: a longer run is written with one system
    // call for many pages; a commit of thousands of runs (a pass of a list of
    // records) stores into thousands of pages that the mapping takes a fault
    // for; and at ordered and full each new generation syncs the files, which
    // makes every page the mapping wrote fault again at its next store. Each
    // of those costs more than the system calls (measured).
    constexpr int64_t kMappedRunBytes = int64_t{16} << 10;
    constexpr size_t kMappedRunsMax = 1024;
    // Written with system calls, two runs of a file less than a page apart
    // go in one write, the bytes between them written over with what the
    // file holds there (read under the lock, which keeps every other writer
    // out): a pass of a list changes a few bytes at every few hundred of the
    // posting file, and a system call for each costs far more than copying
    // the bytes between. A write cut anywhere leaves the same bytes as the
    // separate writes cut at the same place.
    constexpr int64_t kGapBytes = 4096;
    thread_local std::unique_ptr<uint8_t[]> gapBuffer;
    size_t extents = 0;
    for (const TOverlayFile& f : t.Files) extents += f.Flat.size();
    const bool throughMapping = Durability() == TDurability::kNone && extents <= kMappedRunsMax;
    if (!throughMapping && gapBuffer == nullptr) gapBuffer.reset(new (std::nothrow) uint8_t[kWriteBytes]);
    struct iovec parts[kPartsPerWrite];
    bool ok = true;
    for (const TOverlayFile& f : t.Files) {
        int count = 0;
        int64_t runStart = 0;
        int64_t runEnd = -1;
        int64_t runBytes = 0;
        int64_t gapUsed = 0;  // bytes of gapBuffer in the gathered run
        bool mapped = false;  // a run went through the file's mapping
        const auto flush = [&](int64_t next) {
            bool byMapping = false;
            if (count > 0 && !(throughMapping && runBytes <= kMappedRunBytes
                                   ? DbFileWriteInPlace(f.Fd, runStart, parts, count, byMapping)
                                   : DbFileWriteParts(f.Fd, runStart, parts, count)))
                ok = false;
            mapped = mapped || byMapping;
            count = 0;
            runStart = next;
            runBytes = 0;
            gapUsed = 0;
        };
        // Bridges the gap from runEnd to `start` with the file's bytes: true
        // when the run goes on across it.
        const auto bridge = [&](int64_t start) {
            const int64_t gap = start - runEnd;
            if (throughMapping || gapBuffer == nullptr || count == 0 || gap > kGapBytes || count + 1 >= kPartsPerWrite ||
                runBytes + gap >= kWriteBytes || gapUsed + gap > kWriteBytes)
                return false;
            uint8_t* into = gapBuffer.get() + gapUsed;
            const int64_t mappedRead = gFileOps == &SystemFileOps() ? MappedRead(f.Fd, runEnd, into, gap) : kNotMapped;
            if (mappedRead != gap && (mappedRead != kNotMapped || PlainFileRead(f.Fd, runEnd, into, gap) != gap))
                return false;
            parts[count].iov_base = into;
            parts[count].iov_len = static_cast<size_t>(gap);
            ++count;
            runBytes += gap;
            gapUsed += gap;
            return true;
        };
        for (const auto& [start, e] : f.Flat) {
            if (start != runEnd && !bridge(start)) flush(start);
            int64_t at = start;
            while (at < e.End) {
                if (count == kPartsPerWrite || runBytes == kWriteBytes) flush(at);
                const int64_t n = std::min(e.End - at, kWriteBytes - runBytes);
                parts[count].iov_base = e.Zero ? const_cast<uint8_t*>(kZeros)
                                               : const_cast<uint8_t*>(t.Frame.At(e.At + static_cast<size_t>(at - start)));
                parts[count].iov_len = static_cast<size_t>(n);
                ++count;
                runBytes += n;
                at += n;
            }
            runEnd = e.End;
        }
        flush(0);
        // The file's times move with the commit, as they do after a write.
        if (mapped && !DbFileNoteModified(f.Fd)) ok = false;
    }
    return ok;
}

// The open transaction a file new to the overlays belongs to: the one whose
// journal (the database's path + ".jnl") has the longest base that starts the
// file's path in the same folder (BOOKS.mst, BOOKS.ifp and BOOKS1.mst are
// BOOKS's), else the innermost. A thread that holds two databases thus
// commits each file's writes with its own database, in its own journal.
TTransaction* OwningTransaction(const std::string& path) noexcept {
    TTransaction* best = tStack.back().get();
    if (tStack.size() == 1) return best;
    constexpr std::string_view kSuffix = ".jnl";
    size_t bestLength = 0;
    const size_t slash = path.rfind('/');
    for (auto& open : tStack) {
        const std::string& journal = open->Journal.Path;
        if (journal.size() <= kSuffix.size() || journal.compare(journal.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
            continue;
        const size_t base = journal.size() - kSuffix.size();
        if (base <= bestLength || base > path.size() || path.compare(0, base, journal, 0, base) != 0) continue;
        if (slash != std::string::npos && slash >= base) continue;  // the file lies in a folder below
        best = open.get();
        bestLength = base;
    }
    return best;
}

// Adds a write (data null: zeros) of a journaled descriptor to the overlay.
bool AddWrite(int handle, const TFileIdentity& id, int64_t offset, int64_t count, const void* data) noexcept {
    try {
        TTransaction* t = nullptr;
        int file = -1;
        if (!Locate(id, t, file)) {
            t = OwningTransaction(id.Path);
            if (t->Files.size() >= 0xFFFF) return false;
            std::pmr::memory_resource* pool = t->Pool != nullptr ? t->Pool.get() : std::pmr::get_default_resource();
            t->Files.push_back(
                TOverlayFile{id.Device, id.Inode, StoredPath(t->Journal, id.Path), handle, false, TExtents(pool), 0, {}});
            file = static_cast<int>(t->Files.size() - 1);
        }
        TOverlayFile& f = t->Files[static_cast<size_t>(file)];
        const bool zero = data == nullptr;
        if (!zero && !t->LastZero && t->LastFile == file && offset >= t->LastOffset &&
            offset + count <= t->LastOffset + t->LastLength) {
            std::memcpy(t->Frame.At(t->LastAt + static_cast<size_t>(offset - t->LastOffset)), data, static_cast<size_t>(count));
            return true;
        }
        if (uint8_t* inside = zero ? nullptr : InsideDataExtent(t->Frame, f, offset, count); inside != nullptr) {
            std::memcpy(inside, data, static_cast<size_t>(count));
            return true;
        }
        const size_t at = t->Frame.AddEntry(zero ? kJournalZeros : kJournalData, static_cast<uint16_t>(file),
                                            static_cast<uint64_t>(offset), static_cast<uint64_t>(count), data);
        PlaceExtent(f, offset, offset + count, at, zero);
        TOLMA_CHECK(CheckPlacedExtent(f, offset, t->Frame.Size()));
        t->LastFile = file;
        t->LastOffset = offset;
        t->LastLength = count;
        t->LastAt = at;
        t->LastZero = zero;
        if (static_cast<int64_t>(t->Frame.Size()) >= OverlayLimit())
            return CommitFrame(*t);
        return true;
    } catch (...) {
        return false;
    }
}

void ClearOverlay(TTransaction& t) noexcept {
    for (TOverlayFile& f : t.Files)
        if (f.OwnFd) CloseRaw(f.Fd);
    t.Files.clear();
    t.Frame.Clear();
    t.LastFile = -1;
}

// Opens (or creates, after the master file's mode and group, else those of
// a file of the commit) the journal of t.
bool OpenJournalFor(TTransaction& t) noexcept {
    TJournal& j = t.Journal;
    if (j.Fd >= 0) return true;
    struct stat model;
    std::string master;
    const bool haveModel = FindMaster(j, master, model) || (!t.Files.empty() && gFileOps->FStat(t.Files[0].Fd, &model) == 0);
    return OpenJournal(j, true, haveModel ? &model : nullptr);
}

// The master file's change time after the commit's writes, for the marker.
void NoteMasterChange(TTransaction& t) noexcept {
    TJournal& j = t.Journal;
    if (j.Header.MasterInode == 0) return;
    for (const TOverlayFile& f : t.Files) {
        struct stat st;
        if (static_cast<uint64_t>(f.Inode) == j.Header.MasterInode && gFileOps->FStat(f.Fd, &st) == 0) {
            j.Marker.MasterChange = ChangeTime(st);
            return;
        }
    }
}

// The journal may grow on while readers hold its generation, up to this
// many times the checkpoint size.
constexpr int64_t kReadersGrowth = 4;

// A new generation at the checkpoint size, unless readers hold snapshots of
// this one (the readers' lock of the master file, else of the journal, is
// held shared: journal_snapshot.h): then the journal grows on, up to
// kReadersGrowth times that size. There (or at once with `now`) the writer
// lets no new reader in and waits for the readers present, at most
// ReadersWaitMs(), and starts the generation (the snapshots of readers still
// there are lost, and their work runs again). False when the checkpoint
// failed.
bool CheckpointUnlessRead(TJournal& j, bool now = false) noexcept {
    std::string master;
    struct stat st;
    int fd = -1;
    if (FindMaster(j, master, st)) {
        while ((fd = ::open(master.c_str(), O_RDWR | O_CLOEXEC)) < 0 && errno == EINTR) {
        }
    }
    // The journal too through a description of its own: j.Fd is mapped, and
    // a mapping keeps its description, and so its locks, in a child forked
    // meanwhile, whatever becomes of the child's descriptors.
    int journal = -1;
    while ((journal = ::open(j.Path.c_str(), O_RDWR | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    struct stat opened;
    if (journal >= 0 && (::fstat(journal, &opened) != 0 || opened.st_dev != j.Device ||
                         static_cast<uint64_t>(opened.st_ino) != j.Inode)) {
        ::close(journal);
        journal = -1;
    }
    // Readers lock the master file, or the journal when their context has
    // no master file open (or the database none): both are asked.
    const int journalProbed = journal >= 0 ? journal : j.Fd;
    const int probed = fd >= 0 ? fd : journalProbed;
    const int alsoProbed = fd >= 0 ? journalProbed : -1;
    // New searches wait for this writer from now on, for a bounded time.
    const TCommitMark mark = CommitMarkOf(j);
    PublishReadersKeptOut(mark, true);
    bool probeHeld = ProbeNoReaders(probed, alsoProbed);
    const bool grown = now || j.Marker.End >= static_cast<uint64_t>(kReadersGrowth * CheckpointLimit());
    const bool pending = !probeHeld && grown;
    if (pending) probeHeld = AwaitNoReaders(probed, alsoProbed);
    bool ok = true;
    if (probeHeld || grown) {
        // The probe (and the pending byte) held across the new header, so
        // that no reader takes a snapshot of the old generation meanwhile.
        ok = Checkpoint(j);
        if (probeHeld) EndReadersProbe(probed, alsoProbed);
    }
    if (pending) EndPendingWriter(probed, alsoProbed);
    PublishReadersKeptOut(mark, false);
    if (fd >= 0) ::close(fd);
    if (journal >= 0) ::close(journal);
    return ok;
}

// The journal of t ready for a frame: open (made when missing), its
// generation begun (a new one from the checkpoint size), the generation's
// identity written before its first frame and, before the first commit at
// ordered or full that relies on the journal's name, its folder synced (a
// sync that failed when the journal was made, or a journal made at none):
// the header notes it, carried to disk by the frame's sync.
bool PrepareJournal(TTransaction& t, bool durable) noexcept {
    TJournal& j = t.Journal;
    if (j.Fd >= 0 && !JournalAtItsPath(j)) {
        // Renamed away, removed or replaced since the take: a frame written
        // there would be read by no other writer. The file now at the path
        // is taken up as a take does (made below when missing), and the one
        // let go is given up once it is (TakeUpJournalAtPath): readers that
        // watch it look for the journal again, also those of another lock
        // folder than this writer's counter reaches.
        ForgetJournal(j);
        if (!Recover(j)) return false;
        NoteJournalCreated();
    }
    if (j.Broken || !OpenJournalFor(t) || !(j.Valid || StartGeneration(j))) return false;
    // The probe and the pending byte are the writer lock's holder's alone.
    assert(!t.Locked || WriterLockOnFileHolds(t.Key) > 0);
    if (j.Marker.End >= static_cast<uint64_t>(CheckpointLimit()) && !CheckpointUnlessRead(j)) return false;
    const bool syncFolder = durable && (j.Header.Flags & kJournalFolderSynced) == 0;
    if (syncFolder) {
        if (!DbSyncFolderOf(j.Path)) return false;
        j.Header.Flags |= kJournalFolderSynced;
    }
    if (j.Marker.AppliedSequence == 0) return WriteIdentity(j);
    return !syncFolder || WriteHeader(j);
}

// The commit of the frame just written fails (the journal's sync failed):
// the frame, whole in the cache and maybe on disk, must never be replayed as
// if it had been acknowledged. It is noted as cancelled in the journal's
// first page (every process of the machine sees the note, whatever the
// journal's writes do), then its magic is overwritten and synced; failing
// that, the generation ends (its files synced, a new salt synced); failing
// that too, the note stands: no take replays the frame, and every take is
// refused until the cancellation is on disk.
void CancelFrame(TJournal& j, std::string_view frame, uint64_t sequence) noexcept {
    NoteCancelledFrame(j, frame, sequence);
    if (CancelFrameOnDisk(j, j.Marker.End)) return;
    if (Checkpoint(j) && SyncJournalFd(j.Fd)) return;
    j.Broken = true;
}

// The byte ranges that the overlay of t writes in place, as readers of the
// files compare them with theirs (commit_sequence.h). A file of more extents
// than the ranges keep is first cut into as many ranges at its widest gaps
// (what merging the closest ranges one by one comes to), so that a commit of
// thousands of extents costs a sort of its gaps, not a search of the closest
// pair for every extent.
void GatherInPlaceRanges(const TTransaction& t, TInPlaceRanges& ranges) noexcept {
    constexpr size_t kKept = TInPlaceRanges::kKept;
    std::vector<int64_t> gaps;
    for (const TOverlayFile& f : t.Files) {
        const uint32_t file = CommitFileTag(f.Device, f.Inode);
        int64_t widest = 0;  // gaps at least this wide end a range (0: every extent its own)
        if (f.Flat.size() > kKept) {
            try {
                gaps.clear();
                int64_t end = -1;
                for (const auto& [start, e] : f.Flat) {
                    if (end >= 0) gaps.push_back(start - end);
                    end = e.End;
                }
                std::nth_element(gaps.begin(), gaps.begin() + (kKept - 2), gaps.end(), std::greater<>());
                widest = std::max<int64_t>(gaps[kKept - 2], 1);
            } catch (...) {
                widest = 0;
            }
        }
        int64_t first = -1;
        int64_t end = -1;
        size_t cuts = 0;
        for (const auto& [start, e] : f.Flat) {
            if (first >= 0 && (widest == 0 || (start - end >= widest && cuts < kKept - 1))) {
                ranges.Add(file, static_cast<uint64_t>(first), static_cast<uint64_t>(end - first));
                first = -1;
                ++cuts;
            }
            if (first < 0) first = start;
            end = e.End;
        }
        if (first >= 0) ranges.Add(file, static_cast<uint64_t>(first), static_cast<uint64_t>(end - first));
    }
}

// The before-images of the frame of t, after its file table: each file's
// size now and, for every contiguous run the commit writes in place, the
// bytes the file holds there now (cut at that size: appends cost none), read
// from the file (the in-place writes have not begun, and the lock keeps
// other writers out). Readers at a state before the commit roll its writes
// back through them. False (the frame then has none) when a file could not
// be looked at or read.
bool AddBeforeImages(TTransaction& t) {
    // Read from the files as they are: only the lock keeps them still.
    assert(!t.Locked || WriterLockOnFileHolds(t.Key) > 0);
    t.Frame.BeginBeforeImages();
    for (size_t i = 0; i < t.Files.size(); ++i) {
        const TOverlayFile& f = t.Files[i];
        const auto file = static_cast<uint16_t>(i);
        struct stat st;
        if (gFileOps->FStat(f.Fd, &st) != 0) return false;
        const int64_t size = static_cast<int64_t>(st.st_size);
        t.Frame.SetSizeBefore(file, static_cast<uint64_t>(size));
        int64_t runStart = 0;
        int64_t runEnd = -1;
        const auto image = [&]() {
            const int64_t end = std::min(runEnd, size);
            if (runEnd < 0 || runStart >= end) return true;
            const int64_t n = end - runStart;
            uint8_t* at = t.Frame.AddBeforeImage(file, static_cast<uint64_t>(runStart), static_cast<uint64_t>(n));
            // From the file's mapping when it has one (no system call), else read.
            if (gFileOps == &SystemFileOps() && MappedRead(f.Fd, runStart, at, n) == n) return true;
            return PlainFileRead(f.Fd, runStart, at, n) == n;
        };
        for (const auto& [start, e] : f.Flat) {
            if (start != runEnd) {
                if (!image()) return false;
                runStart = start;
            }
            runEnd = e.End;
        }
        if (!image()) return false;
    }
    return true;
}

// The writes in place of the frame of t just made whole in the journal
// (frameBytes long, its sequence given), inside one phase of the commit
// sequence that ends on every way out of here, then the marker. A failure
// leaves the frame to the replay (now, else at the next hold).
void WriteFrameInPlace(TTransaction& t, uint64_t frameBytes, uint64_t sequence, bool durable) {
    TJournal& j = t.Journal;
    const TCommitMark mark = CommitMarkOf(j);
    TInPlaceRanges ranges;
    GatherInPlaceRanges(t, ranges);
    const TInPlacePhase frame{j.Salt, j.Marker.End, j.Marker.End + frameBytes};
    TInPlaceWrites phase(mark, &ranges, frame);
    TOLMA_CHECK(CheckFrameInPlace(mark, frame));
    const bool applied = ApplyOverlay(t);
    // Without a boot id no restart can be told from the same boot: the
    // marker then says only what the disk holds, after the files are synced
    // (a failed sync leaves the frame to replay).
    const TBootId boot = CurrentBoot();
    const bool syncFirst = durable && !Known(boot);
    bool marked = applied;
    if (syncFirst)
        for (const TOverlayFile& f : t.Files) marked = marked && SyncJournalFd(f.Fd);
    if (!marked) {
        if (!Recover(j)) j.Broken = true;  // the frame stays for the next hold to replay
        return;
    }
    NoteMasterChange(t);
    // Synced in place after every frame before it was on disk: the marker
    // says so for every boot that reads it.
    if (syncFirst && j.Marker.SyncedThrough + 1 == sequence) j.Marker.SyncedThrough = sequence;
    j.Marker.AppliedSequence = sequence;
    j.Marker.End += frameBytes;
    std::memcpy(j.Marker.BootId, boot.Bytes, kJournalBootIdSize);
    WriteMarker(j);
    phase.End();
    TOLMA_CHECK(CheckFrameApplied(mark, j.Salt, j.Marker.End));
}

// A commit that an exception stopped (memory ran out) fails, and says so.
void ReportCommitStopped(const TJournal& j, const char* what) noexcept {
    std::fprintf(stderr, "tolma: a commit to the journal %s was stopped: %s\n", j.Path.c_str(), what);
}

// Commits the overlay of t: one frame appended to the journal (synced at
// ordered and full), the writes in place (ApplyOverlay), the marker.
bool CommitFrame(TTransaction& t) noexcept {
    if (t.Failed) {
        ClearOverlay(t);
        return false;
    }
    if (t.Frame.Empty()) return true;
    TSuspend suspend;
    bool ok = false;
    try {
        TJournal& j = t.Journal;
        const bool durable = Durability() != TDurability::kNone;
        if (WriterLockKept(t) && PrepareJournal(t, durable)) {
            std::vector<std::string> paths;
            paths.reserve(t.Files.size());
            for (const TOverlayFile& f : t.Files) paths.push_back(f.Stored);
            const uint64_t sequence = j.Marker.AppliedSequence + 1;
            t.Frame.AddFileTable(paths);
            for (TOverlayFile& f : t.Files) f.Flat.assign(f.Extents.begin(), f.Extents.end());
            TOLMA_CHECK(CheckLaidOutOverlay(t.Files, t.Frame.Size()));
            if (!AddBeforeImages(t)) t.Frame.DropBeforeImages();
            const std::string_view frame = t.Frame.Seal(j.Salt, sequence, durable ? kJournalFrameDurable : 0);
            const auto size = static_cast<int64_t>(frame.size());
            ReserveJournal(j, j.Marker.End + frame.size());
            const bool written = DbFileWrite(j.Fd, static_cast<int64_t>(j.Marker.End), frame.data(), size) == size;
            if (written && durable && !SyncJournalFd(j.Fd)) {
                CancelFrame(j, frame, sequence);
            } else if (written) {
                // The commit is whole from here: what fails below the next hold replays.
                ok = true;
                ++t.Made;
                TakeUpJournalAtPath(j);
                WriteFrameInPlace(t, frame.size(), sequence, durable);
            }
        }
    } catch (const std::exception& e) {
        ReportCommitStopped(t.Journal, e.what());
        // A frame made whole whose marker was not written stays for the
        // next hold to replay: nothing more goes through this journal.
        if (ok) t.Journal.Broken = true;
    } catch (...) {
        ReportCommitStopped(t.Journal, "an unknown exception");
        if (ok) t.Journal.Broken = true;
    }
    ClearOverlay(t);
    if (!ok) t.Failed = true;
    return ok;
}

// Keeps the (cleared) frame of a transaction that ends for the thread's next one.
void KeepFrameBytes(TJournalFrameBuilder& frame) noexcept {
    if (frame.Capacity() <= tSpareFrame.Capacity() || frame.Capacity() > 4 * static_cast<size_t>(OverlayLimit())) return;
    frame.Clear();
    tSpareFrame = std::move(frame);
}

TTransaction* Innermost() noexcept { return tStack.empty() ? nullptr : tStack.back().get(); }

const TFileIdentity* JournaledIdentity(int handle) noexcept {
    const TFileIdentity* id = IdentityOf(handle);
    return id != nullptr && id->Journaled ? id : nullptr;
}

}  // namespace

std::string JournalPath(std::string_view masterBase) { return ToLinuxPath(masterBase) + ".jnl"; }

bool RecoverJournal(const std::string& journalPath, bool* refused) noexcept {
    TSuspend suspend;
    TJournal j;
    if (refused != nullptr) *refused = false;
    try {
        j.Path = journalPath;
        const std::string_view folder = FolderOf(journalPath);
        j.Folder.assign(folder);
    } catch (...) {
        return false;
    }
    const bool replayed = Recover(j);
    if (refused != nullptr) *refused = j.Refused || j.Cancelled || j.NoSpace;
    return replayed;
}

bool BeginJournalTransaction(std::string_view key, const std::string& journalPath) noexcept {
    if (journalPath.empty()) return true;
    try {
        auto t = std::make_unique<TTransaction>();
        t->Frame = std::move(tSpareFrame);
        t->Pool = tSparePool != nullptr ? std::move(tSparePool) : std::make_unique<std::pmr::unsynchronized_pool_resource>();
        t->Key.assign(key);
        t->Locked = WriterLockOnFileHolds(key) > 0;
        t->Journal.Path = journalPath;
        t->Journal.Folder.assign(FolderOf(journalPath));
        {
            TSuspend suspend;
            if (!Recover(t->Journal)) return false;
        }
        if (t->Locked) ForgetReadersKeptOut(CommitMarkOf(t->Journal));
        tStack.push_back(std::move(t));
        UpdateOpenFlag();
        return true;
    } catch (...) {
        return false;
    }
}

bool EndJournalTransaction(std::string_view key) noexcept {
    for (size_t i = tStack.size(); i-- > 0;) {
        if (tStack[i]->Key != key) continue;
        const bool ok = CommitFrame(*tStack[i]);
        KeepFrameBytes(tStack[i]->Frame);
        if (tStack[i]->Files.empty()) tSparePool = std::move(tStack[i]->Pool);
        tStack.erase(tStack.begin() + static_cast<ptrdiff_t>(i));
        UpdateOpenFlag();
        return ok;
    }
    return true;
}

bool CommitJournalTransaction(std::string_view key) noexcept {
    for (auto& t : tStack)
        if (t->Key == key) return CommitFrame(*t);
    return true;
}

void JournalDropGathered(std::string_view key) noexcept {
    for (auto& t : tStack)
        if (t->Key == key) ClearOverlay(*t);
}

int64_t JournalFramesMade(std::string_view key) noexcept {
    for (auto& t : tStack)
        if (t->Key == key) return t->Made;
    return 0;
}

bool JournalOpenOn(dev_t device, ino_t inode) noexcept {
    (void)device;  // the journal's inode alone: its device is not kept
    for (const auto& t : tStack)
        if (t->Journal.Inode == static_cast<uint64_t>(inode) && t->Journal.Inode != 0) return true;
    return false;
}

bool JournalWrite(int handle, int64_t offset, const void* buffer, int64_t count, int64_t& result) noexcept {
    const TFileIdentity* id = JournaledIdentity(handle);
    if (id == nullptr || Innermost() == nullptr) return false;
    result = count == 0 ? 0 : (AddWrite(handle, *id, offset, count, buffer) ? count : -1);
    return true;
}

bool JournalWriteZeros(int handle, int64_t offset, int64_t count, bool& result) noexcept {
    const TFileIdentity* id = JournaledIdentity(handle);
    if (id == nullptr || Innermost() == nullptr) return false;
    result = count <= 0 || AddWrite(handle, *id, offset, count, nullptr);
    return true;
}

int64_t JournalPatchRead(int handle, int64_t offset, void* buffer, int64_t count, int64_t got) noexcept {
    if (got < 0 || count == 0) return got;
    const TFileIdentity* id = IdentityOf(handle);
    TTransaction* t = nullptr;
    int file = -1;
    if (id == nullptr || !Locate(*id, t, file)) return got;
    const TOverlayFile& f = t->Files[static_cast<size_t>(file)];
    int64_t n = got;
    if (n < count && f.End > offset + n) {
        n = std::min(count, f.End - offset);
        std::memset(static_cast<char*>(buffer) + got, 0, static_cast<size_t>(n - got));
    }
    const int64_t end = offset + n;
    auto it = f.Extents.upper_bound(offset);
    if (it != f.Extents.begin() && std::prev(it)->second.End > offset) --it;
    for (; it != f.Extents.end() && it->first < end; ++it) {
        const int64_t a = std::max(it->first, offset);
        const int64_t b = std::min(it->second.End, end);
        if (a >= b) continue;
        char* out = static_cast<char*>(buffer) + (a - offset);
        if (it->second.Zero) std::memset(out, 0, static_cast<size_t>(b - a));
        else std::memcpy(out, t->Frame.At(it->second.At + static_cast<size_t>(a - it->first)), static_cast<size_t>(b - a));
    }
    return n;
}

int64_t JournalPatchSize(int handle, int64_t size) noexcept {
    if (size < 0) return size;
    const TFileIdentity* id = IdentityOf(handle);
    TTransaction* t = nullptr;
    int file = -1;
    if (id == nullptr || !Locate(*id, t, file)) return size;
    return std::max(size, t->Files[static_cast<size_t>(file)].End);
}

bool JournalTakesSync(int handle) noexcept { return JournaledIdentity(handle) != nullptr; }

bool JournalBeforeDirectChange(bool newGeneration) noexcept {
    bool ok = true;
    for (auto& t : tStack) {
        // A change outside the journal is made only under a lock that still
        // keeps other writers out.
        if (!t->Failed && !WriterLockKept(*t)) t->Failed = true;
        if (!CommitFrame(*t)) ok = false;
        if (!newGeneration) continue;
        TSuspend suspend;
        TJournal& j = t->Journal;
        // The new generation is on disk before the change: a power loss that
        // keeps the change must not find the old header, whose frames would
        // write into the changed file again.
        if (j.Valid && j.Marker.End > static_cast<uint64_t>(kJournalFirstFrame) && OpenJournal(j, false) &&
            (!Checkpoint(j) || (Durability() != TDurability::kNone && !SyncJournalFd(j.Fd))))
            ok = false;
    }
    if (!ok || !newGeneration) return ok;
    // Readers cannot roll a direct change back: it is made in a phase whose
    // words tell nothing, so that every snapshot taken before it is lost.
    for (auto& t : tStack) {
        // Without a journal at the path (gone from it since this process
        // wrote through it), the files it wrote through there are given up:
        // no phase of theirs tells of the change.
        if (t->Journal.Fd >= 0) TakeUpJournalAtPath(t->Journal);
        else GiveUpJournalsAt(t->Journal.Path);
        const TCommitMark mark = t->Journal.Fd >= 0 ? CommitMarkOf(t->Journal) : TCommitMark{};
        if (mark.Base == nullptr || t->DirectChange || t->Reclaiming) continue;
        TOLMA_CHECK(WritingInPlace() ? "write journal 8: a direct change is made outside every phase of frames" : nullptr);
        BeginInPlaceWrites(mark, nullptr, TInPlacePhase{});
        t->DirectChange = true;
    }
    return true;
}

bool JournalBeginReclaim(std::string_view key) noexcept {
    for (auto& t : tStack) {
        if (t->Key != key) continue;
        if (!CommitFrame(*t)) return false;
        TSuspend suspend;
        TJournal& j = t->Journal;
        // The searches present are given their wait, then the new generation
        // goes to disk before the first cut.
        if (j.Valid && OpenJournal(j, false) &&
            (!CheckpointUnlessRead(j, true) || (Durability() != TDurability::kNone && !SyncJournalFd(j.Fd))))
            return false;
        t->Reclaiming = true;
        return true;
    }
    return true;
}

void JournalEndReclaim(std::string_view key) noexcept {
    for (auto& t : tStack)
        if (t->Key == key) t->Reclaiming = false;
}

void JournalAfterDirectChange() noexcept {
    for (auto& t : tStack) {
        if (!t->DirectChange) continue;
        t->DirectChange = false;
        EndInPlaceWrites(CommitMarkOf(t->Journal));
    }
}

void JournalNoteClose(int handle) noexcept {
    for (auto& t : tStack) {
        for (TOverlayFile& f : t->Files) {
            if (f.Fd != handle || f.OwnFd) continue;
            const int copy = ::fcntl(handle, F_DUPFD_CLOEXEC, 0);
            if (copy >= 0) {
                f.Fd = copy;
                f.OwnFd = true;
            }
        }
    }
}

const char* CheckOverlayExtent(int64_t previousEnd, int64_t start, int64_t end, size_t at, bool zero,
                               size_t frameBytes) noexcept {
    if (start < 0 || end <= start) return "write journal 2: an extent is not empty and lies at or after offset 0";
    if (start < previousEnd) return "write journal 2: the extents of a file ascend and do not overlap";
    if (!zero && (at > frameBytes || static_cast<uint64_t>(end - start) > frameBytes - at))
        return "write journal 3: a data extent's bytes lie in the frame";
    return nullptr;
}

const char* CheckFrameInPlace(const TCommitMark& mark, const TInPlacePhase& frame) noexcept {
    if (mark.Base == nullptr) return nullptr;
    const TInPlacePhase words = PublishedPhaseOf(mark);
    if (words.Salt != frame.Salt || words.Start != frame.Start || words.End != frame.End)
        return "write journal 5: the phase in place names the commit's frame";
    if (PublishedAppliedEnd(mark, frame.Salt) != frame.Start)
        return "write journal 5: readers take the frames before the commit's as applied";
    return nullptr;
}

const char* CheckFrameApplied(const TCommitMark& mark, uint64_t salt, uint64_t markerEnd) noexcept {
    if (mark.Base == nullptr) return nullptr;
    if (PublishedAppliedEnd(mark, salt) != markerEnd)
        return "write journal 6: the end published as applied is the marker's";
    return nullptr;
}

}  // namespace tolma
