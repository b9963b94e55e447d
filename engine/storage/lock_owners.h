// Owners of record and database locks. The lock flags live in the database
// files and say nothing of who set them; beside them each lock is owned
// through a byte-range lock of the database's owner file in the lock folder
// (byte MFN for a record, byte 0 for the database), held by the open file
// description of the owning context, so the kernel drops it when the context
// closes or its process dies. A flag whose byte nobody holds is stale.
#pragma once
#include <cstdint>
#include <string_view>

namespace tolma {

// Opens (creating) the owner file of the database whose main ".mst" is open
// as mstHandle: "<mutex file name>.<device>.<inode>.owners" in the lock
// folder, so every path to the same files meets the same owner file and two
// databases of one name never share one. A descriptor of its own (own open
// file description) for each call; -1 when it cannot be opened.
int OpenLockOwnerFile(int mstHandle, std::string_view mutexName);

// Byte of the database lock in the owner file (MFNs start at 1).
inline constexpr int32_t kDatabaseLockByte = 0;

// Takes the byte without waiting. True when this descriptor holds it now
// (also when it held it already); false when another descriptor holds it or
// on an error.
bool TakeLockOwnership(int ownerFile, int32_t byte);

// Gives the byte up (nothing when this descriptor does not hold it).
void ReleaseLockOwnership(int ownerFile, int32_t byte);

// True when a descriptor other than ownerFile holds the byte, or the question
// cannot be answered (no owner file, an error): a flag is then taken as live.
bool LockOwnedElsewhere(int ownerFile, int32_t byte);

}  // namespace tolma
