#include "gateway/files/page_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/foundation/file_lookup.h"
#include "gateway/files/child_process.h"

namespace tolma::gateway {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder (or file) of this user: the cache holds nothing made by others.
bool IsOwn(const struct stat& info) noexcept { return info.st_uid == ::geteuid(); }

bool WriteWhole(int fd, std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Makes the missing folders of path, each with mode 0700.
void MakeFolders(const std::string& path) {
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        if (!prefix.empty() && ::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

}  // namespace

TCacheFolder::~TCacheFolder() {
    if (Fd_ >= 0) ::close(Fd_);
}

TCacheFolder::TCacheFolder(TCacheFolder&& other) noexcept : Fd_(other.Fd_) { other.Fd_ = -1; }

TCacheFolder& TCacheFolder::operator=(TCacheFolder&& other) noexcept {
    if (this != &other) {
        if (Fd_ >= 0) ::close(Fd_);
        Fd_ = other.Fd_;
        other.Fd_ = -1;
    }
    return *this;
}

TCacheFolder TCacheFolder::OpenRoot(const std::string& root) {
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') return {};
    MakeFolders(path);
    TCacheFolder folder(::open(path.c_str(), kFolderFlags));
    struct stat info;
    if (!folder.IsOpen() || ::fstat(folder.Fd_, &info) != 0 || !IsOwn(info) || (info.st_mode & 077) != 0) return {};
    return folder;
}

TCacheFolder TCacheFolder::Child(const std::string& name, std::string_view itemId) const {
    if (!IsOpen() || !IsPlainName(name) || name == ".") return {};
    const bool made = ::mkdirat(Fd_, name.c_str(), 0700) == 0;
    TCacheFolder child(::openat(Fd_, name.c_str(), kFolderFlags));
    struct stat info;
    if (!child.IsOpen() || ::fstat(child.Fd_, &info) != 0 || !IsOwn(info)) return {};
    if (made && !itemId.empty()) {
        const int fd = ::openat(child.Fd_, "itemID", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            WriteWhole(fd, std::string(itemId) + "\r\n");
            ::close(fd);
        }
    }
    return child;
}

bool TCacheFolder::ReadFile(const std::string& name, std::string& bytes) const {
    bytes.clear();
    if (!IsOpen() || !IsPlainName(name)) return false;
    const int fd = ::openat(Fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const int openError = fd < 0 ? errno : 0;
    struct stat info;
    const bool regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && IsOwn(info);
    if (!regular) {
        if (fd >= 0) ::close(fd);
        // Absent, or something else than a page of ours: made afresh.
        if (openError != ENOENT) ::unlinkat(Fd_, name.c_str(), 0);
        return false;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    ::close(fd);
    bytes.resize(done);
    return done == static_cast<size_t>(info.st_size);
}

bool TCacheFolder::WriteFile(const std::string& name, std::string_view bytes) const {
    if (!IsOpen() || !IsPlainName(name)) return false;
    const std::string partial = name + "." + std::to_string(::getpid()) + ".part";
    ::unlinkat(Fd_, partial.c_str(), 0);
    const int fd = ::openat(Fd_, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteWhole(fd, bytes);
    ok = ::close(fd) == 0 && ok;
    // The rename replaces whatever stands under the name, a link included.
    if (ok) ok = ::renameat(Fd_, partial.c_str(), Fd_, name.c_str()) == 0;
    if (!ok) ::unlinkat(Fd_, partial.c_str(), 0);
    return ok;
}

bool TCacheFolder::HasFile(const std::string& name) const {
    struct stat info;
    return IsOpen() && IsPlainName(name) && ::fstatat(Fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode) && IsOwn(info);
}

void TCacheFolder::RemoveFile(const std::string& name) const {
    if (!IsOpen() || !IsPlainName(name)) return;
    struct stat info;
    if (::fstatat(Fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
        ::unlinkat(Fd_, name.c_str(), 0);
}

std::vector<std::string> TCacheFolder::FileNames() const {
    std::vector<std::string> names;
    if (!IsOpen()) return names;
    const int fd = ::openat(Fd_, ".", kFolderFlags);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info;
        const bool regular = entry->d_type == DT_REG ||
                             (entry->d_type == DT_UNKNOWN && ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISREG(info.st_mode));
        if (regular) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

int TCacheFolder::LockFile(const std::string& name, int64_t deadlineMs) const {
    if (!IsOpen() || !IsPlainName(name)) return -1;
    const int fd = ::openat(Fd_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (MonotonicMs() >= deadlineMs) break;
        ::usleep(20000);
    }
    ::close(fd);
    return -1;
}

}  // namespace tolma::gateway
