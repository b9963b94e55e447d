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

#include "engine/foundation/commit_sequence.h"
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
bool gBootUnreadable = false;  // test support: the boot id reads as missing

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

// ---- Journal files -----------------------------------------------------------------

// A journal as this thread knows it while it holds the lock.
struct TJournal {
    std::string Path;
    std::string Folder;  // with the trailing "/"
    int Fd = -1;
    int64_t Size = -1;   // the file's length when opened (extended by commits)
    bool Valid = false;  // header and marker read (or written)
    bool Broken = false; // a frame could not be applied: nothing more is committed
    bool Refused = false; // holds frames for files rewritten outside it: never replayed
    uint64_t Salt = 0;
    TJournalHeader Header;  // as on disk (Salt equal to the member above)
    TJournalMarker Marker;
};

// Journal descriptors this thread keeps open between holds (a few), with the
// mapping of their commit sequence once a commit needed it.
struct TKeptJournal {
    std::string Path;
    int Fd;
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
        UnmapCommitMark(tKept[i].Mark);
        CloseRaw(tKept[i].Fd);
        tKept.erase(tKept.begin() + static_cast<ptrdiff_t>(i));
        return -1;
    }
    return -1;
}

void KeepJournal(const std::string& path, int fd) {
    if (tKept.size() >= kMaxKeptJournals) {
        UnmapCommitMark(tKept.front().Mark);
        CloseRaw(tKept.front().Fd);
        tKept.erase(tKept.begin());
    }
    tKept.push_back({path, fd});
}

bool SyncJournalFd(int fd) noexcept;

// A journal made new takes the permission bits and the group of the
// database's files (model), whatever the writer's umask: every user who may
// write the database may write its journal. Its folder is synced, so that a
// commit acknowledged through it finds it after a power loss.
bool CreateJournal(TJournal& j, const struct stat* model) noexcept {
    j.Fd = OpenRaw(j.Path, O_RDWR | O_CREAT | O_EXCL);
    if (j.Fd < 0) return errno == EEXIST && (j.Fd = OpenRaw(j.Path, O_RDWR)) >= 0;
    if (model != nullptr) {
        if (::fchown(j.Fd, static_cast<uid_t>(-1), model->st_gid) != 0) {
            // Not a member of the files' group: the folder's own rules stand.
        }
        ::fchmod(j.Fd, model->st_mode & 0666);
    }
    return DbSyncFolderOf(j.Path);
}

