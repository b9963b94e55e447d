// Named system mutexes held as flock locks on files of the lock folder.
#include "engine/journal/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/side_file.h"
#include "engine/foundation/status.h"
#include "engine/journal/byte_lock.h"
#include "engine/journal/lock_descriptors.h"

namespace tolma {
namespace {

std::mutex gFolderMutex;
std::string gLockFolder = "/run/lock/tolma";
// Changed by SetLockFolder: lock files opened for another folder are not reused.
std::atomic<uint64_t> gFolderGeneration{0};

// Holds of this thread: lock file name -> descriptor and count. Each thread
// opens its own descriptor, so two threads of one process exclude each other
// through flock just as two processes do. A descriptor stays open with count 0
// after the last release, so the next hold needs no open.
struct THold {
    int Fd;
    int32_t Count;
    uint64_t FolderGeneration;
    std::string Path;  // of the lock file, to notice when it is removed or replaced
    bool OnFile = false;  // held on a file of its own (LockMutexOnFile), not in the lock folder
    int64_t Byte = 0;     // the byte locked of a file of its own
    dev_t Device = 0;     // the identity of the file open as Fd (a file of its own)
    ino_t Inode = 0;
    std::chrono::steady_clock::time_point Released{};  // the last release of a lock on a file of its own
    int32_t WaitMs = 0;  // the wait of the outermost take (a file of its own), for a take of the file that replaced it
};
struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
using THoldMap = std::unordered_map<std::string, THold, TNameHash, std::equal_to<>>;
using THoldEntry = THoldMap::value_type;  // nodes stay put while the map changes
// Every descriptor of a hold is noted while open, so that a child forked by
// another thread than its own gets a description of its own and holds none
// of this one's locks (lock_descriptors.h).
int NotedFd(int fd) noexcept { return NotedLockDescriptor(fd); }
void CloseHoldFd(int fd) noexcept { CloseLockDescriptor(fd); }

// A thread that ends closes its lock files: a mutex it still holds is
// released as a process's is when it dies (its uncommitted writes, kept in
// the thread's transaction, are dropped with it), so other threads and
// processes are not kept waiting until the process exits.
struct THoldTable : THoldMap {
    THoldTable() = default;
    THoldTable(const THoldTable&) = delete;
    THoldTable& operator=(const THoldTable&) = delete;
    ~THoldTable() {
        for (auto& [name, hold] : *this)
            CloseHoldFd(hold.Fd);
    }
};
thread_local THoldTable tHolds;
// The entry this thread used last, under the name it was asked for: a writer
// takes the same mutex again and again and finds it without hashing.
thread_local std::string tLastName;
thread_local THoldEntry* tLast = nullptr;

// Idle lock files a thread keeps open at most; beyond that a released one is closed.
constexpr size_t kMaxKeptLockFiles = 16;
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// What is left of a wait until deadline, in whole milliseconds rounded up.
int32_t MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int32_t>(left.count()) : 0;
}


// A forked child holds nothing: its copies of the descriptors share their open
// files with the parent, and flock would see parent and child as one holder.
// The child closes them (the parent's locks stay) and opens its own when it
// takes a mutex.
void DropHoldsInChild() {
    for (auto& [name, hold] : tHolds) CloseHoldFd(hold.Fd);
    tHolds.clear();
    tLast = nullptr;
}
[[maybe_unused]] const int gAtForkRegistered = ::pthread_atfork(nullptr, nullptr, &DropHoldsInChild);

// Makes folder when missing; false when it cannot be, or when it may not
// serve as a lock folder (another user's, or one every user may write: what
// was found there is named on standard error).
bool EnsureFolder(const std::string& folder) {
    if (MakeLockFolder(folder) != 0) return false;
    const std::string refusal = LockFolderRefusal(folder);
    if (refusal.empty()) return true;
    ReportRefusedLockFolder(folder, refusal);
    return false;
}

// The folder of a path without its trailing "/" ("." for a bare name).
std::string FolderWithoutSlash(const std::string& path) {
    const std::string_view folder = FolderOf(path);
    if (folder.empty()) return ".";
    return std::string(folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder);
}

// The bits a file of the folder gets: the folder's read and write bits.
mode_t LockFileMode(const struct stat& folder) noexcept { return folder.st_mode & 0666; }

// A file just made in its folder: the folder's group and bits, whatever the
// umask (a creator outside the folder's group keeps its own group).
void TakeFolderOwnership(int fd, const std::string& path) {
    struct stat folder;
    if (::stat(FolderWithoutSlash(path).c_str(), &folder) != 0) return;
    if (::fchown(fd, static_cast<uid_t>(-1), folder.st_gid) != 0) {
        // not a member of the folder's group
    }
    ::fchmod(fd, LockFileMode(folder));
}

// A file of this user made narrower than its folder gives (before files took
// the folder's bits, or by hand) is widened to them.
void WidenOwnFile(int fd, const std::string& path) {
    struct stat file, folder;
    if (::fstat(fd, &file) != 0 || file.st_uid != ::geteuid()) return;
    if (::stat(FolderWithoutSlash(path).c_str(), &folder) != 0) return;
    const mode_t wanted = LockFileMode(folder);
    if ((file.st_mode & wanted) != wanted) ::fchmod(fd, (file.st_mode & 07777) | wanted);
}

// Whose files of the lock folder may be changed besides the caller's: the
// folder's owner's (root or the caller: LockFolderRefusal), and its group's
// when the group may write it.
TSideFileOwners FolderOwners(const std::string& path) noexcept {
    struct stat folder;
    try {
        if (::stat(FolderWithoutSlash(path).c_str(), &folder) == 0) return SideFileOwnersOf(folder);
    } catch (...) {
    }
    return {};
}

int OpenLockFolderFileOnce(const std::string& path, bool readOnlyToo) {
    // A lock file is only locked, whoever made it; a file opened to be
    // changed (the counter) is this call's, the caller's or the folder's.
    const TSideFileOwnersOf owners = readOnlyToo ? &AnyOwner : &FolderOwners;
    int fd = OpenSideFile(path, O_RDWR, owners);
    if (fd >= 0) {
        WidenOwnFile(fd, path);
        return fd;
    }
    if (errno == ENOENT) {
        fd = CreateSideFile(path, O_RDWR, 0666);
        if (fd >= 0) {
            TakeFolderOwnership(fd, path);
            return fd;
        }
        if (errno == EEXIST) fd = OpenSideFile(path, O_RDWR, owners);
        if (fd >= 0) return fd;
    }
    if (errno == EACCES && readOnlyToo) fd = OpenSideFile(path, O_RDONLY, owners);
    return fd;
}

// Opens (creating) a lock file; -1 when it cannot.
int OpenLockFile(const std::string& path) { return NotedFd(OpenLockFolderFile(path, true)); }

int TryFileLock(int fd, int64_t byte, bool wait) {
    switch (SetByteLock(fd, byte, F_WRLCK, wait)) {
        case TByteLock::kSet: return 1;
        case TByteLock::kHeld: return 0;
        case TByteLock::kFailed: break;
    }
    return -1;
}

void ReleaseFileLock(int fd, int64_t byte) {
    // Letting a lock of one's own description go fails only for a
    // descriptor already closed, which holds nothing.
    (void)SetByteLock(fd, byte, F_UNLCK);
}

// Fairness between a writer that takes the lock again right after letting it
// go (a load, one record after the other) and one that waits for it polling:
// a waiter holds a shared lock of the waiters' byte (kWaitersByteOffset after
// the lock's byte) while it waits, and a thread that let the lock go less than
// kRetakeWindow ago and finds a waiter there pauses once for longer than a
// poll before it takes the lock again, so that the waiter gets in.
constexpr int64_t kWaitersByteOffset = 2;
constexpr auto kRetakeWindow = std::chrono::milliseconds(50);
constexpr auto kCourtesyPause = 2 * kPollInterval;

bool OthersWaitFor(const THold& hold) {
    return ByteLockedElsewhere(hold.Fd, hold.Byte + kWaitersByteOffset, F_WRLCK, false);
}

// This thread waits for the lock of a hold (the shared lock of the waiters'
// byte) for a scope.
class TWaitNotice {
public:
    // A notice that cannot be set only costs the waiter the holder's pause.
    explicit TWaitNotice(const THold& hold)
        : Hold_(hold), Set_(SetByteLock(Hold_.Fd, Hold_.Byte + kWaitersByteOffset, F_RDLCK) == TByteLock::kSet) {}
    ~TWaitNotice() {
        if (Set_) (void)SetByteLock(Hold_.Fd, Hold_.Byte + kWaitersByteOffset, F_UNLCK);
    }
    TWaitNotice(const TWaitNotice&) = delete;
    TWaitNotice& operator=(const TWaitNotice&) = delete;

private:
    const THold& Hold_;
    bool Set_;
};

// What a take of a hold's file lock came to.
enum class TFileTake {
    kTaken,
    kNotTaken,  // timed out, or the lock cannot be set
    kShared,    // another description holds the byte shared (asked for only)
};

// Takes the file lock of a hold as AcquireFlock takes a lock file, letting a
// waiter in first when this thread let the lock go a moment ago. With
// askShared, a byte held shared by another description is answered at once
// (kShared): the holders of such a mutex never take it shared, so waiting
// would not help.
TFileTake AcquireFileLock(const THold& hold, int32_t waitMs, bool askShared) {
    if (hold.Released.time_since_epoch().count() != 0 &&
        std::chrono::steady_clock::now() - hold.Released < kRetakeWindow && OthersWaitFor(hold)) {
        std::this_thread::sleep_for(kCourtesyPause);
    }
    const auto heldShared = [&] { return askShared && ByteLockHolder(hold.Fd, hold.Byte) == TByteHolder::kShared; };
    int taken = TryFileLock(hold.Fd, hold.Byte, false);
    if (taken == 0 && heldShared()) return TFileTake::kShared;
    if (taken != 0 || waitMs == 0) return taken == 1 ? TFileTake::kTaken : TFileTake::kNotTaken;
    const TWaitNotice notice(hold);
    if (waitMs < 0) return TryFileLock(hold.Fd, hold.Byte, true) == 1 ? TFileTake::kTaken : TFileTake::kNotTaken;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return TFileTake::kNotTaken;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
        taken = TryFileLock(hold.Fd, hold.Byte, false);
        if (taken == 0 && heldShared()) return TFileTake::kShared;
        if (taken != 0) return taken == 1 ? TFileTake::kTaken : TFileTake::kNotTaken;
    }
}

