// Named system mutexes held as flock locks on files of the lock folder.
#include "engine/foundation/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/status.h"

namespace tolma {
namespace {

std::mutex gFolderMutex;
std::string gLockFolder = "/run/lock/tolma";

// Holds of this thread: lock file name -> descriptor and count. Each thread
// opens its own descriptor, so two threads of one process exclude each other
// through flock just as two processes do.
struct THold {
    int Fd;
    int32_t Count;
};
thread_local std::unordered_map<std::string, THold> tHolds;

constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Creates folder and its missing parents; a folder created here gets mode 0770.
bool EnsureFolder(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string_view parent = FolderOf(folder);
    if (parent.size() > 1 && !EnsureFolder(std::string(parent.substr(0, parent.size() - 1)))) return false;
    if (::mkdir(folder.c_str(), 0770) != 0) return errno == EEXIST;
    ::chmod(folder.c_str(), 0770);  // the umask may have narrowed it
    return true;
}

// Opens (creating) the lock file of a mutex; -1 when it cannot.
int OpenLockFile(const std::string& fileName) {
    if (fileName.empty() || fileName == "." || fileName == ".." ||
        fileName.find('\0') != std::string::npos)
        return -1;
    std::string folder = LockFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!EnsureFolder(folder)) return -1;
    const std::string path = folder + "/" + fileName;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd;
}

// One attempt: true when this thread holds the mutex afterwards.
bool TryOnce(const std::string& fileName, int& fd) {
    if (fd < 0) fd = OpenLockFile(fileName);
    if (fd < 0) return false;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

void SetLockFolder(std::string_view folder) {
    std::string converted = ToLinuxPath(folder);
    std::lock_guard<std::mutex> lock(gFolderMutex);
    gLockFolder = std::move(converted);
}

std::string LockFolder() {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    return gLockFolder;
}

std::string MutexFileName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (c != '/' && c != '\\') out.push_back(c);
    return out;
}

int32_t LockNamedMutex(std::string_view name, int32_t waitMs) {
    const std::string fileName = MutexFileName(name);
    if (auto it = tHolds.find(fileName); it != tHolds.end()) {
        ++it->second.Count;
        return kOk;
    }
    int fd = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    for (;;) {
        if (TryOnce(fileName, fd)) {
            try {
                tHolds.emplace(fileName, THold{fd, 1});
            } catch (...) {
                ::close(fd);
                return kLocked;
            }
            return kOk;
        }
        if (fd < 0) return kLocked;  // cannot be created: waiting will not help
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
    }
    ::close(fd);
    return kLocked;
}

bool TryLockNamedMutex(std::string_view name) { return LockNamedMutex(name, 0) == kOk; }

void UnlockNamedMutex(std::string_view name) {
    const auto it = tHolds.find(MutexFileName(name));
    if (it == tHolds.end()) return;
    if (--it->second.Count > 0) return;
    ::flock(it->second.Fd, LOCK_UN);
    ::close(it->second.Fd);
    tHolds.erase(it);
}

int32_t NamedMutexHolds(std::string_view name) {
    const auto it = tHolds.find(MutexFileName(name));
    return it == tHolds.end() ? 0 : it->second.Count;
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
