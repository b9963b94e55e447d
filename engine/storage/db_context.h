// The database context (TDbSpace) life cycle: creation, the dummy context for
// in-memory records, copying the character tables, closing; and the storage
// unit's process-wide buffers (file-name scratch and record packing).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "include/tolma64.h"

namespace tolma {

constexpr int32_t kContextBufferCapacity = 32000;  // read, format and output buffers

// A new context: no master file, no inverted file, empty lists, zero tables,
// ReadBuffer / FormatText / OutputText zero-filled with 32000 + 1 bytes (all
// three malloc-allocated, so the formatting unit can realloc the last two).
// nullptr when memory cannot be had.
TDbSpace* CreateContext() noexcept;

// Closes whatever is open (master file, inverted file), frees every list,
// buffer and text and the context itself. Never fails; nullptr is ignored.
void DestroyContext(TDbSpace* space) noexcept;

// Copies entries 0..254 of the library's global upper-case and alphabet tables
// into the context; entry 255 of each keeps its value.
void CopyGlobalTables(TDbSpace& space) noexcept;

// Turns the context into one with a master-file context but no files (handles
// -1), an empty MstPath and exactly one record slot of capacity 32000.
// Answers 0, or -400 when memory cannot be had.
int32_t MakeDummyContext(TDbSpace& space);

// ---- Process-wide buffers ------------------------------------------------
// Shared by every context of the process without a lock: opening a master
// file, writing a record, emptying and locking a database must not run in two
// threads at once. They work whether or not StorageUnitInit ran.

// Scratch for building file names: cleared, then `base` + `suffix` written.
// The text stays valid until the next call.
const char* BuildPath(const char* base, std::string_view suffix);
// The buffer in which a record version is packed before it is written; grown
// to at least `bytes` (never shrunk). Valid until the next call.
uint8_t* PackBuffer(size_t bytes);
// Current capacity of the pack buffer (32000 once the unit has started).
size_t PackCapacity() noexcept;

// Allocate / free the process-wide buffers. Both are idempotent and never throw.
void StorageUnitInit() noexcept;
void StorageUnitFinal() noexcept;

}  // namespace tolma
