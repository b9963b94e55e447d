// Byte-range locks of open file descriptions of the lock file: unlike process
// locks, two contexts of one process exclude each other, and closing one of a
// process's descriptors does not drop the locks taken through another.
#include "engine/storage/lock_owners.h"

#include <fcntl.h>

#include <cassert>
#include <climits>

#include "engine/journal/byte_lock.h"
#include "engine/journal/database_lock.h"
#include "engine/journal/file_mapping.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/lock_descriptors.h"

namespace tolma {

// A record's byte is its MFN (an int32_t), the database's byte 0: all lie
// below the writer lock's bytes, which they must never meet.
static_assert(int64_t{INT32_MAX} < kWriterLockByte, "record lock bytes lie below the writer lock's");

int OpenLockOwnerFile(int mstHandle) {
    const TFileIdentity* id = IdentityOf(mstHandle);
    if (id == nullptr || id->Path.empty()) return -1;
    const std::string lockFile = LockFileOfJournal(JournalPathBesideFile(id->Path));
    // A child forked by the host program owns none of the context's locks.
    return NotedLockDescriptor(OpenDatabaseLockFile(lockFile));
}

void CloseLockOwnerFile(int ownerFile) noexcept { CloseLockDescriptor(ownerFile); }

bool TakeLockOwnership(int ownerFile, int32_t byte) {
    assert(byte >= 0);
    return SetByteLock(ownerFile, byte, F_WRLCK) == TByteLock::kSet;
}

void ReleaseLockOwnership(int ownerFile, int32_t byte) {
    // Letting go fails only for a descriptor that holds nothing.
    (void)SetByteLock(ownerFile, byte, F_UNLCK);
}

bool LockOwnedElsewhere(int ownerFile, int32_t byte) { return ByteLockedElsewhere(ownerFile, byte, F_WRLCK, true); }

}  // namespace tolma
