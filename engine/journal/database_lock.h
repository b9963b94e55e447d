// The locks of a database, and where its writer lock lies and how it is
// taken. Every lock of a database, its states and what moves it between
// them, in one place:
//
// The lock file NAME.lck (LockFileOfJournal): beside the journal, so beside
// the master file's real path (the inverted file's for a database without a
// master file), made by the first writer that needs it (a user who may write
// the database's master file, else its inverted file, and the folder) as the
// journal is made: nameless, given the master file's group (and owner, when
// root makes it) and, for each class of users (owner, group, others), read
// and write exactly where the master file grants that class write, else
// nothing (0664 -> 0660, 0644 -> 0600), then linked; a lock file of this user
// (or any, for root) found with other bits or another group is given them.
// So only the database's writers may open it: a lock that only writers take
// lies there, and a user who may only read cannot open it. It holds no data.
// Its name may be removed, renamed or replaced at any moment while writers
// work: that costs waits at most (the guard below keeps writers apart). One
// whose bits let others than the writers open it (a chmod a+r of the
// database's files) is replaced by the next writer that holds the guard, and
// one whose writer byte is held shared (no writer takes it so) at once: a
// new file made as above is renamed over it, so that what a user who may only
// read opened meanwhile is no longer the file writers lock.
//
// The writer lock: one per database (its files, not its name), an
// open-file-description write lock (F_OFD_SETLK) on byte 2^40 of the lock
// file (kWriterLockByte), which every writer of the database opens whatever
// lock folder it was given, and then on the same byte of the master file
// (else the inverted file; none while the files are being made): the guard,
// in a file no writer renames, removes or replaces while it works, so that
// whatever becomes of the lock file's name two writers never hold it at once
// and no take replays a live holder's frame. No rename, removal or
// replacement of the journal splits it. Only a user who may open the lock
// file can take it (one who may only read is refused at once and cannot keep
// writers out), and a database whose files have another hard link when a
// thread first opens the lock file for it refuses it (each link's folder
// would keep a journal of its own; a thread that held it before the link was
// made keeps its own journal, the only one written). A user who may only read
// the master file can hold the guard's byte shared, which no writer does: a
// take that finds it so holds the lock file alone (and says so once per
// process).
//   free -> held: the first take of a thread (the kernel lets one open file
//           description hold the byte), waiting as the caller says, then the
//           guard within the same wait; a take that finds the file it kept
//           open no longer at the path opens and locks the one there;
//   held -> held: the same thread takes it again without waiting (counted);
//   held -> free: the thread's last release (which commits its
//           transaction), the end of the thread (what it wrote is dropped)
//           or the death of its process (the kernel; the next take replays
//           what the journal holds). A forked child holds none of it
//           (lock_descriptors.h).
//   held -> moved: held without the guard, before every commit and every
//           direct change the holder checks that its lock file is still the
//           file at its path (device and inode; ConfirmWriterLockOnFile). One
//           removed or replaced meanwhile excluded nobody who opened the path
//           since: the holder locks the file now at the path, waiting as its
//           take did, and commits only when the journal shows no other
//           writer's commit since its own (write_journal.h); otherwise the
//           commit fails as a failed commit does (nothing acknowledged is
//           lost). The check is not made with the work it guards: only the
//           guard makes a removal harmless.
// A writer waiting for it holds a shared lock of byte 2^40 + 2 of the lock
// file while it waits; a holder that lets it go and takes it again within
// 50 ms, finding such a waiter, pauses 10 ms first, so that a writer taking
// it record after record (a load) never starves a waiting editor.
// Taken by every change of a database's files, by the changing call itself,
// from its first read of what it checks to its last write (record writes,
// record and database locks and unlocks, emptying, creation, actualization,
// batch postings, term insertion: engine/storage/writer_lock.h); the
// guarded calls wait as long as their caller says (1 to 300 s), the plain
// calls for a bounded time of their own, searches never. The outermost hold
// of a thread is one transaction of the journal (write_journal.h). Before
// every commit's frame the holder checks that its journal is still the file
// at the journal's path (device and inode) and opens the one there when not.
//
// Record and database lock owners (engine/storage/lock_owners.h): the flags
// live on disk (XRF_LOCKED of an entry, DbLock of the control record) and
// change only under the writer lock; the context that set one owns it
// through write locks of its own open file descriptions of the lock file and
// of the master file on byte MFN (a record) or byte 0 (the database), so a
// lock file removed or replaced leaves the owner known; a shared lock of such
// a byte owns nothing.
//   free -> owned: a lock call under the writer lock (bytes taken, then flag);
//   owned -> free: an unlock, a write that gives the record lock up, or the
//           owner's close (flag cleared under the writer lock, bytes let go);
//   owned -> stale: the owner's process dies (the kernel lets the bytes go,
//           the flag stays): a stale flag excludes nobody, and the next lock
//           or write of it takes it over under the writer lock.
// Anyone who may open the lock file may ask who holds a byte; a user who may
// only read the database cannot, and takes every flag as it stands on disk
// (a record or the database is locked for it while its flag is set).
//
// The readers' byte (kReadersLockByte, journal_snapshot.h): readers of a
// search hold a shared lock of byte 2^40 + 1 of the master file (of the
// journal when their context has no master file open, or the database
// none) while they evaluate; a writer starting a new generation of the
// journal tries it on both files. It needs only the right to read, so any
// user who may read the files can hold it, and the pending byte too: such a
// lock delays a writer at most ReadersWaitMs() (5 s) per generation of the
// journal and never refuses a write. One description shared by several
// searches of a process (the journal's) holds one lock, counted: the last of
// them lets it go. A forked child holds none of it.
//   free -> shared: a search taking its snapshot (waiting while a writer
//           probes it or is pending, at most ReadersWaitMs() from the time
//           the writer published in the journal; a search inside a search
//           of its thread, or one refused for another reason, does not wait
//           and searches all the same);
//   shared -> free: the search's last reader ends (or its process dies);
//   free -> probed: a writer whose commit finds the journal at the reuse
//           size publishes the time in the journal's first page, asks for it
//           exclusively without waiting, and holds it across the new
//           generation's header; while readers hold it the generation goes
//           on (the journal grows) up to four times that size;
//   shared -> pending: there the writer holds the pending byte
//           (kPendingLockByte, 2^40 + 3) exclusively (a reader's shared lock
//           of it keeps it from the writer, and keeps out nothing: the
//           published time does) and asks for the readers' byte until the
//           readers present let it go, at most ReadersWaitMs() (5 s); then
//           it starts the generation, probe and pending byte held across its
//           header, and the snapshots of readers still there are lost (their
//           searches run again). New searches wait for it at most
//           ReadersWaitMs() from the published time, so a writer stopped
//           there holds each new search up at most that long, and none once
//           that time has passed.
//
// The lock folder's mutexes (named_mutex.h) belong to no database: flock
// locks of files of the lock folder (the gateway's log mutex). A database's
// own locks never lie there.
//
// The commit sequence (commit_sequence.h), a word of the journal's first
// page, tells readers what the writer lock's holder is doing in place:
//   even                 no commit is being written in place; the holder may
//                        make it odd (its frame written and published first);
//   odd, writer alive    the holder (its process id stands beside the word)
//                        writes one commit or replay in place; only it makes
//                        the word even again, before its release;
//   odd, writer dead     the holder died inside its writes in place; the
//                        next take of the writer lock replays the commit and
//                        makes the word even, and a writer that finds it odd
//                        when it begins moves it to the next odd value.
// Readers never wait in any state: they read at a snapshot (the last even
// value) and roll back, through the published frames' before-images, what
// was written in place since (journal_snapshot.h).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tolma {

