// Locks of one byte of an open file description (see byte_lock.h).
#include "engine/journal/byte_lock.h"

#include <fcntl.h>

#include <cerrno>

namespace tolma {
namespace {

// fcntl's command on the lock of one byte; -1 (errno set) on failure.
int ByteCommand(int fd, int command, int64_t byte, struct flock& range, short type) noexcept {
    range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(byte);
    range.l_len = 1;
    range.l_pid = 0;  // required of open-file-description locks
    int rc;
    while ((rc = ::fcntl(fd, command, &range)) != 0 && errno == EINTR) {
    }
    return rc;
}

}  // namespace

TByteLock SetByteLock(int fd, int64_t byte, short type, bool wait) noexcept {
    if (fd < 0 || byte < 0) return TByteLock::kFailed;
    struct flock range;
    if (ByteCommand(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, byte, range, type) == 0) return TByteLock::kSet;
    return errno == EAGAIN || errno == EACCES ? TByteLock::kHeld : TByteLock::kFailed;
}

bool ByteLockedElsewhere(int fd, int64_t byte, short type, bool unknown) noexcept {
    if (fd < 0 || byte < 0) return unknown;
    struct flock range;
    if (ByteCommand(fd, F_OFD_GETLK, byte, range, type) != 0) return unknown;
    return range.l_type != F_UNLCK;
}

TByteHolder ByteLockHolder(int fd, int64_t byte) noexcept {
    if (fd < 0 || byte < 0) return TByteHolder::kUnknown;
    struct flock range;
    if (ByteCommand(fd, F_OFD_GETLK, byte, range, F_WRLCK) != 0) return TByteHolder::kUnknown;
    if (range.l_type == F_UNLCK) return TByteHolder::kNone;
    return range.l_type == F_RDLCK ? TByteHolder::kShared : TByteHolder::kExclusive;
}

}  // namespace tolma