// Opens the journal (creating it when create, after the model's mode and
// group); false when it does not exist (and create is false) or cannot be
// opened.
bool OpenJournal(TJournal& j, bool create, const struct stat* model = nullptr) noexcept {
    if (j.Fd >= 0) return true;
    try {
        j.Fd = KeptJournal(j.Path, j.Size);
        if (j.Fd >= 0) return true;
        if (create ? !CreateJournal(j, model) : (j.Fd = OpenRaw(j.Path, O_RDWR)) < 0) {
            if (j.Fd >= 0) CloseRaw(j.Fd);
            j.Fd = -1;
            return false;
        }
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

// The commit sequence of the journal open as j (mapped at its first use);
// unmapped (nothing marked) when it cannot be had.
TCommitMark CommitMarkOf(const TJournal& j) noexcept {
    for (TKeptJournal& kept : tKept) {
        if (kept.Fd != j.Fd) continue;
        MapCommitMark(kept.Fd, kept.Mark);
        return kept.Mark;
    }
    return TCommitMark{};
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

// A new generation: a new salt in the header, nothing applied. Its identity
// is written with its first frame (the files may be made or emptied before).
bool StartGeneration(TJournal& j) noexcept {
    const bool created = j.Size < kJournalFirstFrame;
    j.Salt = NewSalt();
    j.Header = TJournalHeader{};
    if (!WriteHeader(j)) return false;
    j.Marker = TJournalMarker{};
    j.Marker.Salt = j.Salt;
    const TBootId boot = CurrentBoot();
    std::memcpy(j.Marker.BootId, boot.Bytes, kJournalBootIdSize);
    j.Valid = WriteMarker(j);
    // Readers of the files opened before the journal existed look for it now
    // (its commit sequence).
    if (created) NoteJournalCreated();
    return j.Valid;
}

// Reads the frame at `at` whole when it is the next one of the generation.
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

std::string StoredPathTarget(const TJournal& j, const std::string& stored) {
    return !stored.empty() && stored[0] == '/' ? stored : j.Folder + stored;
}

// Applies one checked frame to the files it names. A file that no longer
// exists is skipped (nothing of it is left to mend). With sync, the files
// written are synced before it answers.
bool ApplyFrame(const TJournal& j, TJournalFrameReader& reader, bool sync) {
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
    for (int fd : fds) {
        if (fd < 0) continue;
        if (sync && ok) ok = SyncJournalFd(fd);
        CloseRaw(fd);
    }
    return ok;
}

// ---- The files a generation belongs to ---------------------------------------------

// The master file beside the journal (the journal's path without ".jnl",
// then ".mst", found as every database file is found); false when none.
bool FindMaster(const TJournal& j, std::string& path, struct stat& st) noexcept {
    try {
        constexpr std::string_view kSuffix = ".jnl";
        if (j.Path.size() <= kSuffix.size()) return false;
        const std::string base = j.Path.substr(0, j.Path.size() - kSuffix.size());
        for (const char* extension : {".mst", ".MST"}) {
            path = base + extension;
            if (::stat(path.c_str(), &st) == 0) return true;
        }
        return FindFile(base + ".mst", path) && ::stat(path.c_str(), &st) == 0;
    } catch (...) {
        return false;
    }
}

uint64_t ChangeTime(const struct stat& st) noexcept {
    return static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u + static_cast<uint64_t>(st.st_ctim.tv_nsec);
}

// The file's first kJournalFirstBytes bytes, zeros beyond its end.
bool ReadFirstBytes(const std::string& path, uint8_t* bytes) noexcept {
    std::memset(bytes, 0, kJournalFirstBytes);
    const int fd = OpenRaw(path, O_RDONLY);
    if (fd < 0) return false;
    const bool read = gFileOps->PRead(fd, bytes, kJournalFirstBytes, 0) >= 0;
    gFileOps->Close(fd);
    return read;
}

// After another boot: whether the master file's first bytes are those it had
// before the generation's first frame, or those after one of the writes the
// frames hold (a power loss keeps any prefix of them). A backup from before
// the generation has other first bytes (its control record). True when it
// cannot be told (no first bytes kept, or the master file unreadable).
bool FirstBytesReachable(const TJournal& j, const std::string& masterPath, uint64_t masterInode) {
    uint8_t kept[kJournalFirstBytesSize];
    uint8_t bytes[kJournalFirstBytes];
    uint8_t now[kJournalFirstBytes];
    if (DbFileRead(j.Fd, kJournalFirstBytesOffset, kept, sizeof kept) != static_cast<int64_t>(sizeof kept) ||
        !DecodeJournalFirstBytes(kept, sizeof kept, bytes) || !ReadFirstBytes(masterPath, now))
        return true;
    const uint32_t wanted = Crc32c(now, sizeof now);
    if (Crc32c(bytes, sizeof bytes) == wanted) return true;
    std::vector<uint8_t> frame;
    TJournalFrameReader reader;
    std::vector<std::string> paths;
    std::map<std::string, bool> isMaster;
    uint64_t at = kJournalFirstFrame;
    for (uint64_t sequence = 1; ReadFrame(j, at, sequence, frame, reader) && reader.Files(paths); ++sequence) {
        std::vector<bool> master(paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            auto [it, added] = isMaster.emplace(paths[i], false);
            struct stat st;
            if (added)
                it->second = ::stat(StoredPathTarget(j, paths[i]).c_str(), &st) == 0 &&
                             (static_cast<uint64_t>(st.st_ino) == j.Header.MasterInode ||
                              static_cast<uint64_t>(st.st_ino) == masterInode);
            master[i] = it->second;
        }
        TJournalEntry e;
        while (reader.Next(e)) {
            if (!master[e.File] || e.Offset >= kJournalFirstBytes) continue;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(e.Length, kJournalFirstBytes - e.Offset));
            if (e.Kind == kJournalData) std::memcpy(bytes + e.Offset, e.Data, n);
            else std::memset(bytes + e.Offset, 0, n);
            if (Crc32c(bytes, sizeof bytes) == wanted) return true;
        }
        at += frame.size();
    }
    return false;
}

// Whether every valid frame of the generation names only files of the
// journal's folder (by relative paths).
bool FramesStayInFolder(const TJournal& j) {
    std::vector<uint8_t> frame;
    TJournalFrameReader reader;
    std::vector<std::string> paths;
    uint64_t at = kJournalFirstFrame;
    for (uint64_t sequence = 1; ReadFrame(j, at, sequence, frame, reader); ++sequence) {
        if (!reader.Files(paths)) return false;
        for (const std::string& stored : paths)
            if (!stored.empty() && stored[0] == '/') return false;
        at += frame.size();
    }
    return true;
}

// How the files at hand stand to the generation's frames.
enum class TFiles {
    kTheirs,     // the files the frames were written for (or no way to tell)
    kOthers,     // another master file (a copy, or files made again by hand)
    kRewritten,  // the same master file, rewritten outside the journal (a restore)
};

// The master file the first frame found is the same inode (the device number
// is not compared, as it may change at a restart), no shorter than then
// (files only grow inside a generation: a cut, an emptying or a new file
// starts a new one), and
//  - in the same boot with nothing to replay, unchanged since the marker was
//    written (its change time);
//  - after another boot, holding first bytes the generation's writes lead to.
// A removed master file counts as theirs: frames of missing files are skipped.
TFiles FilesAtHand(const TJournal& j, const TJournalMarker& marker, bool sameBoot, bool pending) {
    if (j.Header.MasterInode == 0) return TFiles::kTheirs;
    std::string path;
    struct stat st;
    if (!FindMaster(j, path, st)) return TFiles::kTheirs;
    const uint64_t inode = static_cast<uint64_t>(st.st_ino);
    if (inode != j.Header.MasterInode) {
        // The same files numbered anew (a file system that numbers files at
        // each mount), or a copy of the whole folder made with the journal,
        // hold what the frames lead to: frames to make are made when they
        // stay in the journal's folder (a frame naming a file elsewhere by its
        // absolute path would write into another database's file) and the
        // master file's size and first bytes fit. Anything else is others'.
        const bool same = pending && static_cast<uint64_t>(st.st_size) >= j.Header.MasterSize &&
                          FramesStayInFolder(j) && FirstBytesReachable(j, path, inode);
        return same ? TFiles::kTheirs : TFiles::kOthers;
    }
    if (static_cast<uint64_t>(st.st_size) < j.Header.MasterSize) return TFiles::kRewritten;
    if (sameBoot) {
        const bool same = pending || marker.MasterChange == 0 || ChangeTime(st) == marker.MasterChange;
        return same ? TFiles::kTheirs : TFiles::kRewritten;
    }
    return FirstBytesReachable(j, path, inode) ? TFiles::kTheirs : TFiles::kRewritten;
}

// The master file's change time now (0 when there is none or it is not the
// generation's).
uint64_t MasterChangeNow(const TJournal& j) noexcept {
    std::string path;
    struct stat st;
    if (j.Header.MasterInode == 0 || !FindMaster(j, path, st) || static_cast<uint64_t>(st.st_ino) != j.Header.MasterInode)
        return 0;
    return ChangeTime(st);
}

// Says once per journal and process why its frames are refused.
void ReportForeignJournal(const std::string& path) noexcept {
    static std::mutex reportedMutex;
    static std::set<std::string> reported;
    try {
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (!reported.insert(path).second) return;
    } catch (...) {
        return;
    }
    std::fprintf(stderr,
                 "tolma: the journal %s holds changes that the files beside it do not lead to (they were "
                 "replaced or rewritten outside it, as by a restore or a copy, or their file system numbers "
                 "files anew): nothing of it is replayed and the database is not written; remove the journal "
                 "once the files are the ones wanted\n",
                 path.c_str());
}

bool Checkpoint(TJournal& j) noexcept;

// Reads the header and marker, and replays the frames not yet applied. No
// frame reaches files it was not written for: beside another master file (a
// copy, files made again by hand or put in place by a rename) or the same
// one rewritten outside the journal (a restore), a journal that holds frames
// to replay is refused (nothing replayed, the take fails); one that holds
// none has all its frames in the files it was written for, and a new
// generation starts for the files at hand.
bool Recover(TJournal& j) noexcept {
    try {
        j.Valid = false;
        if (!OpenJournal(j, false)) return true;  // no journal: nothing to do
        uint8_t head[kJournalFirstFrame];
        if (DbFileRead(j.Fd, 0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return true;  // empty
        TJournalHeader header;
        if (!DecodeJournalHeader(head, kJournalHeaderSize, header)) return true;  // never began: nothing in it
        j.Header = header;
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
        const bool pending = ReadFrame(j, at, sequence + 1, frame, reader);
        const TFiles files = FilesAtHand(j, marker, !rebooted, pending);
        if (files != TFiles::kTheirs) {
            // Another inode may be the same file numbered anew (a file system
            // that numbers files at each mount) as well as other files: frames
            // to make are refused either way, never dropped.
            if (pending) {
                ReportForeignJournal(j.Path);
                j.Refused = true;
                return false;
            }
            j.Marker = marker;
            j.Valid = true;
            return Checkpoint(j) && (Durability() == TDurability::kNone || SyncJournalFd(j.Fd));
        }
        // Without a boot id a replayed frame is synced before the marker
        // says it is in the files (see CommitFrame).
        const bool syncReplay = !Known(boot) && Durability() != TDurability::kNone;
        bool ok = true;
        // Readers wait while the replay writes in place: a reboot's replay
        // takes the files back through older commits before the last.
        const TCommitMark mark = CommitMarkOf(j);
        bool inPlace = false;
        while (ReadFrame(j, at, sequence + 1, frame, reader)) {
            if (!inPlace) BeginInPlaceWrites(mark);
            inPlace = true;
            if (!ApplyFrame(j, reader, syncReplay)) {
                ok = false;
                break;
            }
            at += frame.size();
            ++sequence;
        }
        // Also ends the in-place writes of a writer that died within them.
        EndInPlaceWrites(mark);
        j.Marker = marker;
        j.Valid = true;
        if (!ok) return false;  // the marker stays: the next hold tries again
        if (rebooted || at != marker.End) {
            j.Marker.AppliedSequence = sequence;
            j.Marker.End = at;
            j.Marker.MasterChange = MasterChangeNow(j);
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
// synced, so no frame of it is needed any more. The files are synced at
// ordered and full, and at none too when a frame of the generation was
// committed at ordered or full (the level was lowered since). Only a file
// that no longer exists is passed over; a frame that cannot be read, a file
// that cannot be opened or synced keeps the generation, and it fails.
bool Checkpoint(TJournal& j) noexcept {
    try {
        bool sync = Durability() != TDurability::kNone;
        std::set<std::string> paths;
        std::vector<uint8_t> frame;
        std::vector<std::string> named;
        TJournalFrameReader reader;
        uint64_t at = kJournalFirstFrame;
        for (uint64_t sequence = 1; at < j.Marker.End; ++sequence) {
            if (!ReadFrame(j, at, sequence, frame, reader) || !reader.Files(named)) return false;
            paths.insert(named.begin(), named.end());
            if ((reader.Header().Flags & kJournalFrameDurable) != 0) sync = true;
            at += frame.size();
        }
        if (sync) {
            for (const std::string& stored : paths) {
                const int fd = OpenRaw(StoredPathTarget(j, stored), O_RDONLY);
                if (fd < 0) {
                    if (errno == ENOENT) continue;
                    return false;
                }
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

// Ties the generation to the files before its first frame: the master
// file's inode and size go into the header, its first bytes after the marker
// (synced with the frame).
bool WriteIdentity(TJournal& j) noexcept {
    std::string path;
    struct stat st;
    uint8_t first[kJournalFirstBytes] = {};
    j.Header.MasterInode = 0;
    j.Header.MasterSize = 0;
    if (FindMaster(j, path, st) && ReadFirstBytes(path, first)) {
        j.Header.MasterInode = static_cast<uint64_t>(st.st_ino);
        j.Header.MasterSize = static_cast<uint64_t>(st.st_size);
    }
    uint8_t block[kJournalFirstBytesSize];
    EncodeJournalFirstBytes(first, block);
    return DbFileWrite(j.Fd, kJournalFirstBytesOffset, block, sizeof block) == static_cast<int64_t>(sizeof block) &&
           WriteHeader(j);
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
        const bool durable = Durability() != TDurability::kNone;
        if (!j.Broken && OpenJournalFor(t) && (j.Valid || StartGeneration(j)) &&
            (j.Marker.End < static_cast<uint64_t>(gCheckpointBytes.load(std::memory_order_relaxed)) || Checkpoint(j)) &&
            (j.Marker.AppliedSequence > 0 || WriteIdentity(j))) {
            std::vector<std::string> paths;
            paths.reserve(t.Files.size());
            for (const TOverlayFile& f : t.Files) paths.push_back(f.Stored);
            const uint64_t sequence = j.Marker.AppliedSequence + 1;
            const std::string_view frame = t.Frame.Finish(j.Salt, sequence, paths, durable ? kJournalFrameDurable : 0);
            const auto size = static_cast<int64_t>(frame.size());
            ReserveJournal(j, j.Marker.End + frame.size());
            const bool written = DbFileWrite(j.Fd, static_cast<int64_t>(j.Marker.End), frame.data(), size) == size;
            if (written && durable && !SyncJournalFd(j.Fd)) {
                // The commit fails: the frame, whole in the cache and maybe on
                // disk, must never be replayed as if it had been acknowledged.
                // Its magic is overwritten and synced; failing that, the
                // generation ends (its files synced, a new salt synced).
                static constexpr uint8_t kNoMagic[4] = {};
                const bool cancelled =
                    DbFileWrite(j.Fd, static_cast<int64_t>(j.Marker.End), kNoMagic, sizeof kNoMagic) ==
                        static_cast<int64_t>(sizeof kNoMagic) &&
                    SyncJournalFd(j.Fd);
                if (!cancelled && !(Checkpoint(j) && SyncJournalFd(j.Fd))) j.Broken = true;
            } else if (written) {
                // The commit is whole from here: what fails below the next hold replays.
                ok = true;
                ++t.Made;
                const TCommitMark mark = CommitMarkOf(j);
                BeginInPlaceWrites(mark);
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
                // Without a boot id no restart can be told from the same boot:
                // the marker then says only what the disk holds, after the
                // files are synced (a failed sync leaves the frame to replay).
                const TBootId boot = CurrentBoot();
                const bool syncFirst = durable && !Known(boot);
                bool marked = applied;
                if (syncFirst)
                    for (const TOverlayFile& f : t.Files) marked = marked && SyncJournalFd(f.Fd);
                if (marked) {
                    NoteMasterChange(t);
                    j.Marker.AppliedSequence = sequence;
                    j.Marker.End += frame.size();
                    std::memcpy(j.Marker.BootId, boot.Bytes, kJournalBootIdSize);
                    WriteMarker(j);
                } else if (!Recover(j)) {
                    j.Broken = true;  // the frame stays for the next hold to replay
                }
                EndInPlaceWrites(mark);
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
    if (refused != nullptr) *refused = j.Refused;
    return replayed;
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

bool JournalBeforeDirectChange(bool newGeneration) noexcept {
    bool ok = true;
    for (auto& t : tStack) {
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

void SetJournalLimits(int64_t overlayBytes, int64_t checkpointBytes) noexcept {
    gOverlayBytes.store(overlayBytes > 0 ? overlayBytes : kDefaultOverlayBytes, std::memory_order_relaxed);
    gCheckpointBytes.store(checkpointBytes > 0 ? checkpointBytes : kDefaultCheckpointBytes, std::memory_order_relaxed);
}

}  // namespace tolma
