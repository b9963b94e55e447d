// The redo journal of a database's writer: while a thread holds a database's
// writer lock (its outermost hold), its writes to the database's files gather
// in a private overlay that its own reads see; the outermost release commits
// them as one frame of the journal `NAME.jnl` (synced once at the levels
// ordered and full), then writes each file's final bytes in place, one
// gathered write per contiguous run, then marks the frame applied. Every
// outermost take first replays frames a stopped writer left unapplied (after
// a reboot, every frame of the generation after those the marker says are
// synced).
// Layout: docs/format/journal.md.
//
// Invariants (docs/format/journal.md, Transactions; database_lock.h), checked
// at each transition where the build checks them
// (engine/foundation/invariant_check.h): CheckOverlayExtent at every write
// gathered (the extent placed) and at every commit (every extent),
// CheckFrameInPlace when a commit's phase in place begins and
// CheckFrameApplied when it ends.
//  1. A transaction is open only inside the outermost hold of its writer
//     lock by its thread (the journal's own tests drive some without it),
//     and only the holder's thread writes its overlay.
//  2. A file's overlay is a set of extents ordered by their start that do
//     not overlap, none empty, none before offset 0: a later write replaces
//     the part of each extent it covers.
//  3. A data extent's bytes lie in the frame being built, in the entry that
//     wrote them last; a zero extent holds no bytes.
//  4. A frame is appended at the marker's end with the sequence one more
//     than the marker's applied one, and reaches the journal (synced at
//     ordered and full) before any of its bytes goes in place.
//  5. Its writes in place happen inside one phase of the commit sequence
//     whose words name exactly that frame: the generation's salt, its start
//     at the marker's end before it, its end after it.
//  6. A phase in place always ends (TInPlaceWrites), whatever fails inside
//     it; once the marker names the frame applied, the end the phase
//     publishes as applied is the marker's end.
//  7. After a commit that failed, nothing more of the transaction commits
//     (its later writes build on writes that were not made).
//  8. A direct change of a file (a truncation, a removal, a file made) comes
//     after the overlay committed and a new generation began, inside a
//     phase whose words tell nothing, never inside a phase of frames.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma {

struct TCommitMark;
struct TInPlacePhase;

// The journal beside a master file: masterBase (the path without extension,
// Windows-style allowed) + ".jnl".
std::string JournalPath(std::string_view masterBase);

// Opens the transaction of writer lock `key` for this thread (called at the
// outermost take): replays the journal first. An empty journalPath opens none.
// False when the replay failed: the files may be half replayed, so the caller
// must not write (the next take tries again).
bool BeginJournalTransaction(std::string_view key, const std::string& journalPath) noexcept;
// Commits and closes the transaction of `key` (at the outermost release).
// True when there was nothing to commit or the commit reached the journal.
bool EndJournalTransaction(std::string_view key) noexcept;
// Commits what the transaction of `key` gathered so far and keeps it open
// (before the writer records anything outside the journal that describes the
// files as they are now). True when nothing was to commit or it committed.
bool CommitJournalTransaction(std::string_view key) noexcept;
// Drops what the transaction of `key` gathered since its last commit (a
// change that could not gather all its writes must not commit a part).
void JournalDropGathered(std::string_view key) noexcept;
// Frames that the transaction of `key` has made so far (each durable at the
// level, or written and left to the next take's replay); 0 when the thread
// has no transaction of `key`. A caller that commits inside its hold tells
// by it whether a failure at the release left part of its work made.
int64_t JournalFramesMade(std::string_view key) noexcept;
// Replays what the journal holds beyond its applied marker (every frame of
// its generation when the marker was written before this boot). False when
// the journal could not be read or a file not written; then *refused (when
// given) tells whether the files are to be read as they are all the same:
// the journal was refused whole because the files beside it were rewritten
// outside it (nothing replayed), it holds a failed commit's frame that it
// cannot cancel on disk (never replayed), or its frames could not be written
// for lack of space (this process then reads them from the journal,
// journal_unapplied.h). Writes stay refused in each case.
bool RecoverJournal(const std::string& journalPath, bool* refused = nullptr) noexcept;

// ---- Hooks of the file wrappers (file_access.cpp) ------------------------------