// Opens the file of a hold on a file of its own and notes its identity;
// false (*refused set) when it cannot be opened.
bool OpenLockedFile(THold& hold, TLockFileOpener open, bool* refused) {
    hold.Fd = NotedFd(open(hold.Path));
    struct stat st;
    if (hold.Fd >= 0 && ::fstat(hold.Fd, &st) != 0) {
        CloseHoldFd(hold.Fd);
        hold.Fd = -1;
    }
    if (hold.Fd < 0) {
        if (refused != nullptr) *refused = true;
        return false;
    }
    hold.Device = st.st_dev;
    hold.Inode = st.st_ino;
    return true;
}

// True when the file at the hold's path is the one it holds open: a file
// removed, renamed away or replaced excludes nobody who opens the path now.
bool HoldsFileAtPath(const THold& hold) {
    struct stat named;
    return ::stat(hold.Path.c_str(), &named) == 0 && named.st_dev == hold.Device && named.st_ino == hold.Inode;
}

// Takes the lock of a hold on a file of its own. A file that is no longer
// the one at its path (removed, renamed away, replaced by a rename) excludes
// nobody who opens the path now: its descriptor is closed and the file at the
// path opened and locked instead. False on time-out, or when the file cannot
// be opened (*refused then) or keeps being replaced (a take that does not
// wait follows it eight times). With heldShared, a file at its path whose
// byte another description holds shared answers false at once, *heldShared
// set (one no longer at its path is passed over as above).
bool AcquireLockedFile(THold& hold, int32_t waitMs, TLockFileOpener open, bool* refused, bool* heldShared = nullptr) {
    constexpr int kMaxReopens = 8;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (int reopens = 0;; ++reopens) {
        const TFileTake take = AcquireFileLock(hold, waitMs, heldShared != nullptr);
        if (take == TFileTake::kNotTaken) return false;
        if (HoldsFileAtPath(hold)) {
            if (take == TFileTake::kTaken) return true;
            *heldShared = true;
            return false;
        }
        if (take == TFileTake::kTaken) ReleaseFileLock(hold.Fd, hold.Byte);
        // A file replaced again and again is followed as long as the wait lasts.
        if (reopens >= kMaxReopens && waitMs == 0) return false;
        CloseHoldFd(hold.Fd);
        if (!OpenLockedFile(hold, open, refused)) return false;
        if (waitMs > 0) waitMs = MillisecondsLeft(deadline);
    }
}

