// The journal file: boot id and salts, kept descriptors, header, marker,
// generations, frames read and replayed.
#include "engine/journal/journal_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "engine/journal/file_access.h"
#include "engine/journal/file_mapping.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/write_journal.h"

namespace tolma {

namespace {

constexpr int64_t kDefaultOverlayBytes = int64_t{32} << 20;
constexpr int64_t kDefaultCheckpointBytes = int64_t{8} << 20;
std::atomic<int64_t> gOverlayBytes{kDefaultOverlayBytes};
std::atomic<int64_t> gCheckpointBytes{kDefaultCheckpointBytes};

// ---- Boot identity and salts ----------------------------------------------------

// The boot id, or 16 zero bytes when it cannot be read whole (a chroot or a
// container without /proc): then no restart can be told from the same boot.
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
    return digits == 2 * kJournalBootIdSize ? id : TBootId{};
}

std::mutex gBootMutex;
TBootId gBoot = ReadBootId();
#ifdef TOLMA_TEST_SEAMS
bool gBootUnreadable = false;  // test support: the boot id reads as missing
#endif

// ---- Kept descriptors ----------------------------------------------------------------

// Journal descriptors this thread keeps open between holds (a few), with the
// identity of their files and the mapping of their commit sequence once a
// commit needed it.
struct TKeptJournal {
    std::string Path;
    int Fd;
    dev_t Device;
    ino_t Inode;
    TCommitMark Mark{};
};
// Closed when the thread ends: a program that starts a thread per task must
// not run out of descriptors.
struct TKeptJournals : std::vector<TKeptJournal> {
    ~TKeptJournals() {
        for (TKeptJournal& kept : *this) {
            UnmapCommitMark(kept.Mark);
            ::close(kept.Fd);
        }
    }
};
thread_local TKeptJournals tKept;
constexpr size_t kMaxKeptJournals = 8;

void DropKept(size_t i) noexcept {
    UnmapCommitMark(tKept[i].Mark);
    CloseRaw(tKept[i].Fd);
    tKept.erase(tKept.begin() + static_cast<ptrdiff_t>(i));
}

// The kept descriptor of path when it is still the file at path (the same
// device and inode: a journal renamed away, removed or replaced holds
// commits no other writer reads), with its size and inode; -1 when none.
int KeptJournal(const std::string& path, int64_t& size, dev_t& device, uint64_t& inode) noexcept {
    for (size_t i = 0; i < tKept.size(); ++i) {
        if (tKept[i].Path != path) continue;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && st.st_dev == tKept[i].Device && st.st_ino == tKept[i].Inode) {
            size = st.st_size;
            device = st.st_dev;
            inode = static_cast<uint64_t>(st.st_ino);
            return tKept[i].Fd;
        }
        DropKept(i);
        return -1;
    }
    return -1;
}

// ---- Journals written through, by path -----------------------------------------------

// Per journal path, the journal file this process took up last there (the
// one it writes through) and up to kFormersKept files it wrote through at
// that path before (renamed away, removed or replaced since), oldest first,
// each with a mapping of its first page of its own. Each file taken up anew
// at a path gives up all of them again: readers that found no journal at the
// path when one of them was given up (it was removed again before they
// looked) still watch it, and look again then. A file kept here stays on
// disk while it is kept, a removed one included.
struct TWrittenJournal {
    std::string Path;
    dev_t Device;
    ino_t Inode;
    TCommitMark Mark;
};
std::mutex gWrittenMutex;
std::vector<TWrittenJournal> gWritten;  // under gWrittenMutex
constexpr int kFormersKept = 3;
constexpr size_t kMaxWrittenJournals = 64;

void KeepJournal(const std::string& path, int fd, dev_t device, ino_t inode) {
    if (tKept.size() >= kMaxKeptJournals) DropKept(0);
    tKept.push_back({path, fd, device, inode});
}

// A journal made new takes the permission bits, the group and (made by root)
// the owner of the database's files (model), whatever the writer's umask,
// before it has its name: every user who may write the database may write
// its journal, and none meets it with the maker's umask (journal_place.h).
// Its folder is synced by the first commit at ordered or full (the header
// notes it), so that a commit acknowledged through it finds it after a power
// loss.
bool CreateJournal(TJournal& j, const struct stat* model) noexcept {
    bool made = false;
    j.Fd = MakeSideFile(j.Path, O_RDWR, model, made);
    return j.Fd >= 0;
}

}  // namespace

TBootId CurrentBoot() noexcept {
    std::lock_guard<std::mutex> lock(gBootMutex);
    return gBoot;
}

bool Known(const TBootId& boot) noexcept {
    for (uint8_t b : boot.Bytes)
        if (b != 0) return true;
    return false;
}