// True while this thread has an open transaction: the only test on the hot path.
extern thread_local bool tJournalOpen;
// True when this thread has a transaction open on the journal of that device
// and inode (its reads of the journal's files see its own overlay, on top of
// the files as they are).
bool JournalOpenOn(dev_t device, ino_t inode) noexcept;
// A write of a journaled descriptor goes to the overlay: true with result set,
// false when the write is not the journal's (then it goes to the file).
bool JournalWrite(int handle, int64_t offset, const void* buffer, int64_t count, int64_t& result) noexcept;
bool JournalWriteZeros(int handle, int64_t offset, int64_t count, bool& result) noexcept;
// Lays the overlay over what a read of the file gave (got bytes, or -1): the
// bytes a read would give after the commit.
int64_t JournalPatchRead(int handle, int64_t offset, void* buffer, int64_t count, int64_t got) noexcept;
// The file's size as this thread sees it.
int64_t JournalPatchSize(int handle, int64_t size) noexcept;
// True when a sync of the descriptor is the journal's to make (it is a
// journaled file inside a transaction): the caller then syncs nothing.
bool JournalTakesSync(int handle) noexcept;
// Before a truncation, an emptying, a removal or a creation that goes straight
// to a file: commits the overlay; with newGeneration (the file exists, or is
// made: a frame of the generation may name it), also starts a new generation
// of the journal (syncing the files its frames named), so that no replay
// reaches the changed or new file. False when the commit or the new
// generation failed (the change must not be made).
// With newGeneration, the change is made inside a phase of the commit
// sequence that readers cannot roll back (their snapshots are lost), ended
// by JournalAfterDirectChange once the change is made (or refused).
bool JournalBeforeDirectChange(bool newGeneration) noexcept;
void JournalAfterDirectChange() noexcept;
// Around the truncations and removals that give back the space of an
// emptying whose commit made every file read as empty (the writer of the
// transaction of `key`): commits what was gathered, lets the searches present
// end (at most ReadersWaitMs(), new ones waiting meanwhile) and starts a new
// generation, synced at ordered and full, so that no frame reaches a cut or
// removed file and every snapshot of the state before is lost. The cuts and
// removals until JournalEndReclaim are made in no phase of the commit
// sequence: they change nothing that a snapshot of the emptied state reads.
// False when the commit or the new generation failed (nothing may be cut).
bool JournalBeginReclaim(std::string_view key) noexcept;
void JournalEndReclaim(std::string_view key) noexcept;
// A descriptor that the overlay will write at commit is being closed.
void JournalNoteClose(int handle) noexcept;

// ---- Invariants (above) --------------------------------------------------------

// One extent [start, end) of a file's overlay, taken in offset order after
// the one that ended at previousEnd (-1 for the first), its bytes at `at` in
// a frame of frameBytes bytes (a data extent): null while invariants 2 and 3
// hold for it, else the one broken.
const char* CheckOverlayExtent(int64_t previousEnd, int64_t start, int64_t end, size_t at, bool zero,
                               size_t frameBytes) noexcept;
// Invariant 5 as the writer's mapping holds the words once the commit's
// phase began: null when they name the frame, else the invariant broken.
const char* CheckFrameInPlace(const TCommitMark& mark, const TInPlacePhase& frame) noexcept;
// Invariant 6 once the phase ended with the frame applied: null when the
// end published as applied in the generation salt is markerEnd.
const char* CheckFrameApplied(const TCommitMark& mark, uint64_t salt, uint64_t markerEnd) noexcept;

// ---- Test support --------------------------------------------------------------

#ifdef TOLMA_TEST_SEAMS
// Test support, built only into the tests' programs:
// makes this process see a new boot (as after a power loss and restart);
// without a boot id it sees none.
void SimulateJournalReboot() noexcept;
// Makes this process find no boot id (as in a container without /proc), or,
// with false, read it again.
void SimulateUnreadableBootId(bool unreadable) noexcept;
#endif
// The overlay size that commits within a held lock, and the journal size from
// which a commit starts a new generation (defaults 32 MiB and 8 MiB); values
// <= 0 restore the defaults.
void SetJournalLimits(int64_t overlayBytes, int64_t checkpointBytes) noexcept;

}  // namespace tolma
