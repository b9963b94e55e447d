// Side files opened and made without following a name planted by another.
#include "engine/foundation/side_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <tuple>

namespace tolma {
namespace {

constexpr uid_t kNoUser = static_cast<uid_t>(-1);
constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

int ErrorOf(TSideFileRefusal refusal) noexcept {
    switch (refusal) {
        case TSideFileRefusal::kLink: return ELOOP;
        case TSideFileRefusal::kNotRegular: return EINVAL;
        case TSideFileRefusal::kLinks: return EMLINK;
        case TSideFileRefusal::kOwner: return EPERM;
        case TSideFileRefusal::kNone: break;
    }
    return 0;
}

// True the first time this process meets key (a forked child is another
// process: it says everything again).
bool FirstTime(const std::string& path, int reason) noexcept {
    static std::mutex reportedMutex;
    static std::set<std::tuple<std::string, int>> reported;
    static pid_t reporter = 0;
    try {
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (reporter != ::getpid()) {
            reported.clear();
            reporter = ::getpid();
        }
        return reported.emplace(path, reason).second;
    } catch (...) {
        return false;
    }
}

void ReportRefusal(const std::string& path, TSideFileRefusal refusal, const struct stat& st) noexcept {
    if (!FirstTime(path, static_cast<int>(refusal))) return;
    const char* file = path.c_str();
    switch (refusal) {
        case TSideFileRefusal::kLink:
            std::fprintf(stderr,
                         "tolma: %s is a symbolic link: it is not opened (a file beside a database or in a lock "
                         "folder is never used through a link)\n",
                         file);
            break;
        case TSideFileRefusal::kNotRegular:
            std::fprintf(stderr, "tolma: %s is not a regular file: it is not used\n", file);
            break;
        case TSideFileRefusal::kLinks:
            std::fprintf(stderr,
                         "tolma: %s has %llu hard links: it is not used (another name may give it to another "
                         "user's file)\n",
                         file, static_cast<unsigned long long>(st.st_nlink));
            break;
        case TSideFileRefusal::kOwner:
            std::fprintf(stderr,
                         "tolma: %s belongs to user %lu, neither this user nor one who may write the files it goes "
                         "with: it is not used\n",
                         file, static_cast<unsigned long>(st.st_uid));
            break;
        case TSideFileRefusal::kNone: break;
    }
}

bool OwnerAccepted(const struct stat& st, const std::string& path, TSideFileOwnersOf ownersOf) noexcept {
    if (st.st_uid == ::geteuid()) return true;
    if (ownersOf == nullptr) return false;
    const TSideFileOwners owners = ownersOf(path);
    return owners.Anyone || (owners.Owner != kNoUser && st.st_uid == owners.Owner) ||
           (owners.Group != kNoGroup && st.st_gid == owners.Group);
}

// A file opened for reading alone may have other hard links (a copy of a
// database's folder made with hard links reads its journal): nothing is
// written through it.
TSideFileRefusal RefusalOf(const struct stat& st, int access, const std::string& path,
                           TSideFileOwnersOf ownersOf) noexcept {
    if (!S_ISREG(st.st_mode)) return TSideFileRefusal::kNotRegular;
    if (st.st_nlink != 1 && (access & O_ACCMODE) != O_RDONLY) return TSideFileRefusal::kLinks;
    if (!OwnerAccepted(st, path, ownersOf)) return TSideFileRefusal::kOwner;
    return TSideFileRefusal::kNone;
}

// The refusal behind an open that failed with error: a link (ELOOP under
// O_NOFOLLOW), or a FIFO without a reader, a socket or a folder (ENXIO,
// EISDIR); kNone when the name is none of these.
TSideFileRefusal RefusalOfFailedOpen(const std::string& path, int error, struct stat& st) noexcept {
    if (error != ELOOP && error != ENXIO && error != EISDIR) return TSideFileRefusal::kNone;
    if (::lstat(path.c_str(), &st) != 0) return TSideFileRefusal::kNone;
    if (S_ISLNK(st.st_mode)) return TSideFileRefusal::kLink;
    return S_ISREG(st.st_mode) ? TSideFileRefusal::kNone : TSideFileRefusal::kNotRegular;
}

std::string WithoutTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

TSideFileOwners SideFileOwnersOf(const struct stat& model) noexcept {
    TSideFileOwners owners;
    owners.Owner = model.st_uid;
    if ((model.st_mode & S_IWGRP) != 0) owners.Group = model.st_gid;
    owners.Anyone = (model.st_mode & S_IWOTH) != 0;
    return owners;
}

TSideFileOwners AnyOwner(const std::string&) noexcept {
    TSideFileOwners owners;
    owners.Anyone = true;
    return owners;
}

int OpenSideFile(const std::string& path, int flags, TSideFileOwnersOf ownersOf, TSideFileRefusal* refusal) noexcept {
    if (refusal != nullptr) *refusal = TSideFileRefusal::kNone;
    const int access = flags & (O_ACCMODE | O_APPEND);
    int fd;
    while ((fd = ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    struct stat st {};
    TSideFileRefusal why = TSideFileRefusal::kNone;
    if (fd < 0) {
        const int error = errno;
        why = RefusalOfFailedOpen(path, error, st);
        if (why == TSideFileRefusal::kNone) {
            errno = error;
            return -1;
        }
    } else if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    } else if (st.st_nlink == 0) {
        // Removed between the open and now (a tool that tidies up): the
        // file is gone, as if the open had come a moment later.
        ::close(fd);
        errno = ENOENT;
        return -1;
    } else {
        why = RefusalOf(st, access, path, ownersOf);
    }
    if (why != TSideFileRefusal::kNone) {
        if (fd >= 0) ::close(fd);
        ReportRefusal(path, why, st);
        if (refusal != nullptr) *refusal = why;
        errno = ErrorOf(why);
        return -1;
    }
    // Opened without waiting in case it was a FIFO; the regular file reads
    // and writes as usual (its status flags as asked, without O_NONBLOCK).
    ::fcntl(fd, F_SETFL, access & O_APPEND);
    return fd;
}

int CreateSideFile(const std::string& path, int flags, mode_t mode) noexcept {
    const int access = flags & (O_ACCMODE | O_APPEND);
    int fd;
    while ((fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode)) < 0 &&
           errno == EINTR) {
    }
    return fd;
}

int MakeLockFolder(const std::string& folder) {
    if (folder.empty()) return ENOENT;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const int rc = MakeLockFolder(folder.substr(0, slash));
        if (rc != 0) return rc;
    }
    if (::mkdir(folder.c_str(), 0770) != 0) return errno == EEXIST ? 0 : errno;
    // The umask may have narrowed it: 0770 on its descriptor, once it is
    // known to be this user's (a name swapped in meanwhile is left alone).
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) ::fchmod(fd, (st.st_mode & S_ISGID) | 0770);
    ::close(fd);
    return 0;
}

