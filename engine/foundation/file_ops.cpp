// The I/O seam and plain file access (see file_ops.h).
#include "engine/foundation/file_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "engine/foundation/file_lookup.h"

namespace tolma {
namespace {

// Thin wrappers that give these system calls the exact signatures of the TFileOps fields; pread
// and pwrite already match and go into the table directly.
int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SysClose(int fd) { return ::close(fd); }
int SysFStat(int fd, struct stat* st) { return ::fstat(fd, st); }
int SysFTruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
int SysUnlink(const char* path) { return ::unlink(path); }
int SysFDataSync(int fd) { return ::fdatasync(fd); }

// The real table: gFileOps starts here, and SetFileOps falls back to it when given null.
const TFileOps kSystemOps{SysOpen, ::pread, ::pwrite, SysClose, SysFStat, SysFTruncate, SysUnlink, SysFDataSync};

// Starts at kOrdered; it is read and set with relaxed atomics, so a change of level orders no
// other memory.
std::atomic<int32_t> gDurability{static_cast<int32_t>(TDurability::kOrdered)};

// The largest single transfer asked of the system (it caps one call anyway).
constexpr int64_t kMaxTransfer = int64_t{1} << 30;

#ifdef TOLMA_TEST_SEAMS

// Write fault state of TScopedWriteFault (one active at a time). Threads of
// one change (a batch's part workers) write at once: each write takes its own
// number from the counter, so that exactly the n-th and every later one fail
// whichever threads make them.
std::atomic<int64_t> gFaultAt{0};
// Reset to 0 by each TScopedWriteFault constructor and read back by WritesSeen.
std::atomic<int64_t> gWritesSeen{0};
// The table the faulty functions forward to when they let a change pass.
std::atomic<const TFileOps*> gFaultInner{nullptr};

// Counts one change of a file; true when it must fail.
bool FaultNow() {
    // The fetch_add plus one gives this change its 1-based number. With gFaultAt at 3, changes 1
    // and 2 pass and 3, 4, … fail, whichever thread makes them.
    const int64_t seen = gWritesSeen.fetch_add(1) + 1;
    if (seen < gFaultAt.load()) return false;
    errno = EIO;
    return true;
}

// The change is counted before the inner call, so failed attempts are counted too.
ssize_t FaultyPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    return FaultNow() ? -1 : gFaultInner.load()->PWrite(fd, buffer, count, offset);
}
// Truncations and removals draw from the same counter as writes.
int FaultyFTruncate(int fd, off_t length) { return FaultNow() ? -1 : gFaultInner.load()->FTruncate(fd, length); }
int FaultyUnlink(const char* path) { return FaultNow() ? -1 : gFaultInner.load()->Unlink(path); }

// Cut state of TScopedWriteCut (one active at a time); counted as the fault's.
std::atomic<int64_t> gCutAt{0};
std::atomic<int64_t> gCutSeen{0};
std::atomic<const TFileOps*> gCutInner{nullptr};
// Size of the blocks whose first boundary inside a cut write marks where that write stops.
constexpr int64_t kPage = 4096;

// True for the one write that takes the number n.
bool CutNow() { return gCutSeen.fetch_add(1) + 1 == gCutAt.load(); }

ssize_t CuttingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    const TFileOps* inner = gCutInner.load();
    if (!CutNow()) return inner->PWrite(fd, buffer, count, offset);
    // The boundary is the first multiple of 4096 strictly above offset. Offset 5000 gives 8192, so
    // 3192 bytes are kept: a 10000-byte write puts 3192 bytes on disk before the exit, while a
    // 1000-byte write puts none. At offset 4096 the boundary is 8192, and a 4096-byte write puts
    // none.
    const int64_t boundary = (static_cast<int64_t>(offset) / kPage + 1) * kPage;
    const int64_t kept = boundary - static_cast<int64_t>(offset);
    if (kept < static_cast<int64_t>(count)) inner->PWrite(fd, buffer, static_cast<size_t>(kept), offset);
    ::_exit(0);
}
// Truncations and removals are cut before they happen: at the chosen number, the process exits
// without making the call.
int CuttingFTruncate(int fd, off_t length) {
    if (CutNow()) ::_exit(0);
    return gCutInner.load()->FTruncate(fd, length);
}
int CuttingUnlink(const char* path) {
    if (CutNow()) ::_exit(0);
    return gCutInner.load()->Unlink(path);
}

