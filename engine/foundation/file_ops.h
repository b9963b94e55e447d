// The I/O seam: the table of system calls every file of the system is read
// and written through (tests install another to fail, cut, count or drop
// writes), plain reads and writes of files with 64-bit explicit offsets, the
// whole-file read of settings and texts, and the process-wide durability
// level. Database files are read and written through the journal layer's
// wrappers (engine/journal/file_access.h), which stand on these.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tolma {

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

// ---- Plain files --------------------------------------------------------------

// Opens name (written Windows-style or not) with flags (O_CLOEXEC added):
// the exact name first, then the name found case-insensitively in its
// folder; with O_CREAT a file is made under the name as written only when
// no such file exists. opened (when given) gets the path opened. -1 when it
// cannot be opened.
int PlainFileOpen(const char* name, int flags, mode_t mode, std::string* opened = nullptr) noexcept;
// The open file's size, or -1.
int64_t PlainFileSize(int fd) noexcept;
// Reads up to count bytes at offset (retrying short reads and interrupted
// calls): the bytes read (fewer only at the end of the file), or -1.
int64_t PlainFileRead(int fd, int64_t offset, void* buffer, int64_t count) noexcept;
// Writes count bytes at offset: the bytes written (count on success), -1 on
// an error before any byte; a partial write that cannot go on answers what
// was written.
int64_t PlainFileWrite(int fd, int64_t offset, const void* buffer, int64_t count) noexcept;
// Closes the descriptor (a negative one is ignored).
void PlainFileClose(int fd) noexcept;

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

// ---- Test support --------------------------------------------------------------
// Built only into the tests' programs (TOLMA_TEST_SEAMS), never into the
// released library.
#ifdef TOLMA_TEST_SEAMS

// While an instance lives, the n-th write from now on (n >= 1)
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

// While an instance lives, the n-th write from now on (n >= 1)
// is cut as a fatal signal cuts it: only its bytes before the first 4096-byte
// boundary of the file inside it reach the file (none when the write crosses
// no boundary), and the process ends at once (_exit(0)) without answering.
// Truncations and removals count as writes: at the n-th, the process ends
// before it is made. For forked children of tests. Restores the previous table when destroyed.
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

#endif  // TOLMA_TEST_SEAMS

}  // namespace tolma
