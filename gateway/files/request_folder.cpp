#include "gateway/files/request_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>

namespace tolma::gateway {

namespace {

constexpr std::string_view kFolderPrefix = "cgitolma_";
constexpr size_t kFolderNameLength = kFolderPrefix.size() + 6;  // mkdtemp's six characters

// The live folders of the process, one owner; the time-out path reads it
// from the entry thread while the worker may still be adding to it.
struct TLiveFolders {
    std::mutex Lock;
    std::set<std::string> Paths;
};

TLiveFolders& LiveFolders() {
    static TLiveFolders* folders = new TLiveFolders;  // never destroyed: used at _Exit
    return *folders;
}

void RemoveTree(const std::string& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

std::string TemporaryBase() {
    const char* base = std::getenv("TMPDIR");
    std::string folder = (base != nullptr && base[0] == '/') ? base : "/tmp";
    if (folder.back() != '/') folder.push_back('/');
    return folder;
}

bool IsRequestFolderName(std::string_view name) {
    return name.size() == kFolderNameLength && name.substr(0, kFolderPrefix.size()) == kFolderPrefix;
}

// Removes one leftover: the folder is opened without following a link, must
// be this user's and old enough, and its lock must be free; the lock is held
// while the folder is removed, so that two requests never remove one folder
// at once and a live owner is never surprised.
bool RemoveIfLeftover(int baseFd, const std::string& base, const char* name, time_t now) noexcept {
    const int fd = ::openat(baseFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool removed = false;
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && now - info.st_mtime >= kLeftoverFolderSeconds &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        RemoveTree(base + name);
        removed = true;
    }
    ::close(fd);
    return removed;
}

}  // namespace

TRequestFolder::~TRequestFolder() { Remove(); }

const std::string& TRequestFolder::Path() {
    if (!Path_.empty()) return Path_;
    const std::string base = TemporaryBase();
    RemoveLeftoverRequestFolders(base);
    std::string pattern = base + std::string(kFolderPrefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the request folder");
    // Held until the folder is removed or the process ends (the kernel lets
    // it go then), so that a later request knows the folder is in use.
    LockFd_ = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (LockFd_ >= 0 && ::flock(LockFd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(LockFd_);
        LockFd_ = -1;
    }
    {
        std::lock_guard<std::mutex> hold(LiveFolders().Lock);
        LiveFolders().Paths.insert(pattern);
    }
    Path_ = pattern + "/";
    return Path_;
}

void TRequestFolder::Remove() noexcept {
    if (Path_.empty()) return;
    std::string folder = Path_.substr(0, Path_.size() - 1);
    RemoveTree(folder);
    try {
        std::lock_guard<std::mutex> hold(LiveFolders().Lock);
        LiveFolders().Paths.erase(folder);
    } catch (...) {
    }
    if (LockFd_ >= 0) ::close(LockFd_);
    LockFd_ = -1;
    Path_.clear();
}

void RemoveLiveRequestFolders() noexcept {
    TLiveFolders& folders = LiveFolders();
    // try_lock: a worker stopped while holding the lock must not hang the exit.
    if (!folders.Lock.try_lock()) return;
    for (const std::string& path : folders.Paths) RemoveTree(path);
    folders.Paths.clear();
    folders.Lock.unlock();
}

int RemoveLeftoverRequestFolders(const std::string& base) noexcept {
    const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0) return 0;
    DIR* listing = ::fdopendir(baseFd);
    if (listing == nullptr) {
        ::close(baseFd);
        return 0;
    }
    std::string folder = base;
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    const time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
        if (IsRequestFolderName(entry->d_name) && RemoveIfLeftover(baseFd, folder, entry->d_name, now)) ++removed;
    }
    ::closedir(listing);
    return removed;
}

}  // namespace tolma::gateway
