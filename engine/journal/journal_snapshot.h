// Reads at a snapshot: a committed state of a database that a reader holds
// while writers go on committing beside it, never waiting for them.
//
// A snapshot is the journal's view, the generation's salt, the even commit
// sequence value S it stands at and the journal offset F of the first frame
// written in place after S (commit_sequence.h publishes them). A read copies
// the bytes as the file holds them now, then loads the sequence: still S, and
// the copy stands; moved, and every frame from F to the end published for the
// value it moved to (read from the journal, checked, kept in a small cache of
// the process) gives back, newest first, the bytes it overwrote (its
// before-images), and the file's size at S cuts the read. A frame that cannot
// be read or checked (a new generation wrote over it), a new generation, a
// direct change of a file since S (a truncation, an emptying, a removal: the
// writer makes it in a phase whose words tell nothing), or frames that do
// not follow F lose the snapshot: the read fails and says so, and the work
// done at that snapshot starts again at a new one. So does a journal given
// up (commit_sequence.h: its writer found it no longer at its path): its
// readers look for the journal at its path again. A snapshot taken after a
// phase in place whose writes failed (a full disk) also lays that phase's
// frames, acknowledged but not all in the files, over every read (their
// writes, as a replay makes them), until a take has them in place.
//
// A thread holds a snapshot of a database for a whole search (TSnapshotHold):
// every read of that database's files in the thread reads at it, and a read
// through another file of the journal's path than the snapshot's loses it.
// Other reads take one for the call.
//
// The readers' lock: a reader that holds a snapshot for a whole search holds
// a shared lock of an open file description on byte kReadersLockByte of the
// database's master file (of its journal, when the context has no master
// file open or the database none), which needs only the right to read; a
// writer about to start a new generation of the journal asks for it on both
// files exclusively without waiting and, while readers hold it, lets the
// journal grow on. Grown to its bound, the writer holds the pending byte
// (kPendingLockByte) and waits for the readers present, at most
// ReadersWaitMs(): a search that ends within that time never loses its
// snapshot to a writer. While it probes or waits, the writer publishes in the
// journal since when it keeps new readers out (ReadersKeptOutSince), and a
// new search waits for it at most ReadersWaitMs() from that time. Any user
// who may read the files can hold these bytes shared: such a lock delays a
// writer at most ReadersWaitMs() per generation of the journal, and never
// refuses a write.
//
// Invariants (docs/format/journal.md, Readers), checked where the build
// checks them (engine/foundation/invariant_check.h) by CheckSnapshot when a
// snapshot is taken, each time its rollback grows and when the frames laid
// over the files are read:
//  1. A snapshot stands at an even value S of the commit sequence, or, at a
//     direct change whose writer is gone, at that odd value itself with
//     nothing to roll back (no salt, no frames).
//  2. Its rollback follows F: the frames it holds were read from its
//     generation's journal and follow each other from F without a gap (each
//     at the end of the one before, its sequence one more), each with its
//     before-images, up to IndexedTo; IndexedSequence, the value they were
//     indexed for, is not below S.
//  3. Each file of the rollback has the size it had at S: the size before
//     of the oldest frame that names it.
//  4. The frames it lays over the files (a phase whose writes failed) run
//     from Unapplied to F, in order, without a gap.
//  5. A lost snapshot answers no read: every read at it fails, and the work
//     done at it starts again at a new one; a thread's read through another
//     file of the journal's path than its snapshot's loses it.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tolma {

struct TCommitView;
struct TParsedFrame;

// Byte 2^40 + 1 of the master file: the readers' lock; byte 2^40 + 3: the
// pending writer's.
inline constexpr int64_t kReadersLockByte = (int64_t{1} << 40) + 1;
inline constexpr int64_t kPendingLockByte = (int64_t{1} << 40) + 3;

// A file's before-images in the frames since a snapshot, oldest frame first.
struct TSnapshotImage {
    uint64_t Offset = 0;
    uint64_t Length = 0;
    const uint8_t* Data = nullptr;
};
struct TSnapshotFile {
    dev_t Device = 0;
    ino_t Inode = 0;
    uint64_t SizeAtSnapshot = 0;  // the size before of the oldest frame that names it
    std::vector<TSnapshotImage> Images;
};

// A file's writes in the frames that a read lays over the files, in the
// order they were made (Data null: zeros), and the end of the last byte.
struct TSnapshotWrites {
    dev_t Device = 0;
    ino_t Inode = 0;
    uint64_t End = 0;
    std::vector<TSnapshotImage> Writes;
};

struct TSnapshot {
    const TCommitView* View = nullptr;
    uint64_t Key = 0;        // the journal path's (JournalKey)
    uint64_t Salt = 0;       // 0: no frames published (a rollback loses the snapshot)
    uint64_t Sequence = 0;   // S, even
    uint64_t First = 0;      // F
    bool Lost = false;
    // The rollback: frames from First up to IndexedTo, indexed for the
    // published value IndexedSequence.
    uint64_t IndexedTo = 0;
    uint64_t IndexedSequence = 0;
    uint64_t NextFrame = 0;  // the sequence the next frame must have (0: any)
    std::vector<std::shared_ptr<const TParsedFrame>> Frames;
    std::vector<TSnapshotFile> Files;
    // Frames from Unapplied up to First: acknowledged, and not all in the
    // files (a phase in place that failed: a full disk); their writes are
    // laid over every read at the snapshot (0: none). Read at the first read
    // that needs them.
    uint64_t Unapplied = 0;
    bool UnappliedIndexed = false;
    std::vector<std::shared_ptr<const TParsedFrame>> UnappliedFrames;
    std::vector<TSnapshotWrites> UnappliedFiles;

