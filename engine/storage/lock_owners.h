// Owners of record and database locks. The lock flags live in the database
// files and say nothing of who set them; beside them each lock is owned
// through a byte-range lock of the database's lock file NAME.lck (byte MFN
// for a record, byte 0 for the database; database_lock.h), held by the open
// file description of the owning context, so the kernel drops it when the
// context closes or its process dies. A flag whose byte nobody holds is
// stale. Only a user who may open the lock file (a writer of the database)
// can own a lock or ask who does; for any other user a flag stands as it is.
#pragma once
#include <cstdint>

namespace tolma {

// Opens the lock file of the database whose master file is open as
// mstHandle, as a descriptor of its own (its own open file description)
// that holds this context's ownerships, made when missing by a writer of
// the database (OpenDatabaseLockFile). Every path to the database (links, a
// second mount) meets the same locks, and two databases never share one. -1
// when it cannot be opened: this user may only read the database.
int OpenLockOwnerFile(int mstHandle);
// Closes it (the ownerships it holds go with it).
void CloseLockOwnerFile(int ownerFile) noexcept;

// Byte of the database lock in the owner file (MFNs start at 1).
inline constexpr int32_t kDatabaseLockByte = 0;

// Takes the byte without waiting. True when this descriptor holds it now
// (also when it held it already); false when another descriptor holds it or
// on an error.
bool TakeLockOwnership(int ownerFile, int32_t byte);

// Gives the byte up (nothing when this descriptor does not hold it).
void ReleaseLockOwnership(int ownerFile, int32_t byte);

// True when a descriptor other than ownerFile holds the byte, or the question
// cannot be answered (no owner file: a user who may only read; an error): a
// flag is then taken as live.
bool LockOwnedElsewhere(int ownerFile, int32_t byte);

}  // namespace tolma
