// The writer lock of a database on its lock file, and the lock file itself.
#include "engine/journal/database_lock.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/status.h"
#include "engine/journal/byte_lock.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/lock_descriptors.h"
#include "engine/journal/named_mutex.h"

namespace tolma {
namespace {

constexpr std::string_view kJournalSuffix = ".jnl";
constexpr std::string_view kLockSuffix = ".lck";

// True the first time a process reports a kind of trouble with a file.
bool FirstReport(std::string_view kind, const std::string& file) noexcept {
    static std::mutex reportedMutex;
    static std::set<std::string> reported;
    try {
        std::lock_guard<std::mutex> lock(reportedMutex);
        return reported.insert(std::string(kind).append(file)).second;
    } catch (...) {
        return false;
    }
}

// Says once per file and process why the database's writes are refused.
void ReportLinkedFile(const std::string& file, uint64_t links) noexcept {
    if (!FirstReport("links ", file)) return;
    std::fprintf(stderr,
                 "tolma: the database file %s has %llu hard links: a database reached through a hard link in "
                 "another folder would keep a journal there too, and one writer's commits would be lost to the "
                 "other, so the database is not written; remove the other links (a copy made with cp keeps bytes "
                 "of its own)\n",
                 file.c_str(), static_cast<unsigned long long>(links));
}

// The path without the last extension (the stem of a side file).
std::string_view StemOf(std::string_view path, std::string_view suffix) noexcept {
    if (path.size() <= suffix.size() || path.substr(path.size() - suffix.size()) != suffix) return {};
    return path.substr(0, path.size() - suffix.size());
}

// Refuses the database's files when one has another hard link (errno
// EMLINK): true when they may be written.
bool NoOtherLinks(const std::string& journalPath) {
    std::string file;
    uint64_t links = 0;
    if (!LinkedDatabaseFile(journalPath, file, links)) return true;
    ReportLinkedFile(file, links);
    errno = EMLINK;
    return false;
}

// The lock file opened for a take of the writer lock: refused when a file
// of the database has another hard link.
int OpenLockFileToTake(const std::string& lockPath) {
    const std::string_view stem = StemOf(lockPath, kLockSuffix);
    if (stem.empty()) {
        errno = EINVAL;
        return -1;
    }
    if (!NoOtherLinks(std::string(stem).append(kJournalSuffix))) return -1;
    // One removed between its making (or the look for it) and its open, by
    // a tool that tidies up, is looked for again.
    constexpr int kOpenAttempts = 16;
    for (int attempt = 1;; ++attempt) {
        const int fd = OpenDatabaseLockFile(lockPath);
        if (fd >= 0 || errno != ENOENT || attempt == kOpenAttempts) return fd;
    }
}

// The lock file's model: the master file (else the inverted file) with the
// bits a lock file takes.
bool LockFileModel(const std::string& lockPath, struct stat& model) noexcept {
    if (!DatabaseFileModel(lockPath, model)) return false;
    model.st_mode = (model.st_mode & ~mode_t{07777}) | LockFileBits(model.st_mode);
    return true;
}

// A lock file of this user (any accepted by OpenSideFile, for root) with
// other bits or another group than its model gives (made before the
// database's rights changed, or before the database's files existed) is
// given them, on its descriptor.
void MatchModel(int fd, const struct stat& model) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0 || (::geteuid() != 0 && st.st_uid != ::geteuid())) return;
    if (st.st_gid != model.st_gid && ::fchown(fd, static_cast<uid_t>(-1), model.st_gid) != 0) {
        // not a member of the files' group: its own stands
    }
    if ((st.st_mode & 07777) != (model.st_mode & 0666)) ::fchmod(fd, model.st_mode & 0666);
}

// True when this user may write the file the lock file takes after: only a
// writer of the database makes its lock file.
bool MayWriteModel(const std::string& lockPath) noexcept {
    const std::string_view stem = StemOf(lockPath, kLockSuffix);
    for (const char* extension : {".mst", ".MST", ".ifp", ".IFP"}) {
        const std::string file = std::string(stem).append(extension);
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
    }
    return true;  // no file to write yet: a database being made
}

// ---- The guard: byte 2^40 of the master file ------------------------------
//
// Every outermost take of the writer lock also takes a write lock of the
// same byte of the master file (else the inverted file), a file that no
// writer renames, removes or replaces while it works: whatever becomes of
// the lock file's name, two writers never hold the guard at once. A user who
// may only read the master file can hold that byte shared, which no writer
// does; a take that finds it so goes on under the lock file alone and says
// so.

