// Record and database locks whose holder is gone: a holder killed with
// SIGKILL, or a context closed while holding, leaves no lock that excludes
// anyone; a live holder in another process or another context still does.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "engine/storage/record_locks.h"
#include "record_test_util.h"

namespace {

using record_test::ReadBytes;
using record_test::WordAt;

enum class Held { kRecord, kDatabase };
enum class Ending { kKilled, kContextClosed };

class LockOwners : public record_test::ScratchDatabase {
protected:
    int32_t XrfFlags(int32_t mfn) { return WordAt(ReadBytes(Xrf()), static_cast<size_t>(mfn - 1) * 12 + 8); }
    int32_t DbLockWord() { return WordAt(ReadBytes(Mst()), 32); }

    // Forks a process that opens its own context, takes the lock, reports
    // through a pipe, closes its context when asked to and then waits to be
    // killed. Answers its pid.
    pid_t ForkHolder(Held what, int32_t mfn, bool closeContext) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            TDbSpace* own = Tolmainit();
            char ok = 'n';
            if (own != nullptr && Tolmainitmst(own, base.c_str(), 2) == 0) {
                const int32_t rc = what == Held::kRecord ? TolmaRecLock0(own, 0, mfn) : tolma::LockDatabase(*own);
                if (rc == 0) ok = 'y';
            }
            if (closeContext) Tolmaclose(own);
            (void)!write(fds[1], &ok, 1);
            for (;;) pause();
        }
        close(fds[1]);
        char got = 0;
        EXPECT_EQ(read(fds[0], &got, 1), 1);
        close(fds[0]);
        EXPECT_EQ(got, 'y');
        return pid;
    }
    static void Kill(pid_t pid) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

TEST_F(LockOwners, LiveHolderInAnotherProcessExcludes) {
    const int32_t mfn = AddRecord({{1, "a"}});
    const pid_t holder = ForkHolder(Held::kRecord, mfn, false);
    EXPECT_EQ(TolmaIsRealyLocked(space, mfn), -602);
    EXPECT_EQ(TolmaRecLock0(space, 1, mfn), -602);
    EXPECT_EQ(TolmaIsLocked(space, 1), 0);
    ASSERT_EQ(TolmaRecord(space, 2, mfn), 0);
    ASSERT_EQ(Tolmafldadd(space, 2, 2, 0, "b"), 0);
    EXPECT_EQ(TolmaRecUpdate0(space, 2, 0), -602);
    EXPECT_EQ(XrfFlags(mfn) & 0x40, 0x40);
    Kill(holder);

    // The database lock of a live holder likewise.
    const pid_t dbHolder = ForkHolder(Held::kDatabase, 0, false);
    EXPECT_EQ(TolmaIsDBLocked(space), -300);
    EXPECT_EQ(tolma::LockDatabase(*space), -300);
    ASSERT_EQ(TolmaRecord(space, 2, mfn), 0);
    EXPECT_EQ(TolmaRecUpdate0(space, 2, 0), -300);
    EXPECT_EQ(DbLockWord(), 1);
    Kill(dbHolder);
}

