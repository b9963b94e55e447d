// The writer lock of a database: held on a byte of its lock file NAME.lck
// (database_lock.h) and named by the identity of its master file
// ("TOLMA64_MUTEX", the upper-cased file name of the master file and a tag of
// that identity), taken by every change of the database's files from its
// first read of the state it checks to its last write. Re-entrant per
// thread; readers never take it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/journal/database_mutex_name.h"
#include "engine/journal/named_mutex.h"
#include "include/tolma64.h"

namespace tolma {

// The lock's name for the context's open master file (MstPath; the bare
// prefix without one); for a master-file path, DatabaseMutexName of
// database_mutex_name.h.
std::string DatabaseMutexName(const TDbSpace& space);

// The redo journal of a database (write_journal.h): beside the real path of
// the file open as handle (without extension, + ".jnl"), or
// JournalPathOfDatabase(base) (journal_file.h) when the handle has no recorded
// path; the path is absolute.
std::string JournalPathOfOpenFile(int handle, std::string_view base);
// The journal of the context's database: beside its master file, or that of
// its inverted file's path when it has no master file; empty without either.
std::string DatabaseJournalPath(const TDbSpace& space);

// Ties the reads of every file of the context's database that is open (master
// file and its parts, the kept write handles, the inverted file) to the commit
// sequence of the database's journal (file_mapping.h): no read then holds
// bytes of two commits. Called after the files are opened.
void AttachDatabaseJournal(TDbSpace& space) noexcept;

// Before an open reads a database's files, when the journal holds frames
// that a replay must apply (a writer stopped inside a commit, or a restart):
// never waits. The lock had at once (the writer that wrote them is gone),
// the take replays them; held by another process (a writer at work), the
// reads are made at a snapshot, which rolls back a commit half written in
// place (journal_snapshot.h); refused (a user who may only read, a
// hard-linked database), the same, and after another boot the frames after
// those synced are read through the journal (journal_unapplied.h). kOk,
// also when the journal is refused because the files beside it were
// rewritten outside it (as by a restore), or holds a failed commit it cannot
// cancel on disk (they read as they are and every write is refused), or its
// commits cannot be written for lack of space (this process reads them from
// the journal); kLocked (-300) when the replay this process made failed.
int32_t AwaitJournalRecovery(std::string_view mutexName, const std::string& journalPath);

// The writer lock's wait of the plain calls (TolmaRecUpdate0, TolmaRecLock0,
// TolmaRecUnLock0, the term insertion, the creation of a database, a
// context's release of its locks at its close), which take no
// wait of their own: kPlainCallWait stands for it, PlainCallWaitMs() tells
// how long it is (kPlainCallWaitMs by default). A writer stopped inside its
// hold makes them fail then, never wait for ever.
inline constexpr int32_t kPlainCallWait = -1;
inline constexpr int32_t kPlainCallWaitMs = 60000;
int32_t PlainCallWaitMs() noexcept;

// Takes the database's writer lock for this thread. waitMs: kPlainCallWait
// (< 0) waits as the plain calls do (PlainCallWaitMs), 0 tries once, > 0
// waits at most that many milliseconds (the guarded "...Time" calls). A
// thread that holds it already counts one more hold and never waits. Answers
// kOk (0), or kLocked (-300) on time-out or at once when the lock cannot be
// had at all: this user may not open the lock file (only the database's
// writers may), or a file of the database has another hard link
// (database_lock.h).
// The lock is held on the database's lock file beside its journal
// (journalPath), whatever lock folder is set; with an empty journalPath (a
// context without a database path) it is a mutex of the lock folder by its
// name, which excludes no database's writer.
// The outermost hold of a thread is a transaction of the database's journal
// (journalPath; none when empty): it first replays what the journal holds,
// then the thread's writes of the database's files gather in its overlay
// until the outermost release commits them (write_journal.h).
int32_t TakeWriterLock(const TDbSpace& space, int32_t waitMs = kPlainCallWait);
int32_t TakeWriterLock(std::string_view mutexName, int32_t waitMs, std::string_view journalPath);

// Gives up one hold of this thread (the last one commits the transaction and
// releases the lock). Ignored when this thread does not hold it. Answers false
// when the commit failed (the changes of the transaction are then not made,
// or are made by the next hold's replay).
bool ReleaseWriterLock(const TDbSpace& space);
bool ReleaseWriterLock(std::string_view mutexName);

// Commits the writes gathered so far in this thread's transaction of the lock
// and keeps holding it (before anything outside the database's files, such as
// a marker that the files are clean, describes them). False when it failed.
bool CommitWriterLockWrites(std::string_view mutexName);

// Commits made so far in this thread's transaction of the lock (inside the
// hold, before its release): each is made, now or by the next take's replay.
// A call that compares it before and after its work knows, when the release
// then fails, whether a part of the work was made all the same.
int64_t WriterLockCommitsMade(std::string_view mutexName);

// Holds taken by this thread on the database's writer lock (0 when not held).
int32_t WriterLockHolds(const TDbSpace& space);

#ifdef TOLMA_TEST_SEAMS
// Test support, built only into the tests' programs: the plain calls' wait
// (PlainCallWaitMs); a value <= 0 restores kPlainCallWaitMs.
void SetPlainCallWaitMs(int32_t waitMs) noexcept;
#endif

// The mutex name of the context as DatabaseMutexName gives it, without a copy
// while the master file stays open.
std::string_view DatabaseMutexNameView(const TDbSpace& space);

// Holds the writer lock for a scope:
//   TWriterLock lock(space, seconds * 1000);
//   if (!lock.Locked()) return lock.Result();   // -300
// The mutex name is fixed when the guard is made, so the lock is released
// under the name it was taken with even if the context's master file changes.
class TWriterLock {
public:
    explicit TWriterLock(const TDbSpace& space, int32_t waitMs = kPlainCallWait);
    TWriterLock(std::string_view mutexName, int32_t waitMs, std::string_view journalPath);
    ~TWriterLock();
    TWriterLock(const TWriterLock&) = delete;
    TWriterLock& operator=(const TWriterLock&) = delete;

    bool Locked() const noexcept { return Locked_; }
    // kOk when held, kLocked (-300) when the wait timed out.
    int32_t Result() const noexcept { return Locked_ ? kOk : kLocked; }
    // Gives the lock up before the end of the scope (idempotent). False when
    // this was the outermost hold and its commit failed.
    bool Unlock() noexcept;
    // Commits what the transaction gathered so far and keeps the lock, when
    // this is the thread's outermost hold (a call that must undo what it
    // noted beside the files when its commit fails does so while it still
    // excludes other writers). True when it committed or nothing was to
    // commit, and for a nested hold (its commit is the outer holder's).
    bool Commit() noexcept;
    // WriterLockCommitsMade of the lock (0 when not held).
    int64_t CommitsMade() const noexcept { return Locked_ ? WriterLockCommitsMade(Name_) : 0; }

private:
    void Take(std::string_view name, int32_t waitMs, std::string_view journalPath);

    // The name as taken: in Inline_ when it fits (no allocation per write),
    // else in Heap_.
    char Inline_[64];
    std::string Heap_;
    std::string_view Name_;
    bool Locked_ = false;
};

}  // namespace tolma
