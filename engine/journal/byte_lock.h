// A lock of one byte of a file held by an open file description (F_OFD_SETLK):
// set, let go and asked in one place. Such a lock belongs to the description,
// so two opens of a file exclude each other whether they are two processes or
// two threads of one, and the kernel lets it go when the last descriptor of
// the description is closed.
#pragma once
#include <cstdint>

namespace tolma {

// What an attempt to set a byte's lock came to.
enum class TByteLock {
    kSet,        // this description holds the lock now (or let it go: F_UNLCK)
    kHeld,       // another description holds a lock of the byte that conflicts
    kFailed,     // it cannot be set: a descriptor not open for it, no lock left, a file system without locks
};

// Sets the lock of byte of fd's description: type F_WRLCK (exclusive),
// F_RDLCK (shared) or F_UNLCK (let go). wait blocks in the kernel until it
// is had (F_OFD_SETLKW). Interrupted calls are made again.
TByteLock SetByteLock(int fd, int64_t byte, short type, bool wait = false) noexcept;

// True when another description holds a lock of byte that conflicts with a
// lock of type (F_WRLCK: any lock; F_RDLCK: an exclusive one); unknown when
// it cannot be asked (no descriptor, an error).
bool ByteLockedElsewhere(int fd, int64_t byte, short type, bool unknown) noexcept;

// The lock another description holds of byte that keeps a write lock from
// fd's: none, a shared one (of a description that may only have opened the
// file to read it) or an exclusive one; kUnknown when it cannot be asked.
enum class TByteHolder { kNone, kShared, kExclusive, kUnknown };
TByteHolder ByteLockHolder(int fd, int64_t byte) noexcept;

}  // namespace tolma