std::string LockFolderRefusal(const std::string& folder) {
    const std::string named = WithoutTrailingSlashes(folder);
    const uid_t self = ::geteuid();
    struct stat st {};
    if (::lstat(named.c_str(), &st) != 0) return "it cannot be found";
    if (S_ISLNK(st.st_mode)) {
        if (st.st_uid != 0 && st.st_uid != self)
            return "it is named through a symbolic link of user " + std::to_string(st.st_uid) +
                   ", neither root nor this user";
        if (::stat(named.c_str(), &st) != 0) return "it cannot be found";
    }
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
    if (st.st_uid != 0 && st.st_uid != self)
        return "it belongs to user " + std::to_string(st.st_uid) + ", neither root nor this user";
    if ((st.st_mode & S_IWOTH) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("every user may write it (mode ") + mode + ")";
    }
    return {};
}

void ReportRefusedLockFolder(const std::string& folder, const std::string& why) noexcept {
    if (!FirstTime(folder, -1)) return;
    std::fprintf(stderr,
                 "tolma: the lock folder %s is not used: %s; the locks that belong to no database are not taken and "
                 "no truncation counter is kept there (a lock folder belongs to root or to its user, and no one "
                 "else but its group may write it)\n",
                 folder.c_str(), why.c_str());
}

}  // namespace tolma
