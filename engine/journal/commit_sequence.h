// The commit sequence of a database's journal as processes share it: a word in
// the journal's first sector (journal_codec.h) that the writer makes odd before
// it writes a commit (or a replay) in place and even after, with the journal
// offsets of the frames it writes (and the byte ranges, for readers that wait
// for them). Readers read at a snapshot of it and roll back through the
// frames' before-images what commits wrote since (journal_snapshot.h).
//
// Invariants (docs/format/journal.md, Layout and Readers; database_lock.h),
// checked at each transition of the writer where the build checks them
// (CheckCommitMark after a phase begins and after it ends, CheckInPlaceRanges
// on the ranges a phase publishes; engine/foundation/invariant_check.h):
//  1. Parity: the sequence is odd exactly while the writer lock's holder
//     writes in place (a commit, a replay, a direct change, a give-up) and
//     even otherwise. Only the holder moves it, and it makes it even again
//     before its release; a writer that dies leaves it odd, and the next one
//     moves it to the next odd value.
//  2. It never goes back: a phase moves it up by one to odd (by two from an
//     odd value a dead writer left) and by one to even.
//  3. While the holder's phase is in place, the word at 72 holds its process
//     id (never 0); while the sequence is even, that word and the start time
//     at 80 are 0.
//  4. The words at 88..111 belong to the value in the tag at 112, stored
//     between a tag of 0 and that value before the sequence takes it: while
//     a phase is in place the tag is its odd value; once it ended, the odd
//     value before the sequence (or, for a phase whose writes failed, the
//     sequence's own value with the top bit set; or 0, after a take ended the
//     phase of a writer that died while it stored them).
//  5. A phase names the frames of one generation (salt not 0, its first frame
//     at or after offset 1024, start <= end) or nothing (salt, start and end
//     0: a direct change, a give-up).
//  6. The ranges of a phase: at most kKept, each of a known file (tag not 0),
//     first <= last below 1 TiB, and no two of one file overlap or touch
//     (a range added that bridges two makes them one); the slot of
//     the odd value names that value once its ranges are stored.
//  7. The given-up word is 0 or the even value that ended a phase, never
//     beyond the sequence.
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
// of the process attached to that journal (counted), with a descriptor of
// the journal kept open for reading its frames (journal_snapshot.h).
struct TCommitView {
    const std::atomic<uint64_t>* Sequence = nullptr;     // the stored word at offset 64
    const std::atomic<uint32_t>* Writer = nullptr;       // the stored word at offset 72
    const std::atomic<uint32_t>* ReadersOut = nullptr;   // the stored word at offset 76
    const std::atomic<uint64_t>* WriterStart = nullptr;  // the stored word at offset 80
    const std::atomic<uint64_t>* PhaseSalt = nullptr;    // the stored words at offsets 88, 96, 104
    const std::atomic<uint64_t>* PhaseStart = nullptr;
    const std::atomic<uint64_t>* PhaseEnd = nullptr;
    const std::atomic<uint64_t>* PhaseTag = nullptr;     // the stored word at offset 112
    const std::atomic<uint64_t>* GivenUp = nullptr;      // the stored word at offset 120
    // The given-up word under which this process found the file at the
    // journal's path again (renamed back): read as the journal in use until
    // it is given up anew.
    mutable std::atomic<uint64_t> Accepted{0};
    void* Base = nullptr;
    int Fd = -1;  // the journal, open for reading
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Path;
    uint64_t Key = 0;  // JournalKey(Path)
    int Refs = 0;  // under the registry's mutex
};

// A number for a journal's path (never 0): the views of one journal path
// have one key, whichever file lies there.
uint64_t JournalKey(const std::string& journalPath) noexcept;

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

// The current commit sequence: one load.
inline uint64_t LoadCommitSequence(const TCommitView& view) noexcept {
    return DecodeCommitSequence(view.Sequence->load(std::memory_order_acquire));
}

// True when a writer gave the journal of view up (it found the file no longer
// at the journal's path and took up the one there) and this process has not
// found it at its path again since: no snapshot of it holds, and its readers
// look for the journal at its path. One load.
inline bool JournalGivenUp(const TCommitView& view) noexcept {
    const uint64_t word = view.GivenUp->load(std::memory_order_acquire);
    return word != 0 && word != view.Accepted.load(std::memory_order_relaxed);
}
// The given-up word as it stands (0: not given up).
inline uint64_t GivenUpWord(const TCommitView& view) noexcept {
    return view.GivenUp->load(std::memory_order_acquire);
}

// The frames of the journal that the commit sequence's value stands for, as
// loaded between two equal loads of it: the generation's salt (0: the words
// do not tell, as when no writer of this version published them), the
// journal offset where the frames not yet wholly in place begin (odd: the
// first frame of the phase in place; even: the end of the frames applied),
// the end of the frames in place (even: of those applied), and, after a phase
// whose writes failed, where its frames begin (Unapplied).
struct TPublishedPhase {
    uint64_t Sequence = 0;
    uint64_t Salt = 0;
    uint64_t Start = 0;
    uint64_t End = 0;
    // Odd for a change made straight to the files (a truncation, a removal, a
    // file made: JournalBeforeDirectChange), which names no frames.
    bool Direct = false;
    // Even after a phase whose writes in place failed (a full disk): the
    // journal offset of its first frame, its frames up to End acknowledged
    // and not all in the files (read from the journal, laid over them); 0
    // otherwise. Start is then End.
    uint64_t Unapplied = 0;
};
TPublishedPhase LoadPublishedPhase(const TCommitView& view) noexcept;

