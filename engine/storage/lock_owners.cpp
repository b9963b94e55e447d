// Byte-range locks of open file descriptions of the lock file and the master
// file: unlike process locks, two contexts of one process exclude each other,
// and closing one of a process's descriptors does not drop the locks taken
// through another.
#include "engine/storage/lock_owners.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <climits>

#include "engine/journal/byte_lock.h"
#include "engine/journal/database_lock.h"
#include "engine/journal/file_mapping.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/lock_descriptors.h"

namespace tolma {
namespace {

// The master file open as mstHandle, opened again for reading and writing
// as a description of this context's own (its path may pass through links:
// the file opened must be the same one); -1 when this user may not.
int OpenMasterAgain(int mstHandle, const std::string& path) noexcept {
    struct stat open, again;
    if (::fstat(mstHandle, &open) != 0) return -1;
    int fd;
    while ((fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (fd < 0) return -1;
    if (::fstat(fd, &again) != 0 || again.st_dev != open.st_dev || again.st_ino != open.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True when the byte is held exclusively by another description of the
// file (unknown answers unknown): a shared lock owns nothing.
bool HeldExclusively(int fd, int32_t byte, bool unknown) noexcept {
    switch (ByteLockHolder(fd, byte)) {
        case TByteHolder::kNone:
        case TByteHolder::kShared: return false;
        case TByteHolder::kExclusive: return true;
        case TByteHolder::kUnknown: break;
    }
    return unknown;
}

}  // namespace

// A record's byte is its MFN (an int32_t), the database's byte 0: all lie
// below the writer lock's bytes, which they must never meet.
static_assert(int64_t{INT32_MAX} < kWriterLockByte, "record lock bytes lie below the writer lock's");

TLockOwnerFiles OpenLockOwnerFiles(int mstHandle) {
    TLockOwnerFiles files;
    const TFileIdentity* id = IdentityOf(mstHandle);
    if (id == nullptr || id->Path.empty()) return files;
    const std::string lockFile = LockFileOfJournal(JournalPathBesideFile(id->Path));
    // A child forked by the host program owns none of the context's locks.
    files.LockFile = NotedLockDescriptor(OpenDatabaseLockFile(lockFile));
    files.Master = NotedLockDescriptor(OpenMasterAgain(mstHandle, id->Path));
    return files;
}

void CloseLockOwnerFiles(TLockOwnerFiles& files) noexcept {
    CloseLockDescriptor(files.LockFile);
    CloseLockDescriptor(files.Master);
    files = TLockOwnerFiles{};
}

bool TakeLockOwnership(const TLockOwnerFiles& files, int32_t byte) {
    assert(byte >= 0);
    const TByteLock inLockFile = SetByteLock(files.LockFile, byte, F_WRLCK);
    const TByteLock inMaster = SetByteLock(files.Master, byte, F_WRLCK);
    // A shared lock of a byte (a user who may only read a file holds one)
    // keeps this file's part of the ownership out, not the owner.
    const bool ownedElsewhere = (inLockFile == TByteLock::kHeld && HeldExclusively(files.LockFile, byte, true)) ||
                                (inMaster == TByteLock::kHeld && HeldExclusively(files.Master, byte, true));
    if (!ownedElsewhere && (inLockFile == TByteLock::kSet || inMaster == TByteLock::kSet)) return true;
    if (inLockFile == TByteLock::kSet) (void)SetByteLock(files.LockFile, byte, F_UNLCK);
    if (inMaster == TByteLock::kSet) (void)SetByteLock(files.Master, byte, F_UNLCK);
    return false;
}

void ReleaseLockOwnership(const TLockOwnerFiles& files, int32_t byte) {
    // Letting go fails only for a descriptor that holds nothing.
    (void)SetByteLock(files.LockFile, byte, F_UNLCK);
    (void)SetByteLock(files.Master, byte, F_UNLCK);
}

bool LockOwnedElsewhere(const TLockOwnerFiles& files, int32_t byte) {
    if (!files.Open()) return true;
    return (files.LockFile >= 0 && HeldExclusively(files.LockFile, byte, true)) ||
           (files.Master >= 0 && HeldExclusively(files.Master, byte, true));
}

}  // namespace tolma
