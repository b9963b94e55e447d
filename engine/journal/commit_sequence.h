// The commit sequence of a database's journal as processes share it: a word in
// the journal's first sector (journal_codec.h) that the writer makes odd before
// it writes a commit (or a replay) in place and even after, with the byte
// ranges the commit writes. A reader copies a node, block or record between
// two loads of it, waits only for a commit in place that writes the bytes it
// reads, and copies again only the bytes that commits wrote meanwhile, so
// that no copy holds bytes of two commits.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/journal/journal_codec.h"

namespace tolma {

// ---- What a commit writes in place ---------------------------------------------------

// The tag under which writer and readers name a file in the ranges: drawn
// from its device and inode, never 0 (0 stands for a file not known).
uint32_t CommitFileTag(dev_t device, ino_t inode) noexcept;

// Bytes First .. Last (inclusive) of the file tagged File.
struct TInPlaceRange {
    uint32_t File = 0;
    uint64_t First = 0;
    uint64_t Last = 0;
};

// The byte ranges one commit writes in place, gathered before it writes them
// (no allocation). Ranges of one file that overlap or touch become one; when
// more are gathered than kept, the two closest of one file are merged (a
// larger range: readers copy a little more again, never less). Anything:
// the ranges cannot be told (a file not known, an offset beyond 1 TiB, more
// files than kept).
class TInPlaceRanges {
public:
    static constexpr int kKept = 16;
    void Clear() noexcept {
        Count_ = 0;
        Anything_ = false;
    }
    void Add(uint32_t file, uint64_t offset, uint64_t length) noexcept;
    void AddAnything() noexcept { Anything_ = true; }
    // Merges until at most n ranges are left (anything when that cannot be).
    void Reduce(int n) noexcept;
    bool Anything() const noexcept { return Anything_; }
    int Count() const noexcept { return Count_; }
    const TInPlaceRange& operator[](int i) const noexcept { return Ranges_[i]; }

private:
    bool MergeClosest() noexcept;
    TInPlaceRange Ranges_[kKept];
    int Count_ = 0;
    bool Anything_ = false;
};

// ---- Readers ---------------------------------------------------------------------

// A read-only mapping of a journal's first page, shared by every descriptor
// of the process attached to that journal (counted).
struct TCommitView {
    const std::atomic<uint64_t>* Sequence = nullptr;     // the stored word at offset 64
    const std::atomic<uint32_t>* Writer = nullptr;       // the stored word at offset 72
    const std::atomic<uint64_t>* WriterStart = nullptr;  // the stored word at offset 80
    const std::atomic<uint64_t>* Slots = nullptr;        // the words from offset 128; null when the
                                                         // journal was too short to hold them
    // An odd value whose writer is gone (its process ended): reads no longer
    // wait on it. Even (0) when none.
    mutable std::atomic<uint64_t> Abandoned{0};
    // An odd value that stayed in place beyond the wait while its writer
    // lived: reads of what it writes fail at once while it stays.
    mutable std::atomic<uint64_t> Stalled{0};
    void* Base = nullptr;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Path;
    int Refs = 0;  // under the registry's mutex
};

// The view of the journal at path, one more reference to it; null when the
// journal does not exist, is shorter than its first sector, or cannot be
// opened or mapped (reads are then not checked).
TCommitView* AcquireCommitView(const std::string& journalPath) noexcept;
// One more reference to a view held already (null ignored).
void RetainCommitView(TCommitView* view) noexcept;
// Gives up one reference (null ignored); the last one unmaps the page.
void ReleaseCommitView(TCommitView* view) noexcept;
// True when the view maps the file now at journalPath (a journal replaced or
// created since is another file). A system call: for slow paths only.
bool CommitViewIsCurrent(const TCommitView* view, const std::string& journalPath) noexcept;

// How long a reader waits for one commit in place (its value unchanged)
// while its writer's process lives, as an open waits for a replay.
inline constexpr int32_t kCommitWaitMs = 10000;

// The current commit sequence: one load.
inline uint64_t LoadCommitSequence(const TCommitView& view) noexcept {
    return DecodeCommitSequence(view.Sequence->load(std::memory_order_acquire));
}

// The bytes a read asks for: First .. Last of the file tagged File (0: a
// file not known, which every commit may write).
struct TReadRange {
    uint32_t File = 0;
    uint64_t First = 0;
    uint64_t Last = 0;
};

// Whether the commit whose odd sequence value is odd may write bytes of
// range (true when its ranges cannot be told).
bool CommitMayWrite(const TCommitView& view, uint64_t odd, const TReadRange& range) noexcept;

// Makes value (a sequence loaded) one that a copy of range may start from:
// while it is odd, its commit may write the range and its writer is at work,
// waits for the sequence to move (spinning a few tens of microseconds, then
// yielding, then sleeping). A writer whose process is gone is not waited for
// (the next take of the writer lock or the next open replays what it left);
// one that stays in place for kCommitWaitMs while its process lives makes
// the wait fail (false, with a line on standard error), and later reads of
// what it writes fail at once while it stays. A thread writing in place
// itself never waits.
bool AwaitCopyStart(const TCommitView& view, uint64_t& value, const TReadRange& range) noexcept;

// Narrows range to the bytes that commits after the one with sequence value
// from, up to value to, may have written (all of it when they cannot be told:
// more commits than the slots keep); false when they wrote none of it.
bool RangeMovedBetween(const TCommitView& view, uint64_t from, uint64_t to, TReadRange& range) noexcept;

// The deadline of one read that commits keep moving: kCommitWaitMs after its
// first copy again.
bool CopyAgainTimedOut(int64_t& deadlineNs) noexcept;

// Copies bytes of a shared mapping that another process may be writing; the
// loads that follow it are not made before the copy's own.
inline void CopySharedBytes(void* to, const void* from, size_t n) noexcept {
#if defined(__SANITIZE_THREAD__)
    // Acquire loads of every word, which the thread sanitizer models.
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    size_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(in + i) & 7) != 0; ++i) out[i] = __atomic_load_n(in + i, __ATOMIC_ACQUIRE);
    for (; i + 8 <= n; i += 8) {
        const uint64_t word = __atomic_load_n(reinterpret_cast<const uint64_t*>(in + i), __ATOMIC_ACQUIRE);
        std::memcpy(out + i, &word, 8);
    }
    for (; i < n; ++i) out[i] = __atomic_load_n(in + i, __ATOMIC_ACQUIRE);