uint64_t NewSalt() noexcept {
    uint64_t salt = 0;
    if (::getrandom(&salt, sizeof salt, 0) != static_cast<ssize_t>(sizeof salt)) {
        salt = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(::getpid()) << 40);
    }
    return salt == 0 ? 1 : salt;
}

int64_t OverlayLimit() noexcept { return gOverlayBytes.load(std::memory_order_relaxed); }
int64_t CheckpointLimit() noexcept { return gCheckpointBytes.load(std::memory_order_relaxed); }

// ---- The journal file ----------------------------------------------------------------

void CloseRaw(int fd) noexcept { DbFileClose(fd); }

int OpenRaw(const std::string& path, int flags) noexcept {
    int fd;
    while ((fd = gFileOps->Open(path.c_str(), flags | O_CLOEXEC, 0666)) < 0 && errno == EINTR) {
    }
    return fd;
}

bool OpenJournal(TJournal& j, bool create, const struct stat* model) noexcept {
    if (j.Fd >= 0) return true;
    try {
        j.Fd = KeptJournal(j.Path, j.Size, j.Device, j.Inode);
        if (j.Fd >= 0) return true;
        if (create ? !CreateJournal(j, model) : (j.Fd = OpenSideFile(j.Path, O_RDWR, &DatabaseFileOwners)) < 0) {
            if (j.Fd >= 0) CloseRaw(j.Fd);
            j.Fd = -1;
            return false;
        }
        struct stat st;
        if (gFileOps->FStat(j.Fd, &st) != 0) {
            CloseRaw(j.Fd);
            j.Fd = -1;
            return false;
        }
        KeepJournal(j.Path, j.Fd, st.st_dev, st.st_ino);
        // Reads of the header, marker and frames come from a mapping: a take
        // that finds nothing to replay makes no system call for them.
        AllowMapping(j.Fd);
        j.Size = static_cast<int64_t>(st.st_size);
        j.Device = st.st_dev;
        j.Inode = static_cast<uint64_t>(st.st_ino);
        return true;
    } catch (...) {
        return false;
    }
}

bool JournalAtItsPath(const TJournal& j) noexcept {
    struct stat st;
    return j.Fd >= 0 && ::stat(j.Path.c_str(), &st) == 0 && st.st_dev == j.Device &&
           static_cast<uint64_t>(st.st_ino) == j.Inode;
}

void ForgetJournal(TJournal& j) noexcept {
    for (size_t i = 0; i < tKept.size(); ++i) {
        if (tKept[i].Fd != j.Fd) continue;
        DropKept(i);
        break;
    }
    j.Fd = -1;
    j.Size = -1;
    j.Device = 0;
    j.Inode = 0;
    j.Valid = false;
    j.Refused = false;
    j.Cancelled = false;
    j.NoSpace = false;
    j.TakenUp = false;
}

TCommitMark CommitMarkOf(const TJournal& j) noexcept {
    for (TKeptJournal& kept : tKept) {
        if (kept.Fd != j.Fd) continue;
        MapCommitMark(kept.Fd, kept.Mark);
        return kept.Mark;
    }
    return TCommitMark{};
}

bool JournalUnchangedSince(const TJournal& j) noexcept {
    if (j.Fd < 0) {
        struct stat st;
        return ::stat(j.Path.c_str(), &st) != 0 && errno == ENOENT;
    }
    if (!JournalAtItsPath(j)) return false;
    try {
        uint8_t header[kJournalHeaderSize];
        TJournalHeader h;
        const bool haveHeader = ReadExact(j.Fd, kJournalHeaderOffset, header, sizeof header) &&
                                DecodeJournalHeader(header, sizeof header, h);
        if (!j.Valid) return !haveHeader;
        uint8_t marker[kJournalMarkerSize];
        TJournalMarker m;
        if (!haveHeader || h.Salt != j.Salt || !ReadExact(j.Fd, kJournalMarkerOffset, marker, sizeof marker) ||
            !DecodeJournalMarker(marker, sizeof marker, m))
            return false;
        if (m.Salt != j.Marker.Salt || m.AppliedSequence != j.Marker.AppliedSequence || m.End != j.Marker.End)
            return false;
        TJournalFrameHeader next;
        std::vector<std::string> paths;
        return !ReadFrameFiles(j, j.Marker.End, j.Marker.AppliedSequence + 1, next, paths);
    } catch (...) {
        return false;
    }
}

