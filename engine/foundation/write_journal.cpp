// The writer's overlay, the commit of a frame and the replay of the journal.
#include "engine/foundation/write_journal.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/foundation/file_access.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/file_mapping.h"
#include "engine/foundation/journal_codec.h"

namespace tolma {

thread_local bool tJournalOpen = false;

namespace {

constexpr int64_t kDefaultOverlayBytes = int64_t{32} << 20;
constexpr int64_t kDefaultCheckpointBytes = int64_t{8} << 20;
std::atomic<int64_t> gOverlayBytes{kDefaultOverlayBytes};
std::atomic<int64_t> gCheckpointBytes{kDefaultCheckpointBytes};

// ---- Boot identity and salts ----------------------------------------------------

struct TBootId {
    uint8_t Bytes[kJournalBootIdSize] = {};
};

TBootId ReadBootId() noexcept {
    TBootId id;
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return id;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    size_t digits = 0;
    for (ssize_t i = 0; i < n && digits < 2 * kJournalBootIdSize; ++i) {
        const char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (v < 0) continue;
        id.Bytes[digits / 2] = static_cast<uint8_t>(id.Bytes[digits / 2] | (digits % 2 == 0 ? v << 4 : v));
        ++digits;
    }
    return id;
}

std::mutex gBootMutex;
TBootId gBoot = ReadBootId();

TBootId CurrentBoot() noexcept {
    std::lock_guard<std::mutex> lock(gBootMutex);
    return gBoot;
}

uint64_t NewSalt() noexcept {
    uint64_t salt = 0;
    if (::getrandom(&salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt)) {
        salt = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::getpid()) << 40);
    }
    return salt == 0 ? 1 : salt;
}

// ---- Journal files -----------------------------------------------------------------

// A journal as this thread knows it while it holds the lock.
struct TJournal {
    std::string Path;
    std::string Folder;  // with the trailing "/"
    int Fd = -1;
    int64_t Size = -1;   // the file's length when opened (extended by commits)
    bool Valid = false;  // header and marker read (or written)
    bool Broken = false; // a frame could not be applied: nothing more is committed
    uint64_t Salt = 0;
    TJournalMarker Marker;
};

// Journal descriptors this thread keeps open between holds (a few).
struct TKeptJournal {
    std::string Path;
    int Fd;
};
// Closed when the thread ends: a program that starts a thread per task must
// not run out of descriptors.
struct TKeptJournals : std::vector<TKeptJournal> {
    ~TKeptJournals() {
        for (const TKeptJournal& kept : *this) ::close(kept.Fd);
    }
};
thread_local TKeptJournals tKept;
constexpr size_t kMaxKeptJournals = 8;

void CloseRaw(int fd) noexcept { DbFileClose(fd); }