// A thread's description of the guard of one writer lock, kept between its
// holds.
struct TGuard {
    int Fd = -1;
    dev_t Device = 0;
    ino_t Inode = 0;
    mode_t Mode = 0;  // the file's bits when its identity was last checked
    std::string Path;
    bool Held = false;  // this thread holds its byte
    ino_t Unreplaced = 0;  // a widened lock file this thread could not replace
};
struct TGuardNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
// Looked up by name without a copy of it.
struct TGuardTable : std::unordered_map<std::string, TGuard, TGuardNameHash, std::equal_to<>> {
    TGuardTable() = default;
    TGuardTable(const TGuardTable&) = delete;
    TGuardTable& operator=(const TGuardTable&) = delete;
    // A thread that ends lets its guards go, as its lock file holds go.
    ~TGuardTable() {
        for (auto& [name, guard] : *this) CloseLockDescriptor(guard.Fd);
    }
};
thread_local TGuardTable tGuards;

// A forked child holds none of its parent's guards (its descriptors are
// descriptions of their own, lock_descriptors.h).
void ForgetGuardsInChild() {
    for (auto& [name, guard] : tGuards) guard.Held = false;
}
[[maybe_unused]] const int gGuardAtForkRegistered = ::pthread_atfork(nullptr, nullptr, &ForgetGuardsInChild);

constexpr auto kGuardPoll = std::chrono::milliseconds(5);

// The guard's file beside the lock file: the master file (either letter case
// of its extension), else the inverted file; false when neither is there (a
// database being made).
bool FindGuardFile(const std::string& lockPath, std::string& path, struct stat& st) {
    const std::string_view stem = StemOf(lockPath, kLockSuffix);
    for (const char* extension : {".mst", ".MST", ".ifp", ".IFP"}) {
        path.assign(stem).append(extension);
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
    }
    return false;
}

// Opens the guard's file for reading and writing when the one kept is not the
// file at its path; false when there is none, or this user may not write it.
bool OpenGuard(TGuard& guard, const std::string& lockPath) {
    struct stat st;
    if (guard.Fd >= 0 && ::lstat(guard.Path.c_str(), &st) == 0 && st.st_dev == guard.Device &&
        st.st_ino == guard.Inode) {
        guard.Mode = st.st_mode;
        return true;
    }
    CloseLockDescriptor(guard.Fd);
    guard.Fd = -1;
    if (!FindGuardFile(lockPath, guard.Path, st)) return false;
    int fd;
    while ((fd = ::open(guard.Path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)) < 0 && errno == EINTR) {
    }
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    guard.Fd = NotedLockDescriptor(fd);
    guard.Device = st.st_dev;
    guard.Inode = st.st_ino;
    guard.Mode = st.st_mode;
    return true;
}

void ReportSharedGuard(const std::string& guardPath, const std::string& lockPath) noexcept {
    if (!FirstReport("shared guard ", guardPath)) return;
    std::fprintf(stderr,
                 "tolma: a process holds a shared lock of byte %lld of %s, which the database's writers only lock "
                 "exclusively (a user who may only read the database can): while it does, its writers are kept apart "
                 "by %s alone, and a removal or replacement of that file meanwhile could let two of them write at "
                 "once; end that process\n",
                 static_cast<long long>(kWriterLockByte), guardPath.c_str(), lockPath.c_str());
}

enum class TGuardTake {
    kHeld,
    kNone,      // no guard: the lock file alone keeps writers apart
    kTimedOut,  // another writer holds it
};

// Takes the guard of the writer lock `name` for this thread, waiting at most
// waitMs (< 0: without a limit) for a writer that holds it.
TGuardTake TakeGuard(std::string_view name, const std::string& lockPath, int32_t waitMs) {
    auto it = tGuards.find(name);
    if (it == tGuards.end()) it = tGuards.emplace(std::string(name), TGuard{}).first;
    TGuard& guard = it->second;
    guard.Held = false;
    if (!OpenGuard(guard, lockPath)) return TGuardTake::kNone;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(waitMs, 0));
    for (;;) {
        switch (SetByteLock(guard.Fd, kWriterLockByte, F_WRLCK)) {
            case TByteLock::kSet: guard.Held = true; return TGuardTake::kHeld;
            case TByteLock::kFailed: return TGuardTake::kNone;  // a file system without such locks
            case TByteLock::kHeld: break;
        }
        if (ByteLockHolder(guard.Fd, kWriterLockByte) == TByteHolder::kShared) {
            ReportSharedGuard(guard.Path, lockPath);
            return TGuardTake::kNone;
        }
        const auto now = std::chrono::steady_clock::now();
        if (waitMs == 0 || (waitMs > 0 && now >= deadline)) return TGuardTake::kTimedOut;
        std::this_thread::sleep_for(waitMs < 0 ? kGuardPoll : std::min<std::chrono::steady_clock::duration>(kGuardPoll, deadline - now));
    }
}

