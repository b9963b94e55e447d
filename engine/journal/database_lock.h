// The locks of a database, and where its writer lock lies and how it is
// taken. Every lock of a database, its states and what moves it between
// them, in one place:
//
// The writer lock: one per database (its files, not its name), an
// open-file-description write lock (F_OFD_SETLK) on byte 2^40 of the master
// file NAME.mst (kWriterLockByte), which every writer of the database opens
// whatever lock folder it was given; a database without a master file (an
// inverted file alone) holds it on byte 0 of its journal NAME.jnl instead.
// No rename, removal or replacement of the journal splits it. Only a user
// who may open that file for writing can take it (one who may only read
// cannot keep writers out), and a database whose files have another hard
// link when a thread first opens the master file for it refuses it (each
// link's folder would keep a journal of its own; a thread that held it
// before the link was made keeps its own journal, the only one written).
//   free -> held: the first take of a thread (the kernel lets one open file
//           description hold the byte), waiting as the caller says;
//   held -> held: the same thread takes it again without waiting (counted);
//   held -> free: the thread's last release (which commits its
//           transaction), the end of the thread (what it wrote is dropped)
//           or the death of its process (the kernel; the next take replays
//           what the journal holds). A forked child holds none of it.
// A writer waiting for it holds a shared lock of byte 2^40 + 2 (byte 2 of
// the journal) while it waits; a holder that lets it go and takes it again
// within 50 ms, finding such a waiter, pauses 10 ms first, so that a writer
// taking it record after record (a load) never starves a waiting editor.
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
// through a write lock of its own open file description of the master file
// on byte MFN (a record) or byte 0 (the database).
//   free -> owned: a lock call under the writer lock (byte taken, then flag);
//   owned -> free: an unlock, a write that gives the record lock up, or the
//           owner's close (flag cleared under the writer lock, byte let go);
//   owned -> stale: the owner's process dies (the kernel lets the byte go,
//           the flag stays): a stale flag excludes nobody, and the next lock
//           or write of it takes it over under the writer lock.
// Anyone who may read the master file may ask who holds a byte.
//
// The readers' byte (kReadersLockByte, journal_snapshot.h): readers of a
// search hold a shared lock of byte 2^40 + 1 of the master file (of the
// journal when their context has no master file open, or the database
// none) while they evaluate; a writer starting a new generation of the
// journal tries it on both files. It needs only the right to read. One
// description shared by several searches of a process (the journal's) holds
// one lock, counted: the last of them lets it go.
//   free -> shared: a search taking its snapshot (waiting while a writer
//           probes it or is pending, at most twice the writer's wait; a
//           search inside a search of its thread, or one refused for
//           another reason, does not wait and searches all the same);
//   shared -> free: the search's last reader ends (or its process dies);
//   free -> probed: a writer whose commit finds the journal at the reuse
//           size asks for it exclusively without waiting, and holds it
//           across the new generation's header; while readers hold it the
//           generation goes on (the journal grows) up to four times that
//           size;
//   shared -> pending: there the writer holds the pending byte
//           (kPendingLockByte, 2^40 + 3) exclusively, which keeps new
//           readers from taking the readers' byte (they wait while it is
//           held, at most twice the writer's wait), and asks for the
//           readers' byte until the readers present let it go, at most
//           ReadersWaitMs() (5 s); then it starts the generation, probe and
//           pending byte held across its header, and the snapshots of
//           readers still there are lost (their searches run again).
// MFNs stay below 2^31, so record bytes never meet bytes 2^40 to 2^40 + 3.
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
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma {

// The byte of the master file that carries the writer lock.
inline constexpr int64_t kWriterLockByte = int64_t{1} << 40;

// Where the writer lock of the database whose journal is journalPath lies:
// byte kWriterLockByte of its master file (the journal's stem with ".mst",
// found in any letter case), or byte 0 of the journal when there is no
// master file.
struct TWriterLockPlace {
    std::string File;
    int64_t Byte = 0;
};
TWriterLockPlace WriterLockPlace(const std::string& journalPath);

// Takes the writer lock `name` (DatabaseMutexName) of the database whose
// journal is journalPath (JournalPathOfDatabase) for this thread, as
// LockMutexOnFile takes a mutex: re-entrant and counted, waitMs as
// LockNamedMutex's (kWaitForever blocks in the kernel), kOk or kLocked (-300).
// Held on the master file (WriterLockPlace), which is not made; without one
// on the journal, made when missing (journal_place.h). Refused at once
// (kLocked, *refused set when given) when this user may not write that
// file, or when a file of the database has another hard link as this thread
// opens it (a thread that holds it open already keeps it): each link's
// folder would keep a journal of its own, and one writer's commit would be
// unseen by the other (one line on standard error names the file, once per
// process). Released by UnlockNamedMutex(name).
int32_t LockDatabaseMutex(std::string_view name, std::string_view journalPath, int32_t waitMs,
                          bool* refused = nullptr);

// True when this thread holds the writer lock of the database whose journal
// is journalPath (for the checks of debug builds).
bool HoldsDatabaseMutex(const std::string& journalPath);

// The database file beside the journal (master, cross-reference and inverted
// files) that has more than one hard link, and its link count; false when
// none has.
bool LinkedDatabaseFile(const std::string& journalPath, std::string& file, uint64_t& links);

}  // namespace tolma
