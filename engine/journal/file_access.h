// File access of the database files: wrappers over the I/O seam
// (engine/foundation/file_ops.h) with 64-bit positions and explicit offsets
// (no shared file position) and failures answered as -1, through which a
// thread's open transaction gathers its writes in the journal's overlay and
// every read is copied at one committed state; and the syncs that carry out
// the durability level.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <string_view>

#include "engine/foundation/file_ops.h"

namespace tolma {

// Open modes: the low two bits give the access (0 read, 1 write, 2 read and
// write); bits 4..7 say what other processes may do. Sharing has no meaning
// here and is accepted and ignored.
inline constexpr int32_t kOpenRead = 0x00;
inline constexpr int32_t kOpenWrite = 0x01;
inline constexpr int32_t kOpenReadWrite = 0x02;
inline constexpr int32_t kModeReadShared = 0x40;      // read; others may read and write
inline constexpr int32_t kModeReadWriteExclusive = 0x22;  // read and write; others may read

// Opens an existing file with the access bits of mode (O_CLOEXEC). The name may
// be written Windows-style and is found through the path helper (exact name,
// then case-insensitively). Answers the descriptor, or -1 when the file does not
// exist or cannot be opened (also for access bits 3).
int DbFileOpen(const char* name, int32_t mode) noexcept;

// Creates the file, or empties an existing one (found as DbFileOpen finds it),
// for reading and writing. Answers the descriptor or -1.
int DbFileCreate(const char* name) noexcept;

// The file's size in bytes (64-bit), or -1 when it cannot be read.
int64_t DbFileSize(int handle) noexcept;

// Closes the file; a negative handle is ignored.
void DbFileClose(int handle) noexcept;

// Reads up to count bytes at offset into buffer (retrying short reads and
// interrupted calls). Answers the bytes read (fewer than count only at the end
// of the file; 0 at or beyond it) or -1 on error, a negative offset or count.
// Bytes of buffer beyond those read stay as they were.
int64_t DbFileRead(int handle, int64_t offset, void* buffer, int64_t count) noexcept;

// The committed state of a database that a visit reads at: its journal's
// view, generation salt and commit sequence. Two visits of a file that
// answered 1 at equal known states saw the same bytes. Unknown (View null)
// where reads are not tied to a commit sequence (no journal, a thread that
// writes in place): nothing may be concluded from it then.
struct TReadState {
    const void* View = nullptr;
    uint64_t Salt = 0;
    uint64_t Sequence = 0;
    bool Known() const noexcept { return View != nullptr; }
    bool operator==(const TReadState&) const noexcept = default;
};

// The committed state a read of the file would be at now: that of the
// thread's snapshot, or of a snapshot taken for the call. Unknown where a
// visit's would be (no journal, a thread that writes in place, a test's file
// operations...). Two equal known states taken around some reads tell that
// they were all made at that state.
TReadState DbFileStateNow(int handle) noexcept;

// Visits count bytes at offset (count > 0) where the file's mapping holds
// them (file_mapping.h, MappedVisit: visit keeps what it needs), at the state
// a DbFileRead of them would copy: the thread's snapshot, or one taken for
// the call. 1 when the bytes visited are that state's; 0 when they cannot be
// visited in place (no mapping, a range beyond the end of the file, a commit
// since the snapshot that wrote them, a transaction's overlay, commits read
// from the journal, a test's file operations): the caller then reads a copy;
// -1 when a read would fail (the snapshot lost). state, when given, is set
// before each run of visit to the state it reads at (visit may look at it
// through its arg), and is that of the bytes visited when 1 is answered.
int DbFileVisit(int handle, int64_t offset, int64_t count, void (*visit)(const uint8_t* bytes, void* arg) noexcept,
                void* arg, TReadState* state = nullptr) noexcept;

// Writes count bytes of buffer at offset. A null buffer writes nothing and
// answers 0. Answers the bytes written (count on success) or -1 on error, a
// negative offset or count; a partial write that cannot go on answers what was
// written.
int64_t DbFileWrite(int handle, int64_t offset, const void* buffer, int64_t count) noexcept;

// Writes the parts one after the other from offset on, as one write of their
// bytes: one system call (pwritev) for up to IOV_MAX parts when the table's
// pwrite is the system's; through a table whose pwrite a test replaced, one
// pwrite of the parts gathered in a buffer, so the test sees every byte in
// one write as it would reach the file. Inside a transaction of the journal
// the parts go to the overlay as DbFileWrite's would. True when every byte
// was written.
bool DbFileWriteParts(int handle, int64_t offset, const struct iovec* parts, int count) noexcept;

// The writes in place of a commit (write_journal.h), outside any overlay: the
// parts as one write of their bytes at offset, through the file's shared
// mapping where it takes them (MappedWrite: no system call), else as
// DbFileWriteParts. mapped: set when the mapping took them, so that the
// caller notes the change of the file's times (DbFileNoteModified). True
// when every byte was written.
bool DbFileWriteInPlace(int handle, int64_t offset, const struct iovec* parts, int count, bool& mapped) noexcept;
// Sets the file's modification and change times to now (futimens), as a
// write does: stores through a mapping change them only when a page first
// becomes writable, and the processes that keep what they read of a file
// (an update context, the caches of term counts) look at those times to
// know that another writer came between. False on failure.
bool DbFileNoteModified(int handle) noexcept;

// Cuts (or extends with zeros) the open file to size bytes. False on failure.
bool DbFileTruncate(int handle, int64_t size) noexcept;

// Removes the file (found as DbFileOpen finds it). True when it was removed or
// did not exist; false when it exists and cannot be removed.
bool DbFileRemove(const char* name) noexcept;

// True when a file of that name exists (found as DbFileOpen finds it); also
// true when that cannot be told.
bool DbFileExists(const char* name) noexcept;

// Makes the file, empty, when no file of that name exists (found as
// DbFileOpen finds it); *made tells whether this call made it. True when the
// file exists now; false when it could not be made. Outside any transaction:
// for the file that a writer lock is to lie on.
bool DbFileMakeIfMissing(const char* name, bool* made) noexcept;

// Writes count zero bytes at offset, in chunks; false when any write fails or
// falls short (what went before it stays written).
bool DbFileWriteZeros(int handle, int64_t offset, int64_t count) noexcept;

// ---- Syncs ------------------------------------------------------------------

// Syncs the file's data (fdatasync) when this handle wrote to it since its
// last sync; a handle that wrote nothing (or -1) costs no system call. True
// when nothing was pending or the sync succeeded.
bool DbFileSync(int handle) noexcept;
// Syncs the folder that holds the file path names (a file made there is then
// found after a power loss), at the levels ordered and full; true at none.
bool DbSyncFolderOf(std::string_view path) noexcept;
// An ordering point: DbFileSync at the levels ordered and full, else nothing.
bool SyncBeforeLink(int handle) noexcept;
// The end of an acknowledged change: DbFileSync at the level full only.
bool SyncAcknowledged(int handle) noexcept;

}  // namespace tolma