// True when the sequence stands at the odd value `odd` and the process that
// made it odd is gone (no process of its id, or one started at another
// time): a direct change it was making is then made or not, and nothing
// more happens to the files until the next take of the writer lock.
bool InPlaceWriterGone(const TCommitView& view, uint64_t odd) noexcept;

// Since when the writer lock's holder keeps new readers out (its probe of
// the readers' lock, its wait for the readers present: journal_snapshot.h),
// on the machine's monotonic clock in nanoseconds as read now (a time in
// nanoseconds of that clock, at or before now); 0 when it does not. The
// word holds the clock's milliseconds, their low 32 bits: one more than
// 2^31 ms behind now is taken as none. A writer killed meanwhile leaves its
// time behind, which readers take as over once the readers' wait has
// passed since.
uint64_t ReadersKeptOutSince(const TCommitView& view, uint64_t now) noexcept;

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

// True while this thread writes a commit or a replay in place: its reads
// see the files as they are.
bool WritingInPlace() noexcept;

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
// The frames a phase in place writes: the generation's salt and the journal
// offsets of its first frame and of the end of its last.
struct TInPlacePhase {
    uint64_t Salt = 0;
    uint64_t Start = 0;
    uint64_t End = 0;
};
// Around the writes of a commit or a replay in place: publishes the phase's
// frames and makes the sequence odd (with this process's id and the ranges
// it writes, reduced to what a slot holds; null: anything) before, even
// after. An odd sequence found before (a writer that died while writing)
// moves to the next odd value.
// cutShort: the writes in place failed (a full disk), their frames
// acknowledged but not all in the files: readers lay them over the files
// until a take has them all in place and publishes that.
void BeginInPlaceWrites(const TCommitMark& mark, TInPlaceRanges* ranges, const TInPlacePhase& phase) noexcept;
void EndInPlaceWrites(const TCommitMark& mark, bool cutShort = false) noexcept;
// The end of the frames of the generation salt that readers take as applied,
// as the words in the mapping of the writer lock's holder stand (nobody else
// changes them meanwhile): a reader never rolls back a frame before it (0
// when the words do not tell: another salt, an earlier version's words).
// cutShort: they name a phase that failed, whose frames readers lay over the
// files.
uint64_t PublishedAppliedEnd(const TCommitMark& mark, uint64_t salt, bool* cutShort = nullptr) noexcept;
// Around writes in place of frames that readers take as applied already (a
// replay of frames before PublishedAppliedEnd): the sequence stays, and
// only this thread's reads see the files as they are.
void BeginRewrites() noexcept;
void EndRewrites() noexcept;
// Publishes where the frames applied end (a generation begun, or words that
// do not name the generation and marker a take found): a phase that writes
// nothing in place, so that readers see the words change only with the
// sequence.
void PublishAppliedEnd(const TCommitMark& mark, uint64_t salt, uint64_t end) noexcept;
// Tells readers that the holder keeps new readers out from now on (keep), or
// no longer (ReadersKeptOutSince).
void PublishReadersKeptOut(const TCommitMark& mark, bool keep) noexcept;
// Clears a time that a writer killed while it kept new readers out left
// behind (the low 32 bits of milliseconds would read as recent again every
// 2^32 ms): called by the writer lock's new holder, which keeps nobody out.
void ForgetReadersKeptOut(const TCommitMark& mark) noexcept;
// The machine's monotonic clock, in nanoseconds (that word holds it in
// milliseconds).
uint64_t MonotonicNs() noexcept;
// The published phase as the writer's mapping holds it.
TInPlacePhase PublishedPhaseOf(const TCommitMark& mark) noexcept;
// Gives up the journal of mark, no longer the file at the journal's path: a
// phase whose words tell nothing (every snapshot of it is lost), inside which
// the given-up word takes the even value that ends it. Readers of any lock
// folder that still watch the file then look for the journal at its path.
void GiveUpJournal(const TCommitMark& mark) noexcept;
// Clears the given-up word of a journal taken up at its path again (renamed
// back): its readers read through it as through any journal in use.
void TakeUpJournal(const TCommitMark& mark) noexcept;

// A phase in place as a scope: begun as BeginInPlaceWrites begins it, and
// ended on every way out of the scope (a return, an exception), so that no
// path leaves the sequence odd behind a live writer.
class TInPlaceWrites {
public:
    TInPlaceWrites(const TCommitMark& mark, TInPlaceRanges* ranges, const TInPlacePhase& phase) noexcept;
    ~TInPlaceWrites() { End(); }
    TInPlaceWrites(const TInPlaceWrites&) = delete;
    TInPlaceWrites& operator=(const TInPlaceWrites&) = delete;
    // Ends the phase now (cutShort as EndInPlaceWrites); later calls, and
    // the destructor, do nothing.
    void End(bool cutShort = false) noexcept;

private:
    TCommitMark Mark_;
    bool Open_ = true;
};

// ---- Invariants (above) ------------------------------------------------------------

// The words of the writer's mapping at its transitions: inPlace right after
// its phase began (invariants 1, 3, 4, 5, 6: its slot, 7), else right after
// it ended (1, 3, 4, 7). Null while they hold, else the invariant broken.
// Only the writer lock's holder asks: nobody else moves the words.
const char* CheckCommitMark(const TCommitMark& mark, bool inPlace) noexcept;
// The ranges a phase publishes (invariant 6): null while they hold.
const char* CheckInPlaceRanges(const TInPlaceRanges& ranges) noexcept;

}  // namespace tolma