    // A number for the state (equal snapshots give equal numbers).
    int32_t Number() const noexcept;
};

// Takes a snapshot of the database whose journal view is view.
void TakeSnapshot(const TCommitView& view, TSnapshot& snapshot) noexcept;
// Invariants 1 to 4 of the snapshot: null while they hold, else the one
// broken.
const char* CheckSnapshot(const TSnapshot& snapshot) noexcept;

// Settles a read of got bytes (or -1) of the count asked for at offset of
// the file (device, inode), copied after the snapshot was taken: the bytes
// and their count at the snapshot. -1 when the snapshot is lost (Lost set).
int64_t SettleSnapshotRead(TSnapshot& snapshot, dev_t device, ino_t inode, int64_t offset, void* buffer, int64_t count,
                           int64_t got) noexcept;
// Settles a visit of count bytes at offset of the file (device, inode) made
// where the file holds them after the snapshot was taken (file_mapping.h):
// 1 when the bytes visited are the snapshot's (no commit since wrote them,
// and the file held them at the snapshot), 0 when a rollback would change
// them (the caller reads a copy instead), -1 when the snapshot is lost (Lost
// set).
int SettleSnapshotVisit(TSnapshot& snapshot, dev_t device, ino_t inode, int64_t offset, int64_t count) noexcept;
// The file's size at the snapshot, from its size now (or -1).
int64_t SettleSnapshotSize(TSnapshot& snapshot, dev_t device, ino_t inode, int64_t size) noexcept;

// The snapshot this thread holds for the journal of view, or null.
TSnapshot* HeldSnapshot(const TCommitView* view) noexcept;
// The snapshot this thread holds for the journal path of key (JournalKey)
// through another view than view (a file that was at that path before, or
// one found there since), or null.
TSnapshot* HeldSnapshotBeside(uint64_t key, const TCommitView* view) noexcept;
// Loses the snapshots this thread holds through view: a descriptor of the
// database now reads through another file at the journal's path, or none.
void LoseHeldSnapshots(const TCommitView* view) noexcept;

// Holds a snapshot of a database for this thread for a scope; a thread that
// holds one for the same journal already shares it (a nested search), and
// one that holds one through another file of the same journal path loses
// that one (the journal changed under it: its search runs again).
class TSnapshotHold {
public:
    explicit TSnapshotHold(const TCommitView* view) noexcept;
    ~TSnapshotHold();
    TSnapshotHold(const TSnapshotHold&) = delete;
    TSnapshotHold& operator=(const TSnapshotHold&) = delete;
    // True when a read at the snapshot found it lost.
    bool Lost() const noexcept;
    // The state's number (0 without a snapshot).
    int32_t Number() const noexcept;
    // True when this hold took the snapshot (it is not an inner one).
    bool Outermost() const noexcept { return Outermost_; }

private:
    TSnapshot* Held_ = nullptr;
    bool Outermost_ = false;
};

// Lets go one hold of the readers' lock on fd. The lock is counted per
// descriptor in the process: searches that share a description (the
// journal's, which every context of the process reads through) hold one
// lock, let go by the last release.
void ReleaseReadersLock(int fd) noexcept;
// The readers' lock on fd for a search about to take its snapshot, view the
// journal's (or null): taken once no writer keeps new readers out (its
// probe, its pending byte, or the time it published in view), waiting at
// most ReadersWaitMs() from the time the writer published (from this call
// without one): a writer stopped there holds no search up longer than that,
// and none after that time. At once, without waiting, when this thread holds
// a snapshot already (a search within a search: the writer waits for it).
// False when it could not be had (also at once when it was refused for
// another reason than a writer's lock, a file system without locks): the
// search goes on all the same.
bool AwaitReadersLock(int fd, const TCommitView* view = nullptr) noexcept;
// The writer's probe of fd and alsoFd (-1: none), both open for writing:
// the master file and the journal, since a context without the master file
// open holds the readers' lock on the journal. True when no reader holds the
// lock of either; the exclusive locks are then held until EndReadersProbe.
bool ProbeNoReaders(int fd, int alsoFd = -1) noexcept;
void EndReadersProbe(int fd, int alsoFd = -1) noexcept;
// The writer's wait, its journal grown to the bound: holds the pending byte
// of fd and alsoFd (let go by EndPendingWriter, which follows every call)
// and waits, at most ReadersWaitMs(), until the probe finds no reader. True
// when none is left (the probe then held). A thread that holds a snapshot
// itself (a commit made inside a search) waits for nobody, nor does a
// writer whose files take no lock.
bool AwaitNoReaders(int fd, int alsoFd = -1) noexcept;
void EndPendingWriter(int fd, int alsoFd = -1) noexcept;
// How long a writer waits for the readers of its journal's generation
// (5 s; SetReadersWaitMs, in the tests' programs only, <= 0 restores it).
int64_t ReadersWaitMs() noexcept;
#ifdef TOLMA_TEST_SEAMS
void SetReadersWaitMs(int64_t ms) noexcept;
#endif

}  // namespace tolma