// The byte of the lock file that carries the writer lock; its waiting
// writers' byte lies two further. Beyond every record lock's byte (an MFN).
inline constexpr int64_t kWriterLockByte = int64_t{1} << 40;

// The lock file of the database whose journal is journalPath: the journal's
// path with ".lck" in place of ".jnl" (empty when it does not end so).
std::string LockFileOfJournal(std::string_view journalPath);

// The permission bits of a lock file beside a master file of mode
// masterMode: read and write for each class the master file grants write.
mode_t LockFileBits(mode_t masterMode) noexcept;

// Opens the lock file at lockPath for reading and writing. When it is
// missing it is made (see above) by a user who may write the database's
// master file (else its inverted file) and the folder; a user who may not
// makes nothing (a reader never makes a file that would keep writers out).
// A lock file whose owner is this user (any, for root) is given the bits
// and group the master file calls for. A name planted there is refused as
// every side file's is (OpenDatabaseSideFile, journal_place.h): a link, a
// file that is not regular or has another hard link, or another user's file
// that the database's files do not give to its owner or group. -1 (errno
// set) when it cannot be opened or made, or was refused.
int OpenDatabaseLockFile(const std::string& lockPath) noexcept;

// Takes the writer lock `name` (DatabaseMutexName) of the database whose
// journal is journalPath (JournalPathOfDatabase) for this thread:
// re-entrant and counted, waitMs as LockNamedMutex's (kWaitForever blocks in
// the kernel), kOk or kLocked (-300). Held on the lock file (made when
// missing, replaced when others than the writers may open it) and its guard,
// both had within the wait. Refused at once (kLocked, *refused set when given) when this
// user may not open the lock file, or when a file of the database has
// another hard link as this thread opens it (a thread that holds it open
// already keeps it): each link's folder would keep a journal of its own,
// and one writer's commit would be unseen by the other (one line on
// standard error names the file, once per process). Released by
// ReleaseWriterLockOnFile(name).
int32_t TakeWriterLockOnFile(std::string_view name, std::string_view journalPath, int32_t waitMs,
                             bool* refused = nullptr);
// Gives up one hold of this thread; the last one lets the lock go.
void ReleaseWriterLockOnFile(std::string_view name);
// Holds this thread has of the writer lock `name` (0: none).
int32_t WriterLockOnFileHolds(std::string_view name);

// What ConfirmWriterLockOnFile found.
enum class TLockFileCheck {
    kKept,     // the lock file is the one at its path (or `name` is not held here)
    kRetaken,  // it was removed or replaced: the file now at the path is locked instead
    kLost,     // it was, and the file now at the path could not be locked in time
};
// This thread's hold of the writer lock `name` before a commit or a direct
// change: kKept at once with the guard; without it (one stat), still on the
// file at the lock file's path, or moved to the one there now, waiting as the
// take did (see above). After kRetaken the caller writes only when no other
// writer committed since its take.
TLockFileCheck ConfirmWriterLockOnFile(std::string_view name) noexcept;

// The database file beside the journal (master, cross-reference and inverted
// files) that has more than one hard link, and its link count; false when
// none has.
bool LinkedDatabaseFile(const std::string& journalPath, std::string& file, uint64_t& links);

}  // namespace tolma
