// File access of the database files and library files: thin wrappers over the
// system's file calls with 64-bit positions and explicit offsets (no shared file
// position), failures answered as -1, and the whole-file read; the durability
// level and the syncs that carry it out. All calls go through one table of
// system calls, the I/O seam that tests replace to fail, count or drop writes.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <string_view>

namespace tolma {

// Open modes: the low two bits give the access (0 read, 1 write, 2 read and
// write); bits 4..7 say what other processes may do. Sharing has no meaning
// here and is accepted and ignored.
inline constexpr int32_t kOpenRead = 0x00;
inline constexpr int32_t kOpenWrite = 0x01;
inline constexpr int32_t kOpenReadWrite = 0x02;
inline constexpr int32_t kModeReadShared = 0x40;      // read; others may read and write
inline constexpr int32_t kModeReadWriteExclusive = 0x22;  // read and write; others may read

// The system calls behind the wrappers. Every field is set; tests install a copy
// with some fields replaced.
struct TFileOps {
    int (*Open)(const char* path, int flags, mode_t mode);
    ssize_t (*PRead)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*PWrite)(int fd, const void* buffer, size_t count, off_t offset);
    int (*Close)(int fd);
    int (*FStat)(int fd, struct stat* st);
    int (*FTruncate)(int fd, off_t length);
    int (*Unlink)(const char* path);
    int (*FDataSync)(int fd);
};

// The table in use (the real calls unless a test installed another).
extern const TFileOps* gFileOps;
// The real system calls.
const TFileOps& SystemFileOps() noexcept;
// Installs ops (null restores the real calls); answers the table it replaced.
// Not thread-safe: tests install it before the work they test.
const TFileOps* SetFileOps(const TFileOps* ops) noexcept;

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

// Cuts (or extends with zeros) the open file to size bytes. False on failure.
bool DbFileTruncate(int handle, int64_t size) noexcept;

// Removes the file (found as DbFileOpen finds it). True when it was removed or
// did not exist; false when it exists and cannot be removed.
bool DbFileRemove(const char* name) noexcept;

// Writes count zero bytes at offset, in chunks; false when any write fails or
// falls short (what went before it stays written).
bool DbFileWriteZeros(int handle, int64_t offset, int64_t count) noexcept;

// ---- Durability ------------------------------------------------------------
//
// How far writes are forced to disk (process-wide; the main ini's [MAIN]
// Durability and the exported TolmaDurability set it):
//   none     nothing is forced; a power loss may leave any mix of the writes
//            since the system last wrote its cache back;
//   ordered  before a write makes a pointer reach new bytes, the file holding
//            those bytes is synced (fdatasync): a power loss may lose the last
//            writes, never an earlier version, never the files' readability;
//   full     ordered, and every file a call changed is synced before the call
//            answers.
enum class TDurability : int32_t { kNone = 0, kOrdered = 1, kFull = 2 };
TDurability Durability() noexcept;
void SetDurability(TDurability level) noexcept;
// The level named by text: "none", "ordered", "full" (any case) or 0, 1, 2.
// False (level unchanged) for anything else.
bool ParseDurability(std::string_view text, TDurability& level) noexcept;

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

// Reads the whole file into a new block of size + 1 bytes, the last one NUL,
// and stores the size (64-bit) when size is not null. Answers null when the file
// cannot be opened (size not set) or read, or the block cannot be allocated.
// The caller releases the block with FreeWholeFile.
char* LoadWholeFile(const char* name, int64_t* size) noexcept;

// Releases a block of LoadWholeFile; null is allowed.
void FreeWholeFile(char* block) noexcept;

// Owner of a LoadWholeFile block: releases it with FreeWholeFile when it goes
// out of scope, exceptions included.
struct TWholeFileRelease {
    void operator()(char* block) const noexcept { FreeWholeFile(block); }
};
using TWholeFile = std::unique_ptr<char, TWholeFileRelease>;

// Test support: while an instance lives, the n-th write from now on (n >= 1)
// and every later one fail with -1 (EIO), and nothing reaches the file from them.
// Truncations and removals count as writes.
// Writes before the n-th pass through. Restores the previous table when destroyed.
class TScopedWriteFault {
public:
    explicit TScopedWriteFault(int64_t n) noexcept;
    ~TScopedWriteFault();
    TScopedWriteFault(const TScopedWriteFault&) = delete;
    TScopedWriteFault& operator=(const TScopedWriteFault&) = delete;
    // Writes attempted since the instance was made (failed ones included).
    int64_t WritesSeen() const noexcept;

private:
    const TFileOps* Previous_;
    TFileOps Ops_;
};

// Test support: while an instance lives, the n-th write from now on (n >= 1)
// is cut as a fatal signal cuts it: only its bytes before the first 4096-byte
// boundary of the file inside it reach the file (none when the write crosses
// no boundary), and the process ends at once (_exit(0)) without answering.
// For forked children of tests. Restores the previous table when destroyed.
class TScopedWriteCut {
public:
    explicit TScopedWriteCut(int64_t n) noexcept;
    ~TScopedWriteCut();
    TScopedWriteCut(const TScopedWriteCut&) = delete;
    TScopedWriteCut& operator=(const TScopedWriteCut&) = delete;
    // Writes seen since the instance was made.
    int64_t WritesSeen() const noexcept;

private:
    const TFileOps* Previous_;
    TFileOps Ops_;
};

}  // namespace tolma