TGuard* FindGuard(std::string_view name) {
    const auto it = tGuards.find(name);
    return it == tGuards.end() ? nullptr : &it->second;
}

void ReleaseGuard(std::string_view name) {
    TGuard* guard = FindGuard(name);
    if (guard == nullptr || !guard->Held) return;
    guard->Held = false;
    // Letting go fails only for a descriptor that holds nothing.
    (void)SetByteLock(guard->Fd, kWriterLockByte, F_UNLCK);
}

// ---- A lock file that others than the writers may open ----------------------

// Puts a new lock file at lockPath in place of the one there: made nameless
// with the rights of a lock file, linked under a name of this process, then
// renamed over the path. A description that holds the old file keeps only
// that file. False when it cannot be made (this user may not write the
// folder).
bool ReplaceLockFile(const std::string& lockPath) {
    struct stat model;
    if (!LockFileModel(lockPath, model)) return false;
    const std::string made = lockPath + "." + std::to_string(::getpid());
    ::unlink(made.c_str());  // left by a process of this id that died here
    const std::string folder(FolderOf(lockPath).empty() ? std::string_view(".") : FolderOf(lockPath));
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    bool named = false;
    if (fd >= 0) {
        TakeModelOwnership(fd, model);
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        named = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, made.c_str(), AT_SYMLINK_FOLLOW) == 0;
        ::close(fd);
    }
    if (!named) {  // without nameless files: made under the name, then given the rights
        fd = ::open(made.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        TakeModelOwnership(fd, model);
        ::close(fd);
    }
    if (::rename(made.c_str(), lockPath.c_str()) == 0) return true;
    ::unlink(made.c_str());
    return false;
}

void ReportReplacedLockFile(const std::string& lockPath, bool replaced) noexcept {
    if (!FirstReport(replaced ? "replaced " : "shared lock file ", lockPath)) return;
    if (replaced) {
        std::fprintf(stderr,
                     "tolma: %s was held shared by a process that opened it to read it (its permission bits let "
                     "others than the database's writers open it): a new lock file with the writers' bits took its "
                     "place\n",
                     lockPath.c_str());
    } else {
        std::fprintf(stderr,
                     "tolma: %s is held shared by a process that opened it to read it (its permission bits let others "
                     "than the database's writers open it), and this user may not put a new one in its place: writes "
                     "wait for that process; a writer who may write the folder replaces it, or remove the file\n",
                     lockPath.c_str());
    }
}

// With the guard held: a lock file at the path that others than the
// database's writers may open (its bits wider than the guard's file gives,
// as after a chmod a+r of the database's files) is replaced, so that no
// description such a user opened meanwhile holds the file the writers lock.
void NarrowLockFile(TGuard& guard, const std::string& lockPath) {
    struct stat lock;
    if (::lstat(lockPath.c_str(), &lock) != 0 || !S_ISREG(lock.st_mode) || lock.st_ino == guard.Unreplaced) return;
    if ((lock.st_mode & 0777 & ~LockFileBits(guard.Mode)) == 0) return;
    // One this user may not replace is not tried at every take.
    if (!ReplaceLockFile(lockPath)) guard.Unreplaced = lock.st_ino;
}

// What is left of a wait that began at start (kWaitForever stays so).
int32_t WaitLeft(int32_t waitMs, std::chrono::steady_clock::time_point start) {
    if (waitMs <= 0) return waitMs;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return static_cast<int32_t>(std::max<int64_t>(0, waitMs - spent.count()));
}

// The outermost take of the writer lock: the lock file's byte, then the
// guard's. A lock file whose byte is held shared (a description that may
// only read it: no writer holds it then) is replaced and the new one locked:
// under the guard, which keeps every other writer out meanwhile; without one
// (a user who may only read holds the guard's byte shared too), as the lock
// file alone allows.
int32_t TakeOutermost(std::string_view name, const std::string& lockPath, int32_t waitMs, bool* refused) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        bool heldShared = false;
        int32_t rc = LockMutexOnFile(name, lockPath, waitMs, &OpenLockFileToTake, refused, kWriterLockByte, &heldShared);
        if (rc == kOk) {
            switch (TakeGuard(name, lockPath, WaitLeft(waitMs, start))) {
                case TGuardTake::kHeld: NarrowLockFile(*FindGuard(name), lockPath); return kOk;
                case TGuardTake::kNone: return kOk;
                case TGuardTake::kTimedOut: break;
            }
            UnlockNamedMutex(name);
            return kLocked;
        }
        if (!heldShared) return rc;
        const TGuardTake guard = TakeGuard(name, lockPath, WaitLeft(waitMs, start));
        if (guard == TGuardTake::kTimedOut) return kLocked;  // a writer held the guard for the whole wait
        const bool replaced = ReplaceLockFile(lockPath);
        ReportReplacedLockFile(lockPath, replaced);
        // Under the guard the new file is tried once: a newcomer that locked
        // it first waits for the guard, and this take then waits for it.
        const int32_t lockWait = guard == TGuardTake::kHeld ? 0 : WaitLeft(waitMs, start);
        if (replaced && LockMutexOnFile(name, lockPath, lockWait, &OpenLockFileToTake, refused, kWriterLockByte,
                                        &heldShared) == kOk)
            return kOk;
        ReleaseGuard(name);
        waitMs = WaitLeft(waitMs, start);
        if (waitMs == 0) return kLocked;
        if (!replaced) std::this_thread::sleep_for(kGuardPoll);
    }
}

}  // namespace

