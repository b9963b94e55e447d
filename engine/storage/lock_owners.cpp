// Byte-range locks of open file descriptions (F_OFD_SETLK): unlike process
// locks, two contexts of one process exclude each other, and closing one of a
// process's descriptors does not drop the locks taken through another.
#include "engine/storage/lock_owners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/foundation/named_mutex.h"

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

int OpenLockOwnerFile(int mstHandle, std::string_view mutexName) {
    struct stat st;
    if (mstHandle < 0 || ::fstat(mstHandle, &st) != 0) return -1;
    char id[48];
    std::snprintf(id, sizeof id, ".%llx.%llx.owners", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    std::string folder = LockFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::string path = folder + "/" + MutexFileName(mutexName) + id;
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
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