#endif  // TOLMA_TEST_SEAMS

}  // namespace

// Every Plain* function below calls the system through this pointer, never directly.
const TFileOps* gFileOps = &kSystemOps;

const TFileOps& SystemFileOps() noexcept { return kSystemOps; }

// A plain pointer swap with no synchronization: a change while other threads do I/O is not ordered
// with their calls.
const TFileOps* SetFileOps(const TFileOps* ops) noexcept {
    const TFileOps* previous = gFileOps;
    gFileOps = ops != nullptr ? ops : &kSystemOps;
    return previous;
}

int PlainFileOpen(const char* name, int flags, mode_t mode, std::string* opened) noexcept {
    if (name == nullptr || *name == '\0') return -1;
    try {
        const std::string path = ToLinuxPath(name);
        // O_CREAT is dropped from the first tries, so an exact-name open cannot create a file
        // while a case-variant of the name already exists; O_CLOEXEC is always added.
        const int exactFlags = (flags & ~O_CREAT) | O_CLOEXEC;
        int fd = gFileOps->Open(path.c_str(), exactFlags, mode);
        if (fd >= 0) {
            if (opened != nullptr) *opened = path;
            return fd;
        }
        // Only "no such file" goes on to the case-insensitive search; any other error, such as
        // EACCES, answers -1 at once.
        if (errno != ENOENT) return -1;
        std::string found;
        if (FindFile(path, found)) {
            fd = gFileOps->Open(found.c_str(), exactFlags, mode);
            if (fd >= 0 && opened != nullptr) *opened = std::move(found);
        } else if ((flags & O_CREAT) != 0) {
            fd = gFileOps->Open(path.c_str(), flags | O_CLOEXEC, mode);
            if (fd >= 0 && opened != nullptr) *opened = path;
        }
        return fd >= 0 ? fd : -1;
    } catch (...) {
        return -1;
    }
}