std::string LockFileOfJournal(std::string_view journalPath) {
    const std::string_view stem = StemOf(journalPath, kJournalSuffix);
    return stem.empty() ? std::string() : std::string(stem).append(kLockSuffix);
}

mode_t LockFileBits(mode_t masterMode) noexcept {
    mode_t bits = 0;
    if ((masterMode & S_IWUSR) != 0) bits |= S_IRUSR | S_IWUSR;
    if ((masterMode & S_IWGRP) != 0) bits |= S_IRGRP | S_IWGRP;
    if ((masterMode & S_IWOTH) != 0) bits |= S_IROTH | S_IWOTH;
    return bits;
}

int OpenDatabaseLockFile(const std::string& lockPath) noexcept {
    if (lockPath.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Never through a link, nor another user's plant: only the database's
    // writers may hold its locks.
    int fd = OpenSideFile(lockPath, O_RDWR, &DatabaseFileOwners);
    try {
        struct stat model;
        const bool haveModel = LockFileModel(lockPath, model);
        if (fd >= 0) {
            if (haveModel) MatchModel(fd, model);
            return fd;
        }
        if (errno != ENOENT) return -1;
        if (!MayWriteModel(lockPath)) {
            errno = EACCES;
            return -1;
        }
        bool made = false;
        return MakeSideFile(lockPath, O_RDWR, haveModel ? &model : nullptr, made);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        errno = ENOMEM;
        return -1;
    }
}

bool LinkedDatabaseFile(const std::string& journalPath, std::string& file, uint64_t& links) {
    const std::string_view stem = StemOf(journalPath, kJournalSuffix);
    if (stem.empty()) return false;
    // The five files of a database in either letter case of their extension
    // (a master file found in another mixture names its journal's stem).
    for (const char* extension : {".mst", ".MST", ".xrf", ".XRF", ".ifp", ".IFP", ".l01", ".L01", ".n01", ".N01"}) {
        struct stat st;
        file.assign(stem).append(extension);
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
            links = st.st_nlink;
            return true;
        }
    }
    return false;
}

int32_t TakeWriterLockOnFile(std::string_view name, std::string_view journalPath, int32_t waitMs, bool* refused) {
    const bool outermost = NamedMutexHolds(name) == 0;
    try {
        const std::string lockPath = LockFileOfJournal(journalPath);
        if (outermost) return TakeOutermost(name, lockPath, waitMs, refused);
        return LockMutexOnFile(name, lockPath, waitMs, &OpenLockFileToTake, refused, kWriterLockByte);
    } catch (...) {
        if (refused != nullptr) *refused = false;
        if (outermost && NamedMutexHolds(name) == 1) {  // taken before the failure
            ReleaseGuard(name);
            UnlockNamedMutex(name);
        }
        return kLocked;
    }
}

void ReleaseWriterLockOnFile(std::string_view name) {
    if (NamedMutexHolds(name) == 1) ReleaseGuard(name);
    UnlockNamedMutex(name);
}

int32_t WriterLockOnFileHolds(std::string_view name) { return NamedMutexHolds(name); }

TLockFileCheck ConfirmWriterLockOnFile(std::string_view name) noexcept {
    // The guard keeps every other writer out whatever became of the lock file.
    try {
        const TGuard* guard = NamedMutexHolds(name) > 0 ? FindGuard(name) : nullptr;
        if (guard != nullptr && guard->Held) return TLockFileCheck::kKept;
    } catch (...) {
    }
    switch (ConfirmMutexOnFile(name, &OpenLockFileToTake)) {
        case TFileHoldCheck::kKept: return TLockFileCheck::kKept;
        case TFileHoldCheck::kRetaken: return TLockFileCheck::kRetaken;
        case TFileHoldCheck::kLost: break;
    }
    return TLockFileCheck::kLost;
}

}  // namespace tolma