#else
    std::memcpy(to, from, n);
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
}

// How a read at one committed state ended.
enum class TCommitCopy { kCopied, kFault, kStalled };

// Copies count bytes at offset of the file tagged file with copy(offset,
// count) (false on a fault) so that they hold the bytes of one committed
// state: the copy starts when no commit in place writes them (AwaitCopyStart)
// and, when the sequence moved under it, the bytes that the commits since
// wrote are copied again (all of them when those cannot be told), until it
// stands still between two loads. kStalled when a wait failed, or commits
// kept writing the bytes for kCommitWaitMs.
template <typename Copy>
TCommitCopy CopyAtOneCommit(const TCommitView& view, uint32_t file, uint64_t offset, uint64_t count, Copy&& copy) {
    if (count == 0) return TCommitCopy::kCopied;
    const TReadRange whole{file, offset, offset + count - 1};
    uint64_t seen = LoadCommitSequence(view);
    if ((seen & 1) != 0 && !AwaitCopyStart(view, seen, whole)) return TCommitCopy::kStalled;
    if (!copy(offset, count)) return TCommitCopy::kFault;
    int64_t deadline = 0;
    for (;;) {
        uint64_t now = LoadCommitSequence(view);
        if (now == seen) return TCommitCopy::kCopied;
        TReadRange moved = whole;
        if (!RangeMovedBetween(view, seen, now, moved)) return TCommitCopy::kCopied;
        if (CopyAgainTimedOut(deadline)) return TCommitCopy::kStalled;
        // The bytes moved: copied again once no commit in place writes them,
        // and checked again against every commit since seen.
        if ((now & 1) != 0 && CommitMayWrite(view, now, whole)) {
            if (!AwaitCopyStart(view, now, whole)) return TCommitCopy::kStalled;
            continue;
        }
        if (!copy(moved.First, moved.Last - moved.First + 1)) return TCommitCopy::kFault;
        seen = now;
    }
}

// The committed state of the database for a search: the sequence once no
// commit is in place (waiting as AwaitCopyStart waits for any bytes). False
// when the wait failed.
bool CommittedState(const TCommitView& view, uint64_t& state) noexcept;

// ---- The writer --------------------------------------------------------------------

// The writer's mapping (read and write) of the first page of a journal it
// holds open for writing; Base null when there is none. Ranges: the journal
// holds the slots of the ranges written in place.
struct TCommitMark {
    void* Base = nullptr;
    bool Ranges = false;
};
// Maps the first page of the journal open as fd (at least its first sector
// long). False when it cannot be mapped: then nothing is marked.
bool MapCommitMark(int fd, TCommitMark& mark) noexcept;
void UnmapCommitMark(TCommitMark& mark) noexcept;
// Around the writes of a commit or a replay in place: makes the sequence odd
// (with this process's id and the ranges it writes, reduced to what a slot
// holds; null: anything) before, even after. An odd sequence found before (a
// writer that died while writing) moves to the next odd value.
void BeginInPlaceWrites(const TCommitMark& mark, TInPlaceRanges* ranges = nullptr) noexcept;
void EndInPlaceWrites(const TCommitMark& mark) noexcept;

}  // namespace tolma