void TakeUpJournalAtPath(TJournal& j) noexcept {
    if (j.TakenUp || j.Fd < 0) return;
    const TCommitMark mark = CommitMarkOf(j);
    if (mark.Base == nullptr) return;  // not begun: taken up once it is
    j.TakenUp = true;
    TakeUpJournal(mark);
    std::lock_guard<std::mutex> lock(gWrittenMutex);
    const auto same = [&](const TWrittenJournal& w) {
        return w.Device == j.Device && static_cast<uint64_t>(w.Inode) == j.Inode;
    };
    int kept = 0;
    const TWrittenJournal* last = nullptr;
    for (const TWrittenJournal& w : gWritten) {
        if (w.Path != j.Path) continue;
        last = &w;
        ++kept;
    }
    if (last != nullptr && same(*last)) return;  // the one taken up last
    try {
        TWrittenJournal added{j.Path, j.Device, static_cast<ino_t>(j.Inode), {}};
        if (!MapCommitMark(j.Fd, added.Mark)) return;
        gWritten.reserve(gWritten.size() + 1);
        for (size_t i = 0; i < gWritten.size();) {
            TWrittenJournal& w = gWritten[i];
            if (w.Path == j.Path) {
                // Given up (again), unless it is this file (renamed back),
                // and forgotten beyond the formers kept.
                if (!same(w)) GiveUpJournal(w.Mark);
                if (same(w) || kept-- > kFormersKept) {
                    UnmapCommitMark(w.Mark);
                    gWritten.erase(gWritten.begin() + static_cast<ptrdiff_t>(i));
                    continue;
                }
            }
            ++i;
        }
        if (gWritten.size() >= kMaxWrittenJournals) {
            UnmapCommitMark(gWritten.front().Mark);
            gWritten.erase(gWritten.begin());
        }
        gWritten.push_back(std::move(added));
    } catch (...) {
    }
}

void GiveUpJournalsAt(const std::string& journalPath) noexcept {
    std::lock_guard<std::mutex> lock(gWrittenMutex);
    for (const TWrittenJournal& w : gWritten)
        if (w.Path == journalPath) GiveUpJournal(w.Mark);
}

bool ReadExact(int fd, int64_t offset, void* buffer, int64_t count) noexcept {
    return DbFileRead(fd, offset, buffer, count) == count;
}

bool WriteMarker(TJournal& j) noexcept {
    uint8_t bytes[kJournalMarkerSize];
    EncodeJournalMarker(j.Marker, bytes);
    return DbFileWrite(j.Fd, kJournalMarkerOffset, bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes);
}

bool WriteHeader(TJournal& j) noexcept {
    uint8_t header[kJournalHeaderSize];
    j.Header.Salt = j.Salt;
    EncodeJournalHeader(j.Header, header);
    return DbFileWrite(j.Fd, kJournalHeaderOffset, header, sizeof header) == static_cast<int64_t>(sizeof header);
}

bool StartGeneration(TJournal& j) noexcept {
    const bool created = j.Size < kJournalFirstFrame;
    j.Salt = NewSalt();
    const uint32_t flags = j.Header.Flags;  // of the journal file, not of a generation
    j.Header = TJournalHeader{};
    j.Header.Flags = flags;
    if (!WriteHeader(j)) return false;
    j.Marker = TJournalMarker{};
    j.Marker.Salt = j.Salt;
    const TBootId boot = CurrentBoot();
    std::memcpy(j.Marker.BootId, boot.Bytes, kJournalBootIdSize);
    j.Valid = WriteMarker(j);
    // Readers of the files opened before the journal existed look for it now
    // (its commit sequence).
    if (created) NoteJournalCreated();
    // Readers learn the generation's salt and where its frames begin, then
    // the files given up for this one send theirs here.
    if (j.Valid) {
        PublishAppliedEnd(CommitMarkOf(j), j.Salt, j.Marker.End);
        TakeUpJournalAtPath(j);
    }
    return j.Valid;
}

bool ReadFrame(const TJournal& j, uint64_t at, uint64_t sequence, std::vector<uint8_t>& frame,
               TJournalFrameReader& reader) {
    uint8_t head[kJournalFrameHeaderSize];
    if (!ReadExact(j.Fd, static_cast<int64_t>(at), head, sizeof head)) return false;
    TJournalFrameHeader h;
    if (!DecodeJournalFrameHeader(head, sizeof head, h) || h.Salt != j.Salt || h.Sequence != sequence) return false;
    // A length beyond the journal's end is a torn or damaged header: refused
    // before anything is allocated for it.
    const int64_t size = j.Size >= 0 ? j.Size : DbFileSize(j.Fd);
    if (size < 0 || at > static_cast<uint64_t>(size) || h.Length > static_cast<uint64_t>(size) - at) return false;
    frame.resize(static_cast<size_t>(h.Length));
    if (!ReadExact(j.Fd, static_cast<int64_t>(at), frame.data(), static_cast<int64_t>(h.Length))) return false;
    return reader.Open(frame.data(), frame.size(), j.Salt, sequence);
}

