// Owners of record and database locks. The lock flags live in the database
// files and say nothing of who set them; beside them each lock is owned
// through byte-range write locks (byte MFN for a record, byte 0 for the
// database; database_lock.h) of the database's lock file NAME.lck and of its
// master file, held by open file descriptions of the owning context, so the
// kernel drops them when the context closes or its process dies. The master
// file's byte keeps the owner known whatever becomes of the lock file's name
// (removed, replaced); the lock file's keeps it known while a user who may
// only read the master file holds that byte shared (such a lock is no
// owner's: only write locks own). A flag whose bytes nobody holds exclusively
// is stale. Only a user who may open these files to write (a writer of the
// database) can own a lock or ask who does; for any other user a flag stands
// as it is.
#pragma once
#include <cstdint>

namespace tolma {

// The descriptors of a context that hold its ownerships, each an open file
// description of its own: the lock file and the master file, opened for
// reading and writing (-1: not open).
struct TLockOwnerFiles {
    int LockFile = -1;
    int Master = -1;
    bool Open() const noexcept { return LockFile >= 0 || Master >= 0; }
};

// Opens the lock file of the database whose master file is open as
// mstHandle (made when missing by a writer of the database,
// OpenDatabaseLockFile) and that master file again. Every path to the
// database (links, a second mount) meets the same locks, and two databases
// never share them. Neither open (Open() false) when this user may only read
// the database.
TLockOwnerFiles OpenLockOwnerFiles(int mstHandle);
// Closes them (the ownerships they hold go with them).
void CloseLockOwnerFiles(TLockOwnerFiles& files) noexcept;

// Byte of the database lock in the owner files (MFNs start at 1).
inline constexpr int32_t kDatabaseLockByte = 0;

// Takes the byte of both files without waiting. True when these descriptors
// hold it now (also when they held it already), of at least one file; false
// (nothing taken) when another description holds it exclusively in either
// file, or neither could be taken.
bool TakeLockOwnership(const TLockOwnerFiles& files, int32_t byte);

// Gives the byte up (nothing when these descriptors do not hold it).
void ReleaseLockOwnership(const TLockOwnerFiles& files, int32_t byte);

// True when a description other than these holds the byte exclusively in
// either file, or the question cannot be answered (no owner file: a user who
// may only read; an error): a flag is then taken as live.
bool LockOwnedElsewhere(const TLockOwnerFiles& files, int32_t byte);

}  // namespace tolma
