#include "gateway/records/log_lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/foundation/side_file.h"

namespace tolma::gateway {

namespace {

// The folder that holds the file at path.
bool FolderOf(const std::string& path, struct stat& folder) noexcept {
    try {
        const size_t slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
        return ::stat(name.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
    } catch (...) {
        errno = ENOMEM;
        return false;
    }
}

// Whose lock file may be opened besides this user's: the writers of its
// folder (its owner, its group where the group may write it, anyone where
// everyone may).
TSideFileOwners FolderWriters(const std::string& lockPath) noexcept {
    struct stat folder;
    return FolderOf(lockPath, folder) ? SideFileOwnersOf(folder) : TSideFileOwners{};
}

// Gives a lock file just made (made), or one of this user (any, for root),
// the folder's group and the bits LogLockFileBits gives, and the folder's
// owner when root gives them. Where the group cannot be given (this user is
// not of the folder's group), the file's own group gets nothing.
void TakeFolderRights(int fd, const struct stat& folder, bool made) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    const bool root = ::geteuid() == 0;
    if (!made && !root && st.st_uid != ::geteuid()) return;
    bool folderGroup = st.st_gid == folder.st_gid && (!root || st.st_uid == folder.st_uid);
    if (!folderGroup)
        folderGroup = ::fchown(fd, root ? folder.st_uid : static_cast<uid_t>(-1), folder.st_gid) == 0;
    const mode_t bits = LogLockFileBits(folder.st_mode) & (folderGroup ? 0666 : 0606);
    if ((st.st_mode & 07777) != bits) (void)::fchmod(fd, bits);
}

}  // namespace

std::string LogLockFileOf(const std::string& logPath) { return logPath + ".lck"; }

mode_t LogLockFileBits(mode_t folderMode) noexcept {
    mode_t bits = 0;
    if ((folderMode & S_IWUSR) != 0) bits |= S_IRUSR | S_IWUSR;
    if ((folderMode & S_IWGRP) != 0) bits |= S_IRGRP | S_IWGRP;
    if ((folderMode & S_IWOTH) != 0) bits |= S_IROTH | S_IWOTH;
    return bits;
}

int OpenLogLockFile(const std::string& lockPath) {
    struct stat folder;
    if (!FolderOf(lockPath, folder)) return -1;
    int fd = OpenSideFile(lockPath, O_RDWR, &FolderWriters);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        // Made closed to everyone else; its rights are given on its descriptor.
        fd = CreateSideFile(lockPath, O_RDWR, 0600);
        made = fd >= 0;
        if (fd < 0 && errno == EEXIST) fd = OpenSideFile(lockPath, O_RDWR, &FolderWriters);
    }
    if (fd >= 0) TakeFolderRights(fd, folder, made);
    return fd;
}

}  // namespace tolma::gateway