bool ReadFrameFiles(const TJournal& j, uint64_t at, uint64_t sequence, TJournalFrameHeader& h,
                    std::vector<std::string>& paths) {
    uint8_t head[kJournalFrameHeaderSize];
    if (!ReadExact(j.Fd, static_cast<int64_t>(at), head, sizeof head)) return false;
    if (!DecodeJournalFrameHeader(head, sizeof head, h) || h.Salt != j.Salt || h.Sequence != sequence) return false;
    const int64_t size = j.Size >= 0 ? j.Size : DbFileSize(j.Fd);
    if (size < 0 || at > static_cast<uint64_t>(size) || h.Length > static_cast<uint64_t>(size) - at ||
        h.TableOffset < kJournalFrameHeaderSize || h.TableOffset > h.Length)
        return false;
    const auto rest = static_cast<size_t>(h.Length - h.TableOffset);
    size_t used = 0;
    const bool images = (h.Flags & kJournalFrameBeforeImages) != 0;
    // Before-images follow the table: a table of a few paths is read first,
    // not the megabytes of images behind it (all of it only when the table
    // turns out longer).
    constexpr size_t kTableFirst = 4096;
    std::vector<uint8_t> table;
    for (size_t want = images ? std::min(rest, kTableFirst) : rest;; want = rest) {
        table.resize(want);
        if (!ReadExact(j.Fd, static_cast<int64_t>(at + h.TableOffset), table.data(), static_cast<int64_t>(want)))
            return false;
        if (DecodeJournalFileTable(table.data(), want, h.FileCount, paths, images ? &used : nullptr)) return true;
        if (want == rest) return false;
    }
}

std::string StoredPathTarget(const TJournal& j, const std::string& stored) {
    return !stored.empty() && stored[0] == '/' ? stored : j.Folder + stored;
}

bool ApplyFrame(const TJournal& j, TJournalFrameReader& reader, bool sync, int* error) {
    std::vector<std::string> paths;
    if (!reader.Files(paths)) {
        if (error != nullptr) *error = EIO;
        return false;
    }
    std::vector<int> fds(paths.size(), -1);
    int failed = 0;
    TJournalEntry e;
    // The writes stop at the first that fails: the files then hold a prefix
    // of the commit, as a writer stopped there would leave them.
    while (failed == 0 && reader.Next(e)) {
        assert(e.File < paths.size() && e.File < fds.size());
        int& fd = fds[e.File];
        if (fd == -1) {
            fd = OpenRaw(StoredPathTarget(j, paths[e.File]), O_RDWR);
            if (fd < 0) {
                if (errno != ENOENT) failed = errno != 0 ? errno : EIO;
                fd = -2;
            }
        }
        if (fd < 0) continue;
        errno = 0;
        const bool written =
            e.Kind == kJournalData
                ? DbFileWrite(fd, static_cast<int64_t>(e.Offset), e.Data, static_cast<int64_t>(e.Length)) ==
                      static_cast<int64_t>(e.Length)
                : DbFileWriteZeros(fd, static_cast<int64_t>(e.Offset), static_cast<int64_t>(e.Length));
        if (!written) failed = errno != 0 ? errno : EIO;
    }
    for (int fd : fds) {
        if (fd < 0) continue;
        if (sync && failed == 0 && !SyncJournalFd(fd)) failed = errno != 0 ? errno : EIO;
        CloseRaw(fd);
    }
    if (error != nullptr) *error = failed;
    return failed == 0;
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
    const int64_t grown = std::min(std::max(2 * have, int64_t{1} << 20), CheckpointLimit());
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

// ---- Test support --------------------------------------------------------------

#ifdef TOLMA_TEST_SEAMS

void SimulateJournalReboot() noexcept {
    std::lock_guard<std::mutex> lock(gBootMutex);
    if (gBootUnreadable) return;  // no boot id tells the restart
    const uint64_t salt = NewSalt();
    std::memcpy(gBoot.Bytes, &salt, sizeof salt);
    gBoot.Bytes[8] ^= 0x5A;
}

void SimulateUnreadableBootId(bool unreadable) noexcept {
    std::lock_guard<std::mutex> lock(gBootMutex);
    gBootUnreadable = unreadable;
    gBoot = unreadable ? TBootId{} : ReadBootId();
}

#endif  // TOLMA_TEST_SEAMS

void SetJournalLimits(int64_t overlayBytes, int64_t checkpointBytes) noexcept {
    gOverlayBytes.store(overlayBytes > 0 ? overlayBytes : kDefaultOverlayBytes, std::memory_order_relaxed);
    gCheckpointBytes.store(checkpointBytes > 0 ? checkpointBytes : kDefaultCheckpointBytes, std::memory_order_relaxed);
}

}  // namespace tolma
