// Byte-range locks of open file descriptions (F_OFD_SETLK): unlike process
// locks, two contexts of one process exclude each other, and closing one of a
// process's descriptors does not drop the locks taken through another.
#include "engine/storage/lock_owners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/journal/file_mapping.h"

namespace tolma {
namespace {

// One byte of the owner file, for F_OFD_SETLK / F_OFD_GETLK.
struct flock ByteRange(short type, int32_t byte) {
    struct flock range{};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    range.l_pid = 0;  // required of open-file-description locks
    return range;
}

bool SetByteLock(int ownerFile, short type, int32_t byte) {
    if (ownerFile < 0 || byte < 0) return false;
    struct flock range = ByteRange(type, byte);
    while (::fcntl(ownerFile, F_OFD_SETLK, &range) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

int OpenLockOwnerFile(int mstHandle) {
    struct stat held;
    const TFileIdentity* id = IdentityOf(mstHandle);
    if (id == nullptr || id->Path.empty() || ::fstat(mstHandle, &held) != 0) return -1;
    int fd = ::open(id->Path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(id->Path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat opened;
    if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != held.st_dev || opened.st_ino != held.st_ino)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool TakeLockOwnership(int ownerFile, int32_t byte) { return SetByteLock(ownerFile, F_WRLCK, byte); }

void ReleaseLockOwnership(int ownerFile, int32_t byte) { SetByteLock(ownerFile, F_UNLCK, byte); }

bool LockOwnedElsewhere(int ownerFile, int32_t byte) {
    if (ownerFile < 0 || byte < 0) return true;
    struct flock range = ByteRange(F_WRLCK, byte);
    while (::fcntl(ownerFile, F_OFD_GETLK, &range) != 0) {
        if (errno != EINTR) return true;
    }
    return range.l_type != F_UNLCK;
}

}  // namespace tolma