int OpenRaw(const std::string& path, int flags) noexcept {
    int fd;
    while ((fd = gFileOps->Open(path.c_str(), flags | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
    }
    return fd;
}

// The kept descriptor of path, still naming a file (size set to its length);
// -1 when none.
int KeptJournal(const std::string& path, int64_t& size) noexcept {
    for (size_t i = 0; i < tKept.size(); ++i) {
        if (tKept[i].Path != path) continue;
        struct stat st;
        if (gFileOps->FStat(tKept[i].Fd, &st) == 0 && st.st_nlink > 0) {
            size = st.st_size;
            return tKept[i].Fd;
        }
        CloseRaw(tKept[i].Fd);
        tKept.erase(tKept.begin() + static_cast<ptrdiff_t>(i));
        return -1;
    }
    return -1;
}

void KeepJournal(const std::string& path, int fd) {
    if (tKept.size() >= kMaxKeptJournals) {
        CloseRaw(tKept.front().Fd);
        tKept.erase(tKept.begin());
    }
    tKept.push_back({path, fd});
}

// Opens the journal (creating it when create); false when it does not exist
// (and create is false) or cannot be opened.
bool OpenJournal(TJournal& j, bool create) noexcept {
    if (j.Fd >= 0) return true;
    try {
        j.Fd = KeptJournal(j.Path, j.Size);
        if (j.Fd >= 0) return true;
        j.Fd = OpenRaw(j.Path, O_RDWR | (create ? O_CREAT : 0));
        if (j.Fd < 0) return false;
        KeepJournal(j.Path, j.Fd);
        // Reads of the header, marker and frames come from a mapping: a take
        // that finds nothing to replay makes no system call for them.
        AllowMapping(j.Fd);
        j.Size = DbFileSize(j.Fd);
        return true;
    } catch (...) {
        return false;
    }
}

bool ReadExact(int fd, int64_t offset, void* buffer, int64_t count) noexcept {
    return DbFileRead(fd, offset, buffer, count) == count;
}

bool WriteMarker(TJournal& j) noexcept {
    uint8_t bytes[kJournalMarkerSize];
    EncodeJournalMarker(j.Marker, bytes);
    return DbFileWrite(j.Fd, kJournalMarkerOffset, bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes);
}

// A new generation: a new salt in the header, nothing applied.
bool StartGeneration(TJournal& j) noexcept {
    j.Salt = NewSalt();
    uint8_t header[kJournalHeaderSize];
    EncodeJournalHeader(TJournalHeader{j.Salt}, header);
    if (DbFileWrite(j.Fd, kJournalHeaderOffset, header, sizeof header) != static_cast<int64_t>(sizeof header))
        return false;
    j.Marker = TJournalMarker{};
    j.Marker.Salt = j.Salt;
    const TBootId boot = CurrentBoot();
    std::memcpy(j.Marker.BootId, boot.Bytes, kJournalBootIdSize);
    j.Valid = WriteMarker(j);
    return j.Valid;
}

// Reads the frame at `at` whole when it is the next one of the generation.
bool ReadFrame(const TJournal& j, uint64_t at, uint64_t sequence, std::vector<uint8_t>& frame,
               TJournalFrameReader& reader) {
    uint8_t head[kJournalFrameHeaderSize];
    if (!ReadExact(j.Fd, static_cast<int64_t>(at), head, sizeof head)) return false;
    TJournalFrameHeader h;
    if (!DecodeJournalFrameHeader(head, sizeof head, h) || h.Salt != j.Salt || h.Sequence != sequence) return false;
    if (h.Length > (uint64_t{1} << 40)) return false;
    frame.resize(static_cast<size_t>(h.Length));
    if (!ReadExact(j.Fd, static_cast<int64_t>(at), frame.data(), static_cast<int64_t>(h.Length))) return false;
    return reader.Open(frame.data(), frame.size(), j.Salt, sequence);
}

std::string StoredPathTarget(const TJournal& j, const std::string& stored) {
    return !stored.empty() && stored[0] == '/' ? stored : j.Folder + stored;
}

// Applies one checked frame to the files it names. A file that no longer
// exists is skipped (nothing of it is left to mend).
bool ApplyFrame(const TJournal& j, TJournalFrameReader& reader) {
    std::vector<std::string> paths;
    if (!reader.Files(paths)) return false;
    std::vector<int> fds(paths.size(), -1);
    bool ok = true;
    TJournalEntry e;
    while (reader.Next(e)) {
        int& fd = fds[e.File];
        if (fd == -1) {
            fd = OpenRaw(StoredPathTarget(j, paths[e.File]), O_RDWR);
            if (fd < 0) {
                if (errno != ENOENT) ok = false;
                fd = -2;
            }
        }
        if (fd < 0) continue;
        if (e.Kind == kJournalData) {
            ok = DbFileWrite(fd, static_cast<int64_t>(e.Offset), e.Data, static_cast<int64_t>(e.Length)) ==
                     static_cast<int64_t>(e.Length) && ok;
        } else {
            ok = DbFileWriteZeros(fd, static_cast<int64_t>(e.Offset), static_cast<int64_t>(e.Length)) && ok;
        }
    }
    for (int fd : fds)
        if (fd >= 0) CloseRaw(fd);
    return ok;
}

// Reads the header and marker, and replays the frames not yet applied.
bool Recover(TJournal& j) noexcept {
    try {
        j.Valid = false;
        if (!OpenJournal(j, false)) return true;  // no journal: nothing to do
        uint8_t head[kJournalFirstFrame];
        if (DbFileRead(j.Fd, 0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return true;  // empty
        TJournalHeader header;
        if (!DecodeJournalHeader(head, kJournalHeaderSize, header)) return true;  // never began: nothing in it
        j.Salt = header.Salt;
        TJournalMarker marker;
        if (!DecodeJournalMarker(head + kJournalMarkerOffset, kJournalMarkerSize, marker) || marker.Salt != j.Salt) {
            marker = TJournalMarker{};
            marker.Salt = j.Salt;
        }
        const TBootId boot = CurrentBoot();
        const bool rebooted = std::memcmp(marker.BootId, boot.Bytes, kJournalBootIdSize) != 0;
        uint64_t at = rebooted ? static_cast<uint64_t>(kJournalFirstFrame) : marker.End;
        uint64_t sequence = rebooted ? 0 : marker.AppliedSequence;
        std::vector<uint8_t> frame;
        TJournalFrameReader reader;
        bool ok = true;
        while (ReadFrame(j, at, sequence + 1, frame, reader)) {
            if (!ApplyFrame(j, reader)) {
                ok = false;
                break;
            }
            at += frame.size();
            ++sequence;
        }
        j.Marker = marker;
        j.Valid = true;
        if (!ok) return false;  // the marker stays: the next hold tries again
        if (rebooted || at != marker.End) {
            j.Marker.AppliedSequence = sequence;
            j.Marker.End = at;
            std::memcpy(j.Marker.BootId, boot.Bytes, kJournalBootIdSize);
            return WriteMarker(j);
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Makes the journal at least `end` bytes long by writing zeros, ahead of the
// frames that will overwrite them: a commit then changes no file length or
// block allocation, so its sync writes data only. The journal grows by
// doubling from 1 MiB up to the checkpoint size (beyond it, only as far as a
// frame needs). Zeros never read as a frame (no magic); the bytes of an
// earlier generation fail the salt check. A failure (a full disk) leaves the
// frame to extend the file itself.
void ReserveJournal(TJournal& j, uint64_t end) noexcept {
    constexpr int64_t kStep = int64_t{64} << 10;
    if (j.Size < 0) j.Size = DbFileSize(j.Fd);
    if (j.Size < 0 || static_cast<uint64_t>(j.Size) >= end) return;
    // Zeros only where frames go: the header and marker (written after the
    // length was read, when the generation began) stay.
    const int64_t have = std::max(j.Size, kJournalFirstFrame);
    const int64_t grown = std::min(std::max(2 * have, int64_t{1} << 20), gCheckpointBytes.load(std::memory_order_relaxed));
    int64_t target = std::max(static_cast<int64_t>(end), grown);
    target = (target + kStep - 1) / kStep * kStep;
    j.Size = DbFileWriteZeros(j.Fd, have, target - have) ? target : -1;
}

bool SyncJournalFd(int fd) noexcept {
    while (gFileOps->FDataSync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// A new generation after the files named by the frames of this one are
// synced (at ordered and full), so no frame of it is needed any more.
bool Checkpoint(TJournal& j) noexcept {
    try {
        if (Durability() != TDurability::kNone) {
            std::set<std::string> paths;
            std::vector<uint8_t> frame;
            std::vector<std::string> named;
            TJournalFrameReader reader;
            uint64_t at = kJournalFirstFrame;
            for (uint64_t sequence = 1; at < j.Marker.End && ReadFrame(j, at, sequence, frame, reader); ++sequence) {
                if (reader.Files(named)) paths.insert(named.begin(), named.end());
                at += frame.size();
            }
            for (const std::string& stored : paths) {
                const int fd = OpenRaw(StoredPathTarget(j, stored), O_RDONLY);
                if (fd < 0) continue;
                const bool synced = SyncJournalFd(fd);
                CloseRaw(fd);
                if (!synced) return false;
            }
        }
        return StartGeneration(j);
    } catch (...) {
        return false;
    }
}

// ---- The overlay ---------------------------------------------------------------------

struct TExtent {
    int64_t End;
    size_t At;  // frame offset of the byte at the extent's start (data extents)
    bool Zero;
};

struct TOverlayFile {
    dev_t Device;
    ino_t Inode;
    std::string Stored;  // the path as the frame names it
    int Fd;              // the descriptor that wrote first (or a copy of it)
    bool OwnFd;
    std::map<int64_t, TExtent> Extents;
    int64_t End = 0;
};

struct TTransaction {
    std::string Key;
    TJournal Journal;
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

std::string StoredPath(const TJournal& j, const std::string& path) {
    if (path.size() > j.Folder.size() && path.compare(0, j.Folder.size(), j.Folder) == 0 &&
        path.find('/', j.Folder.size()) == std::string::npos) {
        return path.substr(j.Folder.size());
    }
    return path;
}

bool CommitFrame(TTransaction& t) noexcept;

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
            t->Files.push_back(TOverlayFile{id.Device, id.Inode, StoredPath(t->Journal, id.Path), handle, false, {}, 0});
            file = static_cast<int>(t->Files.size() - 1);
        }
        TOverlayFile& f = t->Files[static_cast<size_t>(file)];
        const bool zero = data == nullptr;
        if (!zero && !t->LastZero && t->LastFile == file && offset >= t->LastOffset &&
            offset + count <= t->LastOffset + t->LastLength) {
            std::memcpy(t->Frame.At(t->LastAt + static_cast<size_t>(offset - t->LastOffset)), data, static_cast<size_t>(count));
            return true;
        }
        const size_t at = t->Frame.AddEntry(zero ? kJournalZeros : kJournalData, static_cast<uint16_t>(file),
                                            static_cast<uint64_t>(offset), static_cast<uint64_t>(count), data);
        PlaceExtent(f, offset, offset + count, at, zero);
        t->LastFile = file;
        t->LastOffset = offset;
        t->LastLength = count;
        t->LastAt = at;
        t->LastZero = zero;
        if (static_cast<int64_t>(t->Frame.Size()) >= gOverlayBytes.load(std::memory_order_relaxed))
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

// Commits the overlay of t: one frame appended to the journal (synced at
// ordered and full), the writes in place in their order, the marker.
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
        if (!j.Broken && OpenJournal(j, true) && (j.Valid || StartGeneration(j)) &&
            (j.Marker.End < static_cast<uint64_t>(gCheckpointBytes.load(std::memory_order_relaxed)) || Checkpoint(j))) {
            std::vector<std::string> paths;
            paths.reserve(t.Files.size());
            for (const TOverlayFile& f : t.Files) paths.push_back(f.Stored);
            const uint64_t sequence = j.Marker.AppliedSequence + 1;
            const std::string_view frame = t.Frame.Finish(j.Salt, sequence, paths);
            const auto size = static_cast<int64_t>(frame.size());
            ReserveJournal(j, j.Marker.End + frame.size());
            const bool written = DbFileWrite(j.Fd, static_cast<int64_t>(j.Marker.End), frame.data(), size) == size;
            if (written && Durability() != TDurability::kNone && !SyncJournalFd(j.Fd)) {
                // The commit fails: the frame, whole in the cache, must not be
                // replayed by the next hold as if it had been acknowledged.
                static constexpr uint8_t kNoMagic[4] = {};
                DbFileWrite(j.Fd, static_cast<int64_t>(j.Marker.End), kNoMagic, sizeof kNoMagic);
            } else if (written) {
                // The commit is whole from here: what fails below the next hold replays.
                ok = true;
                ++t.Made;
                TJournalFrameReader reader;
                bool applied = reader.Open(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), j.Salt, sequence);
                TJournalEntry e;
                while (applied && reader.Next(e)) {
                    const int fd = t.Files[e.File].Fd;
                    applied = e.Kind == kJournalData
                                  ? DbFileWrite(fd, static_cast<int64_t>(e.Offset), e.Data, static_cast<int64_t>(e.Length)) ==
                                        static_cast<int64_t>(e.Length)
                                  : DbFileWriteZeros(fd, static_cast<int64_t>(e.Offset), static_cast<int64_t>(e.Length));
                }
                if (applied) {
                    j.Marker.AppliedSequence = sequence;
                    j.Marker.End += frame.size();
                    const TBootId boot = CurrentBoot();
                    std::memcpy(j.Marker.BootId, boot.Bytes, kJournalBootIdSize);
                    WriteMarker(j);
                } else if (!Recover(j)) {
                    j.Broken = true;  // the frame stays for the next hold to replay
                }
            }
        }
    } catch (...) {
    }
    ClearOverlay(t);
    if (!ok) t.Failed = true;
    return ok;
}

TTransaction* Innermost() noexcept { return tStack.empty() ? nullptr : tStack.back().get(); }

const TFileIdentity* JournaledIdentity(int handle) noexcept {
    const TFileIdentity* id = IdentityOf(handle);
    return id != nullptr && id->Journaled ? id : nullptr;
}

}  // namespace

std::string JournalPath(std::string_view masterBase) { return ToLinuxPath(masterBase) + ".jnl"; }

bool RecoverJournal(const std::string& journalPath) noexcept {
    TSuspend suspend;
    TJournal j;
    try {
        j.Path = journalPath;
        const std::string_view folder = FolderOf(journalPath);
        j.Folder.assign(folder);
    } catch (...) {
        return false;
    }
    return Recover(j);
}

bool BeginJournalTransaction(std::string_view key, const std::string& journalPath) noexcept {
    if (journalPath.empty()) return true;
    try {
        auto t = std::make_unique<TTransaction>();
        t->Key.assign(key);
        t->Journal.Path = journalPath;
        t->Journal.Folder.assign(FolderOf(journalPath));
        {
            TSuspend suspend;
            if (!Recover(t->Journal)) return false;
        }
        tStack.push_back(std::move(t));
        UpdateOpenFlag();
        return true;
    } catch (...) {
        return false;
    }
}

bool JournalNeedsRecovery(const std::string& journalPath) noexcept {
    if (journalPath.empty()) return false;
    TSuspend suspend;
    try {
        TJournal j;
        j.Path = journalPath;
        if (!OpenJournal(j, false)) return false;
        uint8_t head[kJournalFirstFrame];
        if (DbFileRead(j.Fd, 0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return false;
        TJournalHeader header;
        if (!DecodeJournalHeader(head, kJournalHeaderSize, header)) return false;
        TJournalMarker marker;
        if (!DecodeJournalMarker(head + kJournalMarkerOffset, kJournalMarkerSize, marker) || marker.Salt != header.Salt)
            return true;
        const TBootId boot = CurrentBoot();
        const bool rebooted = std::memcmp(marker.BootId, boot.Bytes, kJournalBootIdSize) != 0;
        const uint64_t at = rebooted ? static_cast<uint64_t>(kJournalFirstFrame) : marker.End;
        const uint64_t sequence = rebooted ? 1 : marker.AppliedSequence + 1;
        uint8_t frame[kJournalFrameHeaderSize];
        TJournalFrameHeader h;
        return ReadExact(j.Fd, static_cast<int64_t>(at), frame, sizeof frame) &&
               DecodeJournalFrameHeader(frame, sizeof frame, h) && h.Salt == header.Salt && h.Sequence == sequence;
    } catch (...) {
        return false;
    }
}

bool EndJournalTransaction(std::string_view key) noexcept {
    for (size_t i = tStack.size(); i-- > 0;) {
        if (tStack[i]->Key != key) continue;
        const bool ok = CommitFrame(*tStack[i]);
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

int64_t JournalFramesMade(std::string_view key) noexcept {
    for (auto& t : tStack)
        if (t->Key == key) return t->Made;
    return 0;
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

bool JournalBeforeDirectChange(bool existing) noexcept {
    bool ok = true;
    for (auto& t : tStack) {
        if (!CommitFrame(*t)) ok = false;
        if (!existing) continue;
        TSuspend suspend;
        TJournal& j = t->Journal;
        // The new generation is on disk before the change: a power loss that
        // keeps the change must not find the old header, whose frames would
        // write into the changed file again.
        if (j.Valid && j.Marker.End > static_cast<uint64_t>(kJournalFirstFrame) && OpenJournal(j, false) &&
            (!Checkpoint(j) || (Durability() != TDurability::kNone && !SyncJournalFd(j.Fd))))
            ok = false;
    }
    return ok;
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

void SimulateJournalReboot() noexcept {
    std::lock_guard<std::mutex> lock(gBootMutex);
    const uint64_t salt = NewSalt();
    std::memcpy(gBoot.Bytes, &salt, sizeof salt);
    gBoot.Bytes[8] ^= 0x5A;
}

void SetJournalLimits(int64_t overlayBytes, int64_t checkpointBytes) noexcept {
    gOverlayBytes.store(overlayBytes > 0 ? overlayBytes : kDefaultOverlayBytes, std::memory_order_relaxed);
    gCheckpointBytes.store(checkpointBytes > 0 ? checkpointBytes : kDefaultCheckpointBytes, std::memory_order_relaxed);
}

}  // namespace tolma
