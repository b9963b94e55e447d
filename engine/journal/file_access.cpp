// File access wrappers over the I/O seam.
#include "engine/journal/file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/journal/commit_sequence.h"
#include "engine/foundation/file_lookup.h"
#include "engine/journal/file_mapping.h"
#include "engine/journal/journal_snapshot.h"
#include "engine/journal/journal_unapplied.h"
#include "engine/journal/write_journal.h"

namespace tolma {
namespace {

// Descriptors that wrote since their last sync. A descriptor belongs to one
// context, and a context to one thread at a time, so relaxed flags suffice;
// descriptors beyond the table are always synced.
constexpr int kTrackedHandles = 65536;
std::atomic<uint8_t> gUnsynced[kTrackedHandles];

void NoteWritten(int handle) noexcept {
    if (handle >= 0 && handle < kTrackedHandles) gUnsynced[handle].store(1, std::memory_order_relaxed);
}
void NoteSynced(int handle) noexcept {
    if (handle >= 0 && handle < kTrackedHandles) gUnsynced[handle].store(0, std::memory_order_relaxed);
}
bool Pending(int handle) noexcept {
    return handle >= kTrackedHandles || gUnsynced[handle].load(std::memory_order_relaxed) != 0;
}

// Opens name as PlainFileOpen does and notes the descriptor's identity
// (journaled: its writes belong to the writer's journal).
int OpenFound(const char* name, int flags, mode_t mode, bool journaled) noexcept {
    try {
        std::string opened;
        const int fd = PlainFileOpen(name, flags, mode, &opened);
        if (fd >= 0) NoteIdentity(fd, opened, journaled);
        return fd;
    } catch (...) {
        return -1;
    }
}

int64_t ReadFile(int handle, int64_t offset, void* buffer, int64_t count) noexcept;
int64_t SizeAtSnapshot(int handle, int64_t size) noexcept;

// True when the file named (as DbFileOpen finds it) exists.
bool Exists(const char* name) noexcept {
    if (name == nullptr || *name == '\0') return false;
    try {
        const std::string path = ToLinuxPath(name);
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) return true;
        std::string found;
        return FindFile(path, found);
    } catch (...) {
        return true;
    }
}

}  // namespace

int DbFileOpen(const char* name, int32_t mode) noexcept {
    int flags;
    switch (mode & 3) {
        case kOpenRead: flags = O_RDONLY; break;
        case kOpenWrite: flags = O_WRONLY; break;
        case kOpenReadWrite: flags = O_RDWR; break;
        default: return -1;
    }
    const int fd = OpenFound(name, flags, 0, (mode & 3) != kOpenRead);
    AllowMapping(fd, flags == O_RDWR);
    return fd;
}

int DbFileCreate(const char* name) noexcept {
    // Inside a transaction a file emptied starts a new generation of the
    // journal: no frame written for the file it was reaches it. (A database
    // made again starts one for its files that do not exist too.)
    const bool journaled = tJournalOpen;
    const bool existed = journaled && Exists(name);
    if (journaled && !JournalBeforeDirectChange(existed)) return -1;
    // Emptying an existing file is a truncation that readers elsewhere must notice.
    NoteTruncation();
    int fd = OpenFound(name, O_RDWR | O_CREAT | O_TRUNC, 0666, false);
    NoteTruncation();
    if (journaled) JournalAfterDirectChange();
    // A file made inside a transaction is in its folder on disk before a
    // commit that writes it can be acknowledged; a file emptied there is
    // synced right after, as a cut is (the journal does not hold it, and its
    // new generation's frames must not land on the old bytes).
    if (fd >= 0 && journaled) {
        bool kept;
        if (existed) {
            kept = Durability() == TDurability::kNone;
            while (!kept && !(kept = gFileOps->FDataSync(fd) == 0) && errno == EINTR) {
            }
        } else {
            const TFileIdentity* id = IdentityOf(fd);
            kept = id != nullptr && DbSyncFolderOf(id->Path);
        }
        if (!kept) {
            DbFileClose(fd);
            fd = -1;
        }
    }
    AllowMapping(fd);
    return fd;
}