// One attempt without waiting: true when the lock is taken.
bool TryFlock(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

// Takes the lock on fd: blocked in the kernel (waitMs < 0), once (0) or polling
// until waitMs milliseconds have passed.
bool AcquireFlock(int fd, int32_t waitMs) {
    if (waitMs < 0) {
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (TryFlock(fd)) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
}

// True when fd is still the file at path: a lock file removed or replaced
// (a cleaner of the lock folder, an administrator removing stale locks) leaves
// this descriptor on an unlinked file while other processes lock the new one.
bool IsCurrentLockFile(int fd, const std::string& path) {
    struct stat held, named;
    if (::fstat(fd, &held) != 0) return false;
    if (::stat(path.c_str(), &named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Takes the lock of a hold's lock file. A lock taken on a file that is no
// longer the one at its path excludes nobody: the old descriptor is closed and
// the file at the path opened (created) and locked instead, until the lock is
// held on the current file. False on time-out, when the file cannot be opened
// or keeps being replaced.
bool AcquireCurrentLockFile(THold& hold, int32_t waitMs) {
    constexpr int kMaxReopens = 8;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (int reopens = 0;; ++reopens) {
        if (!AcquireFlock(hold.Fd, waitMs)) return false;
        if (IsCurrentLockFile(hold.Fd, hold.Path)) return true;
        if (reopens == kMaxReopens) {
            ::flock(hold.Fd, LOCK_UN);
            return false;
        }
        CloseHoldFd(hold.Fd);  // releases the lock on the stale file
        hold.Fd = OpenLockFile(hold.Path);
        if (hold.Fd < 0) return false;
        if (waitMs > 0) waitMs = MillisecondsLeft(deadline);
    }
}

// A lock file replaced while this thread held it: a newcomer that opened the
// file now at the path can take that one, and two holders would run at once.
// The hold moves to the current file (waiting for it as asked) before the
// thread goes on; the lock of the replaced file is given up once it has. False
// (the hold stays on the old file, its count unchanged) on time-out or when the
// current file cannot be opened.
bool MoveHoldToCurrentLockFile(THold& hold, int32_t waitMs) {
    THold moved{OpenLockFile(hold.Path), 0, hold.FolderGeneration, hold.Path};
    if (moved.Fd < 0) return false;
    if (!AcquireCurrentLockFile(moved, waitMs)) {
        CloseHoldFd(moved.Fd);
        return false;
    }
    CloseHoldFd(hold.Fd);
    hold.Fd = moved.Fd;
    return true;
}

// The hold-table key of a mutex name: the name itself when it has no separator
// (no copy), else MutexFileName in scratch.
std::string_view HoldKey(std::string_view name, std::string& scratch) {
    if (name.find_first_of("/\\") == std::string_view::npos) return name;
    scratch = MutexFileName(name);
    return scratch;
}

// The entry of a mutex name, or nullptr.
THoldEntry* FindHold(std::string_view name) {
    if (tLast != nullptr && tLastName == name) return tLast;
    std::string scratch;
    const auto it = tHolds.find(HoldKey(name, scratch));
    if (it == tHolds.end()) return nullptr;
    tLastName.assign(name);
    tLast = &*it;
    return tLast;
}

void CloseHold(THoldEntry* entry) {
    CloseHoldFd(entry->second.Fd);
    if (entry == tLast) tLast = nullptr;
    tHolds.erase(entry->first);
}

}  // namespace

void SetLockFolder(std::string_view folder) {
    std::string converted = ToLinuxPath(folder);
    std::lock_guard<std::mutex> lock(gFolderMutex);
    gLockFolder = std::move(converted);
    gFolderGeneration.fetch_add(1, std::memory_order_relaxed);
}

std::string LockFolder() {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    return gLockFolder;
}

std::string LockFilePath(std::string_view fileName) {
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find('\0') != std::string_view::npos)
        return {};
    std::string folder = LockFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!EnsureFolder(folder)) return {};
    return folder + "/" + std::string(fileName);
}

uint64_t LockFolderGeneration() noexcept { return gFolderGeneration.load(std::memory_order_acquire); }

int OpenLockFolderFile(const std::string& path, bool readOnlyToo) {
    if (path.empty()) return -1;
    int fd = OpenLockFolderFileOnce(path, readOnlyToo);
    if (fd < 0 && errno == ENOENT) {  // the folder itself was removed since
        const std::string folder = FolderWithoutSlash(path);
        if (folder.size() > 1 && EnsureFolder(folder)) fd = OpenLockFolderFileOnce(path, readOnlyToo);
    }
    return fd;
}

std::string MutexFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (c != '/' && c != '\\') out.push_back(c);
    return out;
}

int32_t LockNamedMutex(std::string_view name, int32_t waitMs) {
    const uint64_t generation = gFolderGeneration.load(std::memory_order_relaxed);
    THoldEntry* entry = FindHold(name);
    if (entry != nullptr) {
        if (entry->second.Count > 0) {
            if (!entry->second.OnFile && !IsCurrentLockFile(entry->second.Fd, entry->second.Path) &&
                !MoveHoldToCurrentLockFile(entry->second, waitMs)) {
                return kLocked;
            }
            ++entry->second.Count;
            return kOk;
        }
        if (entry->second.OnFile || entry->second.FolderGeneration != generation) {
            CloseHold(entry);
            entry = nullptr;
        }
    }
    if (entry == nullptr) {
        std::string scratch;
        const std::string_view key = HoldKey(name, scratch);
        std::string path = LockFilePath(key);
        const int fd = OpenLockFile(path);
        if (fd < 0) return kLocked;  // cannot be created: waiting will not help
        try {
            entry = &*tHolds.emplace(std::string(key), THold{fd, 0, generation, std::move(path)}).first;
        } catch (...) {
            CloseHoldFd(fd);
            return kLocked;
        }
    }
    if (!AcquireCurrentLockFile(entry->second, waitMs)) {
        if (entry->second.Fd < 0) CloseHold(entry);
        return kLocked;
    }
    entry->second.Count = 1;
    return kOk;
}

bool TryLockNamedMutex(std::string_view name) { return LockNamedMutex(name, 0) == kOk; }

int32_t LockMutexOnFile(std::string_view name, std::string_view path, int32_t waitMs, TLockFileOpener open,
                        bool* refused, int64_t byte, bool* heldShared) {
    if (refused != nullptr) *refused = false;
    if (heldShared != nullptr) *heldShared = false;
    THoldEntry* entry = FindHold(name);
    if (entry != nullptr) {
        if (entry->second.Count > 0) {
            ++entry->second.Count;
            return kOk;
        }
        if (!entry->second.OnFile || entry->second.Path != path || entry->second.Byte != byte) {
            CloseHold(entry);
            entry = nullptr;
        }
    }
    if (entry == nullptr) {
        std::string scratch;
        const std::string_view key = HoldKey(name, scratch);
        if (key.empty() || path.empty() || byte < 0) return kLocked;
        try {
            THold hold{-1, 0, 0, std::string(path), true, byte};
            if (!OpenLockedFile(hold, open, refused)) return kLocked;
            try {
                entry = &*tHolds.emplace(std::string(key), std::move(hold)).first;
            } catch (...) {
                CloseHoldFd(hold.Fd);
                return kLocked;
            }
        } catch (...) {
            return kLocked;
        }
    }
    if (!AcquireLockedFile(entry->second, waitMs, open, refused, heldShared)) {
        if (entry->second.Fd < 0) CloseHold(entry);
        return kLocked;
    }
    entry->second.Count = 1;
    entry->second.WaitMs = waitMs;
    return kOk;
}

TFileHoldCheck ConfirmMutexOnFile(std::string_view name, TLockFileOpener open) noexcept {
    THoldEntry* entry = FindHold(name);
    if (entry == nullptr || entry->second.Count == 0 || !entry->second.OnFile) return TFileHoldCheck::kKept;
    THold& hold = entry->second;
    if (HoldsFileAtPath(hold)) return TFileHoldCheck::kKept;
    try {
        THold moved{-1, 0, 0, hold.Path, true, hold.Byte};
        if (!OpenLockedFile(moved, open, nullptr)) return TFileHoldCheck::kLost;
        if (!AcquireLockedFile(moved, hold.WaitMs, open, nullptr)) {
            CloseHoldFd(moved.Fd);
            return TFileHoldCheck::kLost;
        }
        // Held on the file at the path now: the lock of the old one goes
        // with its descriptor.
        CloseHoldFd(hold.Fd);
        hold.Fd = moved.Fd;
        hold.Device = moved.Device;
        hold.Inode = moved.Inode;
        return TFileHoldCheck::kRetaken;
    } catch (...) {
        return TFileHoldCheck::kLost;
    }
}

void UnlockNamedMutex(std::string_view name) {
    THoldEntry* entry = FindHold(name);
    if (entry == nullptr || entry->second.Count == 0) return;
    if (--entry->second.Count > 0) return;
    if (entry->second.OnFile) {
        ReleaseFileLock(entry->second.Fd, entry->second.Byte);
        entry->second.Released = std::chrono::steady_clock::now();
    } else {
        ::flock(entry->second.Fd, LOCK_UN);
    }
    if (tHolds.size() > kMaxKeptLockFiles) CloseHold(entry);
}

int32_t NamedMutexHolds(std::string_view name) {
    const THoldEntry* entry = FindHold(name);
    return entry == nullptr ? 0 : entry->second.Count;
}

bool HoldsAnyNamedMutex() {
    for (const auto& [name, hold] : tHolds)
        if (hold.Count > 0) return true;
    return false;
}

TNamedMutexGuard::TNamedMutexGuard(std::string_view name, int32_t waitMs) : Name_(name) {
    Locked_ = LockNamedMutex(Name_, waitMs) == kOk;
}

TNamedMutexGuard::~TNamedMutexGuard() { Unlock(); }

void TNamedMutexGuard::Unlock() {
    if (!Locked_) return;
    Locked_ = false;
    UnlockNamedMutex(Name_);
}

}  // namespace tolma
