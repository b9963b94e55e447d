/*
 * Keeps the page cache in folders reached only through open descriptors. Children are opened with
 * openat and O_NOFOLLOW, and only regular files of this user are read, listed or counted. Writes
 * go to a per-process temporary file renamed into place, so a reader sees either the old file or
 * the whole new one. TRangeLocks owns a lock file's descriptor and polls byte-range locks on it
 * until a deadline. Trim walks the tree under its own lock and removes the least recently used
 * removable files until the total fits.
 */
#include "gateway/files/page_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "engine/foundation/file_lookup.h"
#include "engine/journal/byte_lock.h"
#include "gateway/core/child_process.h"

namespace tolma::gateway {

namespace {

// O_NOFOLLOW makes opening a link fail, and O_DIRECTORY makes opening anything but a folder fail.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr char kTrimLockName[] = "trim.lock";
// Written by Child into each folder it makes with an item id; Trim removes files only from folders
// that hold it.
constexpr char kLevelFileName[] = "itemID";
// The cache's tree is a few levels deep; nothing deeper is walked.
constexpr int kMaxTrimDepth = 16;
constexpr useconds_t kLockPollMicros = 20000;

// A folder (or file) of this user: the cache holds nothing made by others.
bool IsOwn(const struct stat& info) noexcept { return info.st_uid == ::geteuid(); }

// Loops over partial writes and retries EINTR; a write of zero bytes counts as failure, so the
// loop cannot spin.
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
    // Searching from index 1 skips the root's own slash: "/a/b" makes "/a", then "/a/b". The first
    // mkdir error other than EEXIST stops the loop, and the later open then fails.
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

// The self-move guard keeps the descriptor from being closed and then kept.
TCacheFolder& TCacheFolder::operator=(TCacheFolder&& other) noexcept {
    if (this != &other) {
        if (Fd_ >= 0) ::close(Fd_);
        Fd_ = other.Fd_;
        other.Fd_ = -1;
    }
    return *this;
}

// Trailing slashes are dropped but a lone "/" stays; a relative path gives a folder that is not
// open.
TCacheFolder TCacheFolder::OpenRoot(const std::string& root) {
    std::string path = root;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/') return {};
    MakeFolders(path);
    TCacheFolder folder(::open(path.c_str(), kFolderFlags));
    struct stat info;
    // The root must belong to this user and have no group or other permission bits.
    if (!folder.IsOpen() || ::fstat(folder.Fd_, &info) != 0 || !IsOwn(info) || (info.st_mode & 077) != 0) return {};
    return folder;
}

TCacheFolder TCacheFolder::Child(const std::string& name, std::string_view itemId) const {
    // "." is refused so that a child never aliases its parent.
    if (!IsOpen() || !IsPlainName(name) || name == ".") return {};
    // made is true only when this call created the folder, so an existing level file is never
    // rewritten; O_EXCL also refuses one that already stands.
    const bool made = ::mkdirat(Fd_, name.c_str(), 0700) == 0;
    TCacheFolder child(::openat(Fd_, name.c_str(), kFolderFlags));
    struct stat info;
    if (!child.IsOpen() || ::fstat(child.Fd_, &info) != 0 || !IsOwn(info)) return {};
    if (made && !itemId.empty()) {
        const int fd = ::openat(child.Fd_, kLevelFileName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            WriteWhole(fd, std::string(itemId) + "\r\n");
            ::close(fd);
        }
    }
    return child;
}

// On false, bytes is empty, or holds what was read before a short read.
bool TCacheFolder::ReadFile(const std::string& name, std::string& bytes, bool used) const {
    bytes.clear();
    if (!IsOpen() || !IsPlainName(name)) return false;
    // O_NONBLOCK keeps the open of a FIFO standing under the name from blocking; fstat then
    // rejects it.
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
    // Sized from fstat: a file that shrinks meanwhile reads short and gives false, and one that
    // grows is read only up to its old size.
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    // Setting the times to now marks the file as just used, so Trim, which removes the oldest
    // modification times first, keeps it longer.
    if (used) ::futimens(fd, nullptr);
    ::close(fd);
    bytes.resize(done);
    return done == static_cast<size_t>(info.st_size);
}

bool TCacheFolder::WriteFile(const std::string& name, std::string_view bytes) const {
    if (!IsOpen() || !IsPlainName(name)) return false;
    // The process id in the name keeps concurrent writers apart; a leftover of a process that had
    // the same id is removed first.
    const std::string partial = name + "." + std::to_string(::getpid()) + ".part";
    ::unlinkat(Fd_, partial.c_str(), 0);
    const int fd = ::openat(Fd_, partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = WriteWhole(fd, bytes);
    // A failed close counts as a failed write.
    ok = ::close(fd) == 0 && ok;
    // The rename replaces whatever stands under the name, a link included.
    if (ok) ok = ::renameat(Fd_, partial.c_str(), Fd_, name.c_str()) == 0;
    // On any failure only the temporary file goes; the file under the name is left as it was.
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
    // Directories stay, and a link is removed itself, not the file it points to.
    if (::fstatat(Fd_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(info.st_mode))
        ::unlinkat(Fd_, name.c_str(), 0);
}

std::vector<std::string> TCacheFolder::FileNames() const {
    std::vector<std::string> names;
    if (!IsOpen()) return names;
    // fdopendir takes over the descriptor it is given, so a fresh one for "." is opened and Fd_
    // stays open.
    const int fd = ::openat(Fd_, ".", kFolderFlags);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) ::close(fd);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        struct stat info;
        // Some file systems report DT_UNKNOWN, so the type is then read with fstatat.
        const bool regular = entry->d_type == DT_REG ||
                             (entry->d_type == DT_UNKNOWN && ::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISREG(info.st_mode));
        if (regular) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

TRangeLocks TCacheFolder::OpenLocks(const std::string& name) const {
    if (!IsOpen() || !IsPlainName(name)) return {};
    // O_CREAT lets the first user make the lock file; it is never truncated, since only its locks
    // matter.
    TRangeLocks locks(::openat(Fd_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat info;
    if (!locks.IsOpen() || ::fstat(locks.Fd_, &info) != 0 || !S_ISREG(info.st_mode) || !IsOwn(info)) return {};
    return locks;
}

namespace {

// A file that the size bound may remove: where it lies below the trimmed
// folder ("a/b", empty for the folder itself), its name, size and age.
struct TTrimmedFile {
    // The modification time, which ReadFile refreshes on use, so the smallest value marks the
    // least recently used file.
    struct timespec Modified {};
    uint64_t Size = 0;
    std::string Folder, Name;
};

// The removable files of the folders below fd (at relative) that the cache
// made, added to files.
void CollectFiles(int fd, const std::string& relative, int depth, bool (*removable)(std::string_view),
                  std::vector<TTrimmedFile>& files) {
    const int listed = ::openat(fd, ".", kFolderFlags);
    DIR* dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) ::close(listed);
        return;
    }
    struct stat info;
    // Files directly in the trimmed folder, and in folders without an own level file, are never
    // collected.
    const bool made = depth > 0 && ::fstatat(fd, kLevelFileName, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(info.st_mode) && IsOwn(info);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !IsOwn(info)) continue;
        // At kMaxTrimDepth a folder is neither entered nor collected.
        if (S_ISDIR(info.st_mode) && depth < kMaxTrimDepth) {
            const int child = ::openat(fd, name.c_str(), kFolderFlags);
            if (child < 0) continue;
            CollectFiles(child, relative.empty() ? name : relative + "/" + name, depth + 1, removable, files);
            ::close(child);
        } else if (made && S_ISREG(info.st_mode) && removable(name)) {
            files.push_back({info.st_mtim, static_cast<uint64_t>(info.st_size), relative, name});
        }
    }
    ::closedir(dir);
}

// The folder relative below fd, opened one level at a time without
// following a link; -1 when one is missing.
int OpenBelow(int fd, const std::string& relative) {
    // Each level is opened without following a link, so a folder replaced by a link after
    // collection is not entered.
    int at = ::openat(fd, ".", kFolderFlags);
    for (size_t start = 0; at >= 0 && start < relative.size();) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const int next = ::openat(at, relative.substr(start, end - start).c_str(), kFolderFlags);
        ::close(at);
        at = next;
        start = end + 1;
    }
    return at;
}

}  // namespace

// Returns the bytes of removable files left, or 0 when the folder is not open or another trimmer
// holds the trim lock. The lock is tried with deadline 0, so a second trimmer gives up.
uint64_t TCacheFolder::Trim(uint64_t maxBytes, bool (*removable)(std::string_view name)) const {
    if (!IsOpen()) return 0;
    const TRangeLocks trimming = OpenLocks(kTrimLockName);
    if (!trimming.Lock(0, true, 0)) return 0;
    std::vector<TTrimmedFile> files;
    CollectFiles(Fd_, "", 0, removable, files);
    uint64_t total = 0;
    for (const TTrimmedFile& file : files) total += file.Size;
    if (total <= maxBytes) return total;
    // Sorted oldest first.
    std::sort(files.begin(), files.end(), [](const TTrimmedFile& a, const TTrimmedFile& b) {
        return a.Modified.tv_sec != b.Modified.tv_sec ? a.Modified.tv_sec < b.Modified.tv_sec
                                                      : a.Modified.tv_nsec < b.Modified.tv_nsec;
    });
    int folder = -1;
    // Points into files, which the loop does not change; the folder is reopened only when the next
    // file's folder differs.
    const std::string* opened = nullptr;
    for (const TTrimmedFile& file : files) {
        if (total <= maxBytes) break;
        if (opened == nullptr || *opened != file.Folder) {
            if (folder >= 0) ::close(folder);
            folder = OpenBelow(Fd_, file.Folder);
            opened = &file.Folder;
        }
        // ENOENT counts as removed, since another process got there first; any other failure
        // leaves the size counted, so the result may stay above maxBytes.
        if (folder >= 0 && (::unlinkat(folder, file.Name.c_str(), 0) == 0 || errno == ENOENT)) total -= file.Size;
    }
    if (folder >= 0) ::close(folder);
    return total;
}

TRangeLocks::~TRangeLocks() {
    if (Fd_ >= 0) ::close(Fd_);
}

TRangeLocks::TRangeLocks(TRangeLocks&& other) noexcept : Fd_(other.Fd_) { other.Fd_ = -1; }

TRangeLocks& TRangeLocks::operator=(TRangeLocks&& other) noexcept {
    if (this != &other) {
        if (Fd_ >= 0) ::close(Fd_);
        Fd_ = other.Fd_;
        other.Fd_ = -1;
    }
    return *this;
}

// Locks the one byte at offset at; a busy lock is retried every 20 ms until MonotonicMs reaches
// deadlineMs, while kFailed ends the wait at once.
bool TRangeLocks::Lock(uint64_t at, bool exclusive, int64_t deadlineMs) const {
    if (Fd_ < 0) return false;
    for (;;) {
        const TByteLock set = SetByteLock(Fd_, static_cast<int64_t>(at), exclusive ? F_WRLCK : F_RDLCK);
        if (set == TByteLock::kSet) return true;
        if (set == TByteLock::kFailed || MonotonicMs() >= deadlineMs) return false;
        ::usleep(kLockPollMicros);
    }
}

void TRangeLocks::Unlock(uint64_t at) const {
    // Letting go fails only for a descriptor that holds nothing.
    if (Fd_ >= 0) (void)SetByteLock(Fd_, static_cast<int64_t>(at), F_UNLCK);
}

}  // namespace tolma::gateway
