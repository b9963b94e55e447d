// The database's writer lock: the journal layer's lock on the lock file, with
// the journal transaction of each thread's outermost hold.
#include "engine/storage/writer_lock.h"

#include <unistd.h>

#include <atomic>
#include <cassert>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/foundation/code_pages.h"
#include "engine/journal/commit_sequence.h"
#include "engine/journal/database_lock.h"
#include "engine/foundation/file_lookup.h"
#include "engine/journal/file_mapping.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/journal_replay.h"
#include "engine/journal/write_journal.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/master_file.h"
#include "engine/storage/term_context.h"

namespace tolma {

std::string_view DatabaseMutexNameView(const TDbSpace& space) {
    if (space.MasterFile == nullptr || space.MstPath == nullptr) return kDatabaseMutexPrefix;
    return space.MasterFile->MutexName;
}

std::string DatabaseMutexName(const TDbSpace& space) {
    if (space.MasterFile == nullptr || space.MstPath == nullptr) return std::string(kDatabaseMutexPrefix);
    if (!space.MasterFile->MutexName.empty()) return space.MasterFile->MutexName;
    return DatabaseMutexName(std::string_view(space.MstPath));
}

std::string JournalPathOfOpenFile(int handle, std::string_view base) {
    if (const TFileIdentity* id = IdentityOf(handle); id != nullptr && !id->Path.empty()) {
        std::string path = JournalPathBesideFile(id->Path);
        if (!path.empty()) return path;
    }
    return JournalPathOfDatabase(base);
}

std::string DatabaseJournalPath(const TDbSpace& space) {
    if (space.MasterFile != nullptr && space.MstPath != nullptr && space.MstPath[0] != '\0') {
        if (!space.MasterFile->JournalPath.empty()) return space.MasterFile->JournalPath;
        return JournalPathOfOpenFile(space.MasterFile->MstHandle, space.MstPath);
    }
    if (space.InvPath != nullptr && space.InvPath[0] != '\0') return JournalPathOfDatabase(space.InvPath);
    return {};
}

void AttachDatabaseJournal(TDbSpace& space) noexcept {
    try {
        const std::string journal = DatabaseJournalPath(space);
        if (journal.empty()) return;
        TCommitView* view = AcquireCommitView(journal);
        const auto attach = [&](int handle) {
            if (handle >= 0) AttachJournal(handle, journal, view);
        };
        if (space.MasterFile != nullptr) {
            attach(space.MasterFile->MstHandle);
            attach(space.MasterFile->XrfHandle);
            for (const TPartWriter& writer : space.MasterFile->Writers) {
                attach(writer.Mst);
                attach(writer.Xrf);
            }
            for (const TMasterPart& part : space.Parts) {
                attach(part.MstHandle);
                attach(part.XrfHandle);
            }
        }
        for (const TTermContext* ctx : space.TermContexts) {
            if (ctx == nullptr) continue;
            attach(ctx->IndexFile);
            attach(ctx->LeafFile);
            attach(ctx->PostingFile);
        }
        ReleaseCommitView(view);
    } catch (...) {
    }
}

int32_t AwaitJournalRecovery(std::string_view mutexName, const std::string& journalPath) {
    // This thread's own take replayed the journal already.
    if (WriterLockOnFileHolds(mutexName) > 0) return kOk;
    const TPendingFrames pending = JournalFramesToReplay(journalPath);
    if (pending == TPendingFrames::kNone) return kOk;
    // A writer that holds the lock (at work on a commit, or replaying) is
    // not waited for: reads are made at a snapshot, which rolls back what a
    // commit in place wrote so far. A writer gone leaves the lock free: a
    // process that may write takes it and replays.
    if (TakeWriterLockOnFile(mutexName, journalPath, 0) == kOk) {
        bool refused = false;
        const bool replayed = RecoverJournal(journalPath, &refused);
        ReleaseWriterLockOnFile(mutexName);
        // A journal refused for files restored beside it replays nothing
        // into them: they read as they are, and every write is refused.
        return replayed || refused ? kOk : kLocked;
    }
    // Held by another process, or refused to this one (a user with the right
    // to read alone, a hard-linked database): in the same boot, reads at a
    // snapshot roll back a commit half written in place; after another boot
    // the files hold no committed state until the replay ends, so the
    // frames after those synced are read through the journal.
    if (pending == TPendingFrames::kAfterBoot) ReadUnreplayedFrames(journalPath);
    return kOk;
}

namespace {
std::atomic<int32_t> gPlainCallWaitMs{kPlainCallWaitMs};
}  // namespace

int32_t PlainCallWaitMs() noexcept { return gPlainCallWaitMs.load(std::memory_order_relaxed); }

#ifdef TOLMA_TEST_SEAMS
void SetPlainCallWaitMs(int32_t waitMs) noexcept {
    gPlainCallWaitMs.store(waitMs > 0 ? waitMs : kPlainCallWaitMs, std::memory_order_relaxed);
}
#endif

int32_t TakeWriterLock(std::string_view mutexName, int32_t waitMs, std::string_view journalPath) {
    if (waitMs < 0) waitMs = PlainCallWaitMs();
    const bool outermost = WriterLockOnFileHolds(mutexName) == 0;
    // A database's writer lock is held on its lock file; a context without a
    // database path has only its name, a mutex of the lock folder.
    const int32_t rc = journalPath.empty() ? LockNamedMutex(mutexName, waitMs)
                                           : TakeWriterLockOnFile(mutexName, journalPath, waitMs);
    if (rc == kOk && outermost && !journalPath.empty() &&
        !BeginJournalTransaction(mutexName, std::string(journalPath))) {
        // The journal could not be replayed: nothing may be written on top.
        ReleaseWriterLockOnFile(mutexName);
        return kLocked;
    }
    return rc;
}
int32_t TakeWriterLock(const TDbSpace& space, int32_t waitMs) {
    return TakeWriterLock(DatabaseMutexName(space), waitMs, DatabaseJournalPath(space));
}

bool ReleaseWriterLock(std::string_view mutexName) {
    bool committed = true;
    if (WriterLockOnFileHolds(mutexName) == 1) committed = EndJournalTransaction(mutexName);
    ReleaseWriterLockOnFile(mutexName);
    return committed;
}
bool CommitWriterLockWrites(std::string_view mutexName) {
    assert(WriterLockOnFileHolds(mutexName) > 0);
    return CommitJournalTransaction(mutexName);
}

int64_t WriterLockCommitsMade(std::string_view mutexName) { return JournalFramesMade(mutexName); }

bool ReleaseWriterLock(const TDbSpace& space) { return ReleaseWriterLock(DatabaseMutexName(space)); }

int32_t WriterLockHolds(const TDbSpace& space) { return WriterLockOnFileHolds(DatabaseMutexName(space)); }

TWriterLock::TWriterLock(const TDbSpace& space, int32_t waitMs) {
    const std::string_view name = DatabaseMutexNameView(space);
    const std::string_view journal = space.MasterFile != nullptr && !space.MasterFile->JournalPath.empty()
                                         ? std::string_view(space.MasterFile->JournalPath)
                                         : std::string_view();
    if (!journal.empty() || WriterLockOnFileHolds(name) > 0) {
        Take(name.empty() ? std::string_view(DatabaseMutexName(space)) : name, waitMs, journal);
    } else {
        const std::string path = DatabaseJournalPath(space);
        Take(name.empty() ? std::string_view(DatabaseMutexName(space)) : name, waitMs, path);
    }
}

TWriterLock::TWriterLock(std::string_view mutexName, int32_t waitMs, std::string_view journalPath) {
    Take(mutexName, waitMs, journalPath);
}

void TWriterLock::Take(std::string_view name, int32_t waitMs, std::string_view journalPath) {
    if (name.size() <= sizeof Inline_) {
        std::memcpy(Inline_, name.data(), name.size());
        Name_ = std::string_view(Inline_, name.size());
    } else {
        Heap_.assign(name);
        Name_ = Heap_;
    }
    Locked_ = TakeWriterLock(Name_, waitMs, journalPath) == kOk;
}

TWriterLock::~TWriterLock() { Unlock(); }

bool TWriterLock::Commit() noexcept {
    if (!Locked_ || WriterLockOnFileHolds(Name_) != 1) return true;
    return CommitWriterLockWrites(Name_);
}

bool TWriterLock::Unlock() noexcept {
    if (!Locked_) return true;
    Locked_ = false;
    return ReleaseWriterLock(Name_);
}

}  // namespace tolma