int64_t PlainFileSize(int fd) noexcept {
    struct stat st;
    if (fd < 0 || gFileOps->FStat(fd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t PlainFileRead(int fd, int64_t offset, void* buffer, int64_t count) noexcept {
    // A null buffer is accepted only with count 0, which answers 0 without a call.
    if (fd < 0 || offset < 0 || count < 0 || (buffer == nullptr && count > 0)) return -1;
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // Each call asks at most 1 GiB, so a 3 GiB read takes at least three calls.
        const int64_t chunk = count - done < kMaxTransfer ? count - done : kMaxTransfer;
        // pread takes an explicit offset, so the descriptor's file position is neither used nor
        // moved.
        const ssize_t n = gFileOps->PRead(fd, out + done, static_cast<size_t>(chunk), static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // A short total is answered only here, when the file ends before count bytes.
        if (n == 0) break;  // end of file
        done += n;
    }
    return done;
}

int64_t PlainFileWrite(int fd, int64_t offset, const void* buffer, int64_t count) noexcept {
    // A null buffer answers 0 before any other check, even with a bad fd or count.
    if (buffer == nullptr) return 0;
    if (fd < 0 || offset < 0 || count < 0) return -1;
    const auto* in = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < count) {
        const int64_t chunk = count - done < kMaxTransfer ? count - done : kMaxTransfer;
        const ssize_t n = gFileOps->PWrite(fd, in + done, static_cast<size_t>(chunk), static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            // An error after some progress reports the bytes already written instead of -1.
            return done > 0 ? done : -1;
        }
        // A write that moves no byte ends the loop rather than retrying forever.
        if (n == 0) break;
        done += n;
    }
    return done;
}

void PlainFileClose(int fd) noexcept {
    if (fd >= 0) gFileOps->Close(fd);
}

char* LoadWholeFile(const char* name, int64_t* size) noexcept {
    const int fd = PlainFileOpen(name, O_RDONLY, 0);
    if (fd < 0) return nullptr;
    char* block = nullptr;
    const int64_t length = PlainFileSize(fd);
    // Keeping length below SIZE_MAX - 1 makes length + 1 fit in size_t. calloc zeroes the block,
    // which provides the trailing NUL.
    if (length >= 0 && static_cast<uint64_t>(length) < SIZE_MAX - 1) {
        block = static_cast<char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
        // The read must return exactly the size taken by fstat, so a file that shrank in between
        // answers null.
        if (block != nullptr && PlainFileRead(fd, 0, block, length) != length) {
            std::free(block);
            block = nullptr;
        }
    }
    PlainFileClose(fd);
    // size is stored only when a block is returned.
    if (block != nullptr && size != nullptr) *size = length;
    return block;
}

void FreeWholeFile(char* block) noexcept { std::free(block); }

TDurability Durability() noexcept { return static_cast<TDurability>(gDurability.load(std::memory_order_relaxed)); }

void SetDurability(TDurability level) noexcept {
    gDurability.store(static_cast<int32_t>(level), std::memory_order_relaxed);
}

bool ParseDurability(std::string_view text, TDurability& level) noexcept {
    // Each name's index equals its enumerator's value.
    static constexpr std::string_view kNames[] = {"none", "ordered", "full"};
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    for (int32_t i = 0; i < 3; ++i) {
        const std::string_view name = kNames[i];
        bool same = text.size() == name.size();
        // OR-ing 0x20 lowers ASCII capitals, so "FULL" and "Full" both match "full" after the
        // blanks and tabs are trimmed.
        for (size_t k = 0; same && k < name.size(); ++k) same = (text[k] | 0x20) == name[k];
        // A single digit '0' to '2' selects the level with that index.
        if (same || (text.size() == 1 && text[0] == static_cast<char>('0' + i))) {
            level = static_cast<TDurability>(i);
            return true;
        }
    }
    return false;
}

#ifdef TOLMA_TEST_SEAMS

// Ops_ starts as a copy of the current table, so fields not replaced keep the previous behaviour,
// including another test's table. An n below 1 is treated as 1.
TScopedWriteFault::TScopedWriteFault(int64_t n) noexcept : Previous_(gFileOps), Ops_(*gFileOps) {
    gFaultAt.store(n < 1 ? 1 : n);
    gWritesSeen.store(0);
    gFaultInner.store(Previous_);
    Ops_.PWrite = FaultyPWrite;
    Ops_.FTruncate = FaultyFTruncate;
    Ops_.Unlink = FaultyUnlink;
    // Installed last, after the counters and the inner table are ready.
    gFileOps = &Ops_;
}

// Only the table pointer is restored; the counters keep their values.
TScopedWriteFault::~TScopedWriteFault() { gFileOps = Previous_; }

int64_t TScopedWriteFault::WritesSeen() const noexcept { return gWritesSeen.load(); }

// Built like TScopedWriteFault, with its own counter and inner table.
TScopedWriteCut::TScopedWriteCut(int64_t n) noexcept : Previous_(gFileOps), Ops_(*gFileOps) {
    gCutAt.store(n < 1 ? 1 : n);
    gCutSeen.store(0);
    gCutInner.store(Previous_);
    Ops_.PWrite = CuttingPWrite;
    Ops_.FTruncate = CuttingFTruncate;
    Ops_.Unlink = CuttingUnlink;
    gFileOps = &Ops_;
}

TScopedWriteCut::~TScopedWriteCut() { gFileOps = Previous_; }

int64_t TScopedWriteCut::WritesSeen() const noexcept { return gCutSeen.load(); }

#endif  // TOLMA_TEST_SEAMS

}  // namespace tolma
