// The commit sequence of a database's journal as processes share it: a word in
// the journal's first sector (journal_codec.h) that the writer makes odd before
// it writes a commit (or a replay) in place and even after. A reader copies a
// node, block or record between two loads of it and copies again when it moved
// or was odd, so that no copy holds bytes of two commits.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/foundation/journal_codec.h"

namespace tolma {

// A read-only mapping of a journal's first page, shared by every descriptor
// of the process attached to that journal (counted).
struct TCommitView {
    const std::atomic<uint64_t>* Sequence = nullptr;  // the stored word at offset 64
    const std::atomic<uint32_t>* Writer = nullptr;    // the stored word at offset 72
    const std::atomic<uint64_t>* WriterStart = nullptr;  // the stored word at offset 80
    // An odd value whose writer is gone (its process ended, or it stayed odd
    // beyond the wait): reads no longer wait on it. Even (0) when none.
    mutable std::atomic<uint64_t> Abandoned{0};
    void* Base = nullptr;
    dev_t Device = 0;
    ino_t Inode = 0;
    int Refs = 0;  // under the registry's mutex
};

// ---- Readers ---------------------------------------------------------------------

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

uint64_t WaitWhileCommitInPlace(const TCommitView& view, uint64_t seen) noexcept;

// Between two copies of one read when a commit moved the sequence under the
// first: nothing for the first few, then short sleeps, longer as it goes on
// (up to a millisecond). A copy the sequence moved under is never answered,
// so a read waits for a moment between commits however busy the writer is.
void PauseBeforeCopyAgain(int attempt) noexcept;

// The sequence before a copy: when a commit is being written in place (odd),
// waits for it to end. The wait gives up (and the odd value is answered, and
// no later read waits on it) when the writer's process has ended or it lasts
// beyond a few seconds: the next take of the writer lock or the next open
// replays what the writer left. A thread that is itself writing in place
// never waits.
inline uint64_t SequenceBeforeCopy(const TCommitView& view) noexcept {
    const uint64_t seen = LoadCommitSequence(view);
    if ((seen & 1) == 0 || seen == view.Abandoned.load(std::memory_order_relaxed)) return seen;
    return WaitWhileCommitInPlace(view, seen);
}

// ---- The writer --------------------------------------------------------------------

// The writer's mapping (read and write) of the first page of a journal it
// holds open for writing; Base null when there is none.
struct TCommitMark {
    void* Base = nullptr;
};
// Maps the first page of the journal open as fd (at least its first sector
// long). False when it cannot be mapped: then nothing is marked.
bool MapCommitMark(int fd, TCommitMark& mark) noexcept;
void UnmapCommitMark(TCommitMark& mark) noexcept;
// Around the writes of a commit or a replay in place: makes the sequence odd
// (with this process's id) before, even after. An odd sequence found before
// (a writer that died while writing) moves to the next odd value.
void BeginInPlaceWrites(const TCommitMark& mark) noexcept;
void EndInPlaceWrites(const TCommitMark& mark) noexcept;

}  // namespace tolma
