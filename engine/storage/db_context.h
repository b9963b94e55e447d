// The database context (TDbSpace) life cycle: creation, the dummy context for
// in-memory records, copying the character tables, closing. Storage keeps no
// process-wide buffers: file names are built per call, and a record is encoded
// in its master file's own buffer.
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

}  // namespace tolma