// The holder's lock flag stays on disk; once its holder is gone the next
// lock, or a write, takes it over.
TEST_F(LockOwners, LockOfAGoneHolderIsTakenOver) {
    const struct {
        Ending ending;
        bool writeFirst;  // meet the stale flag with a write rather than a lock
    } cases[] = {
        {Ending::kKilled, false},
        {Ending::kKilled, true},
        {Ending::kContextClosed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "closed " << (c.ending == Ending::kContextClosed) << " write "
                                        << c.writeFirst);
        const int32_t mfn = AddRecord({{1, "a"}});
        const pid_t holder = ForkHolder(Held::kRecord, mfn, c.ending == Ending::kContextClosed);
        if (c.ending == Ending::kKilled) {
            Kill(holder);
            EXPECT_EQ(XrfFlags(mfn) & 0x40, 0x40) << "the flag stays behind the killed holder";
        } else {
            EXPECT_EQ(XrfFlags(mfn) & 0x40, 0) << "closing the context cleared its flag";
        }
        EXPECT_EQ(TolmaIsRealyLocked(space, mfn), 0);
        if (c.writeFirst) {
            ASSERT_EQ(TolmaRecord(space, 2, mfn), 0);
            ASSERT_EQ(Tolmafldadd(space, 2, 2, 0, "b"), 0);
            EXPECT_EQ(TolmaRecUpdate0(space, 2, 0), 0);
            EXPECT_EQ(XrfFlags(mfn) & 0x40, 0);
        } else {
            EXPECT_EQ(TolmaRecLock0(space, 1, mfn), 0);
            EXPECT_EQ(TolmaIsLocked(space, 1), 1);
            EXPECT_EQ(XrfFlags(mfn) & 0x40, 0x40);
            // Held by this context now: another process is excluded.
            const pid_t pid = fork();
            if (pid == 0) {
                TDbSpace* own = Tolmainit();
                const int ok = own != nullptr && Tolmainitmst(own, base.c_str(), 2) == 0 &&
                               TolmaRecLock0(own, 0, mfn) == -602;
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_EQ(WEXITSTATUS(status), 0);
            ASSERT_EQ(Tolmafldadd(space, 1, 2, 0, "b"), 0);
            EXPECT_EQ(TolmaRecUpdate0(space, 1, 0), 0);
            EXPECT_EQ(XrfFlags(mfn) & 0x40, 0);
        }
        if (c.ending == Ending::kContextClosed) Kill(holder);
    }
}

TEST_F(LockOwners, DatabaseLockOfAGoneHolderIsTakenOver) {
    const int32_t mfn = AddRecord({{1, "a"}});
    for (const Ending ending : {Ending::kKilled, Ending::kContextClosed}) {
        const pid_t holder = ForkHolder(Held::kDatabase, 0, ending == Ending::kContextClosed);
        if (ending == Ending::kKilled) Kill(holder);
        EXPECT_EQ(DbLockWord(), ending == Ending::kKilled ? 1 : 0);
        EXPECT_EQ(TolmaIsDBLocked(space), 0);
        // A write clears the stale word and goes on.
        ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);
        EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
        EXPECT_EQ(DbLockWord(), 0);
        if (ending == Ending::kContextClosed) Kill(holder);
    }
    // A lock request over a stale word takes it.
    Kill(ForkHolder(Held::kDatabase, 0, false));
    EXPECT_EQ(tolma::LockDatabase(*space), 0);
    EXPECT_EQ(tolma::LockDatabase(*space), -300);
    EXPECT_EQ(tolma::UnlockDatabase(*space), 0);
    EXPECT_EQ(DbLockWord(), 0);
}

// Contexts of one process own their locks apart: closing one releases only
// its own, and another context, on another thread too, is excluded.
TEST_F(LockOwners, ContextsOfOneProcessOwnTheirLocksApart) {
    const int32_t first = AddRecord({{1, "a"}});
    const int32_t second = AddRecord({{1, "b"}});
    TDbSpace* closing = Tolmainit();
    ASSERT_EQ(Tolmainitmst(closing, base.c_str(), 2), 0);
    ASSERT_EQ(TolmaRecLock0(space, 0, first), 0);
    ASSERT_EQ(TolmaRecLock0(closing, 0, second), 0);
    EXPECT_EQ(TolmaIsRealyLocked(closing, first), -602);
    Tolmaclose(closing);
    EXPECT_EQ(XrfFlags(second) & 0x40, 0);
    EXPECT_EQ(XrfFlags(first) & 0x40, 0x40);
    int32_t fromThread = 0;
    std::thread([&] {
        TDbSpace* other = Tolmainit();
        if (other == nullptr || Tolmainitmst(other, base.c_str(), 2) != 0) return;
        fromThread = TolmaRecLock0(other, 0, first);
        Tolmaclose(other);
    }).join();
    EXPECT_EQ(fromThread, -602);
    EXPECT_EQ(XrfFlags(first) & 0x40, 0x40) << "the refused context took nothing";
    const pid_t pid = fork();
    if (pid == 0) {
        TDbSpace* own = Tolmainit();
        _exit(own != nullptr && Tolmainitmst(own, base.c_str(), 2) == 0 && TolmaIsRealyLocked(own, first) == -602
                  ? 0
                  : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A forked child closing its copy of a context releases nothing of its parent's.
TEST_F(LockOwners, ForkedChildClosingItsCopyKeepsTheParentsLocks) {
    const int32_t mfn = AddRecord({{1, "a"}});
    ASSERT_EQ(TolmaRecLock0(space, 0, mfn), 0);
    ASSERT_EQ(tolma::LockDatabase(*space), 0);
    const pid_t child = fork();
    if (child == 0) {
        Tolmaclose(space);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(XrfFlags(mfn) & 0x40, 0x40);
    EXPECT_EQ(DbLockWord(), 1);
    const pid_t other = fork();
    if (other == 0) {
        TDbSpace* own = Tolmainit();
        const bool ok = own != nullptr && Tolmainitmst(own, base.c_str(), 2) == 0 &&
                        TolmaIsRealyLocked(own, mfn) == -602 && TolmaIsDBLocked(own) == -300;
        _exit(ok ? 0 : 1);
    }
    waitpid(other, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "both locks still live";
    EXPECT_EQ(tolma::UnlockDatabase(*space), 0);
}

}  // namespace