int64_t DbFileSize(int handle) noexcept {
    if (handle < 0) return -1;
    struct stat st;
    if (gFileOps->FStat(handle, &st) != 0) return -1;
    if (tJournalOpen) return JournalPatchSize(handle, static_cast<int64_t>(st.st_size));
    const int64_t size = SizeAtSnapshot(handle, static_cast<int64_t>(st.st_size));
    if (AnyUnappliedFrames()) return PatchUnappliedSize(handle, size);
    return size;
}

void DbFileClose(int handle) noexcept {
    if (handle < 0) return;
    if (tJournalOpen) JournalNoteClose(handle);
    NoteSynced(handle);
    ForgetMapping(handle);
    ForgetIdentity(handle);
    gFileOps->Close(handle);
}

int64_t DbFileRead(int handle, int64_t offset, void* buffer, int64_t count) noexcept {
    if (handle < 0 || offset < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
    if (tJournalOpen) return JournalPatchRead(handle, offset, buffer, count, ReadFile(handle, offset, buffer, count));
    // Commits that a full disk kept out of the files are read from their journal.
    if (AnyUnappliedFrames()) return PatchUnappliedRead(handle, offset, buffer, count, ReadFile(handle, offset, buffer, count));
    return ReadFile(handle, offset, buffer, count);
}

namespace {

// The bytes as the file holds them now: from the mapping, else with pread.
int64_t ReadNow(int handle, int64_t offset, void* buffer, int64_t count) noexcept {
    if (gFileOps == &SystemFileOps()) {
        const int64_t got = MappedRead(handle, offset, buffer, count);
        if (got != kNotMapped) return got;
    }
    return PlainFileRead(handle, offset, buffer, count);
}

// The snapshot this thread holds of the descriptor's database, to be read
// through commits: the one of commits; when the thread holds one through
// another file of the same journal path (or the descriptor found none there:
// the journal was given up, renamed, removed or replaced since one of them
// looked for it), the descriptor looks for its journal at the path again,
// and the snapshot is lost unless it is the one found there. Null when the
// thread holds none.
TSnapshot* HeldFor(int handle, const TCommitView*& commits) noexcept {
    if (TSnapshot* held = HeldSnapshot(commits); held != nullptr) return held;
    TSnapshot* beside = HeldSnapshotBeside(JournalKeyOf(handle), commits);
    if (beside == nullptr || beside->Lost) return beside;
    commits = LookForJournalAgain(handle);
    if (commits != beside->View) beside->Lost = true;
    return beside;
}

// True when the descriptor reads through another file of its journal's path
// than commits since the shared counter stood at counterSeen: a journal made
// or taken up by a writer that gave up none this process watches, whose first
// commit in place may lie under a copy made through commits.
bool JournalChangedSince(int handle, const TCommitView* commits, uint64_t counterSeen) noexcept {
    return CounterMovedSince(counterSeen) && CommitViewOf(handle) != commits;
}

// A read at a snapshot of the database's journal (journal_snapshot.h): the
// thread's when it holds one for the journal (-1 when it is lost), else one
// taken for the call, taken again when lost (through the journal looked for
// again). A thread writing in place reads the files as they are.
constexpr int kCallSnapshots = 4;
int64_t ReadFile(int handle, int64_t offset, void* buffer, int64_t count) noexcept {
    uint64_t counterSeen = 0;
    const TCommitView* commits = CommitViewOf(handle, counterSeen);
    TSnapshot* held = count > 0 ? HeldFor(handle, commits) : nullptr;
    if (commits == nullptr) {
        if (held != nullptr) return -1;  // the journal it holds is gone from the path
        // No journal when looked for: a journal made since (the counter
        // moved; without a counter, one is at the path now) may have a
        // commit in place under the read: read again through it. Within a
        // lookout its holder looks after its reads.
        const int64_t got = ReadNow(handle, offset, buffer, count);
        if (count == 0) return got;
        const bool moved = CounterMovedSince(counterSeen);
        if (!moved && (SharedCounterMapped() || JournalLookedOutFor(handle))) return got;
        commits = CommitViewNow(handle, counterSeen);
        if (commits == nullptr) return moved ? ReadNow(handle, offset, buffer, count) : got;
    }
    const TFileIdentity* id = IdentityOf(handle);
    if (id == nullptr || count == 0 || WritingInPlace() || (tJournalOpen && JournalOpenOn(commits->Device, commits->Inode)))
        return ReadNow(handle, offset, buffer, count);
    if (held != nullptr) {
        if (held->Lost) return -1;
        const int64_t got =
            SettleSnapshotRead(*held, id->Device, id->Inode, offset, buffer, count, ReadNow(handle, offset, buffer, count));
        if (JournalChangedSince(handle, commits, counterSeen)) held->Lost = true;
        return held->Lost ? -1 : got;
    }
    TSnapshot snapshot;
    for (int attempt = 0; attempt < kCallSnapshots; ++attempt) {
        TakeSnapshot(*commits, snapshot);
        const int64_t got = SettleSnapshotRead(snapshot, id->Device, id->Inode, offset, buffer, count,
                                               ReadNow(handle, offset, buffer, count));
        if (!snapshot.Lost && !JournalChangedSince(handle, commits, counterSeen)) return got;
        // Lost, or read through a file no longer the journal: again through
        // the journal as it is looked for now.
        commits = CommitViewOf(handle, counterSeen);
        if (commits == nullptr || (tJournalOpen && JournalOpenOn(commits->Device, commits->Inode)))
            return ReadNow(handle, offset, buffer, count);
    }
    return -1;
}

// The file's size at the thread's snapshot, or at the state now.
int64_t SizeAtSnapshot(int handle, int64_t size) noexcept {
    const TCommitView* commits = CommitViewOf(handle);
    TSnapshot* held = HeldFor(handle, commits);
    if (commits == nullptr) return held != nullptr ? -1 : size;
    const TFileIdentity* id = IdentityOf(handle);
    if (id == nullptr || WritingInPlace() || (tJournalOpen && JournalOpenOn(commits->Device, commits->Inode)))
        return size;
    if (held != nullptr) return held->Lost ? -1 : SettleSnapshotSize(*held, id->Device, id->Inode, size);
    // Outside a snapshot: the size now, which frames that a full disk kept
    // out of the file may make longer.
    TSnapshot now;
    TakeSnapshot(*commits, now);
    if (now.Unapplied == 0) return size;
    const int64_t laid = SettleSnapshotSize(now, id->Device, id->Inode, size);
    return laid >= 0 ? laid : size;
}

}  // namespace

namespace {

// What a visit at the snapshot reads: its view, salt and sequence.
void NoteReadState(TReadState* state, const TSnapshot& snapshot) noexcept {
    if (state != nullptr) *state = snapshot.Lost ? TReadState{} : TReadState{snapshot.View, snapshot.Salt, snapshot.Sequence};
}

}  // namespace

int DbFileVisit(int handle, int64_t offset, int64_t count, TMappedVisit visit, void* arg, TReadState* state) noexcept {
    if (state != nullptr) *state = TReadState{};
    if (handle < 0 || offset < 0 || count <= 0 || tJournalOpen || gFileOps != &SystemFileOps() || AnyUnappliedFrames())
        return 0;
    uint64_t counterSeen = 0;
    const TCommitView* commits = CommitViewOf(handle, counterSeen);
    if (commits == nullptr) {
        // As ReadFile: a journal made since may have had a commit in place
        // (a visit needs the mapping, which needs the counter).
        return MappedVisit(handle, offset, count, visit, arg) && !CounterMovedSince(counterSeen) ? 1 : 0;
    }
    const TFileIdentity* id = IdentityOf(handle);
    if (id == nullptr || WritingInPlace()) return MappedVisit(handle, offset, count, visit, arg) ? 1 : 0;
    if (TSnapshot* held = HeldSnapshot(commits); held != nullptr) {
        if (held->Lost) return -1;
        NoteReadState(state, *held);
        if (!MappedVisit(handle, offset, count, visit, arg)) return 0;
        return SettleSnapshotVisit(*held, id->Device, id->Inode, offset, count);
    }
    TSnapshot snapshot;
    for (int attempt = 0; attempt < kCallSnapshots; ++attempt) {
        TakeSnapshot(*commits, snapshot);
        NoteReadState(state, snapshot);
        if (!MappedVisit(handle, offset, count, visit, arg)) return 0;
        const int settled = SettleSnapshotVisit(snapshot, id->Device, id->Inode, offset, count);
        if (settled >= 0) return settled;
    }
    return -1;
}

TReadState DbFileStateNow(int handle) noexcept {
    TReadState state;
    if (handle < 0 || tJournalOpen || gFileOps != &SystemFileOps() || AnyUnappliedFrames()) return state;
    const TCommitView* commits = CommitViewOf(handle);
    const TFileIdentity* id = IdentityOf(handle);
    if (commits == nullptr || id == nullptr || WritingInPlace()) return state;
    if (TSnapshot* held = HeldSnapshot(commits); held != nullptr) {
        NoteReadState(&state, *held);
        return state;
    }
    TSnapshot snapshot;
    TakeSnapshot(*commits, snapshot);
    NoteReadState(&state, snapshot);
    return state;
}

int64_t DbFileWrite(int handle, int64_t offset, const void* buffer, int64_t count) noexcept {
    if (buffer == nullptr) return 0;
    if (handle < 0 || offset < 0 || count < 0) return -1;
    if (tJournalOpen) {
        int64_t result;
        if (JournalWrite(handle, offset, buffer, count, result)) return result;
    }
    NoteWritten(handle);
    const int64_t done = PlainFileWrite(handle, offset, buffer, count);
    if (done > 0) NoteWrittenUpTo(handle, offset + done);
    return done;
}

namespace {

// Writes the parts at offset with pwritev, IOV_MAX of them a call, going on
// after a short write; false on an error or a write that makes no progress.
bool WritePartsDirect(int handle, int64_t offset, const struct iovec* parts, int count) noexcept {
    struct iovec window[IOV_MAX];
    while (count > 0) {
        const int n = count < IOV_MAX ? count : IOV_MAX;
        std::memcpy(window, parts, static_cast<size_t>(n) * sizeof(struct iovec));
        int first = 0;
        while (first < n) {
            const ssize_t done = ::pwritev(handle, window + first, n - first, static_cast<off_t>(offset));
            if (done < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (done == 0) return false;
            offset += done;
            // Past the parts written whole, into the one written in part.
            size_t left = static_cast<size_t>(done);
            while (first < n && left >= window[first].iov_len) left -= window[first++].iov_len;
            if (first < n) {
                window[first].iov_base = static_cast<char*>(window[first].iov_base) + left;
                window[first].iov_len -= left;
            }
        }
        parts += n;
        count -= n;
    }
    return true;
}

}  // namespace

bool DbFileWriteParts(int handle, int64_t offset, const struct iovec* parts, int count) noexcept {
    if (handle < 0 || offset < 0 || count < 0 || (parts == nullptr && count > 0)) return false;
    int64_t total = 0;
    for (int i = 0; i < count; ++i) total += static_cast<int64_t>(parts[i].iov_len);
    if (total == 0) return true;
    if (tJournalOpen || gFileOps->PWrite != SystemFileOps().PWrite) {
        // The overlay, or a test's table: the parts as one write of their bytes.
        if (tJournalOpen && count == 1) return DbFileWrite(handle, offset, parts[0].iov_base, total) == total;
        try {
            std::string gathered;
            gathered.reserve(static_cast<size_t>(total));
            for (int i = 0; i < count; ++i) gathered.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
            return DbFileWrite(handle, offset, gathered.data(), total) == total;
        } catch (...) {
            return false;
        }
    }
    NoteWritten(handle);
    if (!WritePartsDirect(handle, offset, parts, count)) return false;
    NoteWrittenUpTo(handle, offset + total);
    return true;
}

bool DbFileWriteInPlace(int handle, int64_t offset, const struct iovec* parts, int count, bool& mapped) noexcept {
    mapped = false;
    if (!tJournalOpen && gFileOps == &SystemFileOps() && MappedWrite(handle, offset, parts, count)) {
        NoteWritten(handle);
        mapped = true;
        return true;
    }
    return DbFileWriteParts(handle, offset, parts, count);
}

bool DbFileNoteModified(int handle) noexcept {
    if (handle < 0) return false;
    int rc;
    while ((rc = ::futimens(handle, nullptr)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

bool DbFileWriteZeros(int handle, int64_t offset, int64_t count) noexcept {
    static constexpr uint8_t kZeros[65536] = {};
    if (tJournalOpen && handle >= 0 && offset >= 0 && count >= 0) {
        bool result;
        if (JournalWriteZeros(handle, offset, count, result)) return result;
    }
    while (count > 0) {
        const int64_t n = count < static_cast<int64_t>(sizeof kZeros) ? count : static_cast<int64_t>(sizeof kZeros);
        if (DbFileWrite(handle, offset, kZeros, n) != n) return false;
        offset += n;
        count -= n;
    }
    return true;
}

bool DbFileSync(int handle) noexcept {
    if (handle < 0 || !Pending(handle)) return true;  // a closed handle has nothing pending
    if (tJournalOpen && JournalTakesSync(handle)) return true;  // the commit's journal sync covers it
    while (gFileOps->FDataSync(handle) != 0) {
        if (errno != EINTR) return false;
    }
    NoteSynced(handle);
    return true;
}

bool DbSyncFolderOf(std::string_view path) noexcept {
    if (Durability() == TDurability::kNone) return true;
    try {
        const std::string_view folder = FolderOf(path);
        const std::string name = folder.empty() ? std::string(".") : std::string(folder);
        int fd;
        while ((fd = gFileOps->Open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0)) < 0 && errno == EINTR) {
        }
        if (fd < 0) return false;
        bool synced;
        while (!(synced = gFileOps->FDataSync(fd) == 0) && errno == EINTR) {
        }
        gFileOps->Close(fd);
        return synced;
    } catch (...) {
        return false;
    }
}

bool SyncBeforeLink(int handle) noexcept { return Durability() == TDurability::kNone || DbFileSync(handle); }

bool SyncAcknowledged(int handle) noexcept { return Durability() != TDurability::kFull || DbFileSync(handle); }

bool DbFileTruncate(int handle, int64_t size) noexcept {
    if (handle < 0 || size < 0) return false;
    const bool journaled = tJournalOpen;
    if (journaled && !JournalBeforeDirectChange(true)) return false;
    NoteWritten(handle);
    NoteTruncation();  // before the cut, so that a copy overlapping it sees the counter move
    bool cut;
    while (!(cut = gFileOps->FTruncate(handle, static_cast<off_t>(size)) == 0) && errno == EINTR) {
    }
    NoteTruncation();  // and after, so that a size asked in between is asked again
    if (journaled) JournalAfterDirectChange();
    // Inside a transaction the caller's sync of this file is the journal's to
    // make, and the journal does not hold a cut: it is synced here.
    if (cut && journaled && Durability() != TDurability::kNone) {
        while (!(cut = gFileOps->FDataSync(handle) == 0) && errno == EINTR) {
        }
    }
    return cut;
}

bool DbFileExists(const char* name) noexcept { return Exists(name); }

bool DbFileMakeIfMissing(const char* name, bool* made) noexcept {
    if (made != nullptr) *made = false;
    if (name == nullptr || *name == '\0') return false;
    if (Exists(name)) return true;
    try {
        const std::string path = ToLinuxPath(name);
        int fd;
        while ((fd = gFileOps->Open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
        }
        if (fd < 0) return errno == EEXIST;  // made meanwhile by another
        gFileOps->Close(fd);
        if (made != nullptr) *made = true;
        return true;
    } catch (...) {
        return false;
    }
}

bool DbFileRemove(const char* name) noexcept {
    if (name == nullptr || *name == '\0') return false;
    const bool journaled = tJournalOpen;
    if (journaled && !JournalBeforeDirectChange(Exists(name))) return false;
    bool removed = false;
    bool unlinked = false;
    try {
        const std::string path = ToLinuxPath(name);
        if (gFileOps->Unlink(path.c_str()) == 0) {
            removed = unlinked = true;
        } else if (errno == ENOENT) {
            std::string found;
            unlinked = FindFile(path, found) && gFileOps->Unlink(found.c_str()) == 0;
            removed = unlinked || found.empty() || errno == ENOENT;
        }
    } catch (...) {
    }
    // Readers that hold the file open look again (a part of a ten-part
    // inverted file removed by an emptying).
    if (unlinked) NoteTruncation();
    if (journaled) JournalAfterDirectChange();
    return removed;
}

}  // namespace tolma
