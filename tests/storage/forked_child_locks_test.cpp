// A host program that forks without an exec (a format's program call, a
// helper) while it holds a database's locks: the child holds none of them,
// so once the parent is gone they are free while the child lives on.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/journal/database_lock.h"
#include "engine/journal/journal_snapshot.h"
#include "engine/storage/writer_lock.h"
#include "record_test_util.h"

namespace {

using namespace tolma;

class ForkedChildLocks : public record_test::ScratchDatabase {
protected:
    // True when a description other than a new one of file holds a lock of byte.
    static bool ByteHeld(const std::string& file, int64_t byte) {
        const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0) << file;
        struct flock range {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = static_cast<off_t>(byte);
        range.l_len = 1;
        const bool held = fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
        if (fd >= 0) ::close(fd);
        return held;
    }

    // Forks a parent that runs hold(own, forkChild) with a context of its own
    // (a description shared with this process would keep its locks here) and
    // then waits to be killed; forkChild forks the child (no exec), which
    // lives on. Answers the two process ids once the child is there.
    using THold = std::function<void(TDbSpace*, const std::function<void()>&)>;
    std::pair<pid_t, pid_t> Start(const THold& hold) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t parent = ::fork();
        if (parent == 0) {
            ::close(fds[0]);
            const auto forkChild = [&] {
                // The child tells it is there once its fork has returned
                // (its fork handlers ran).
                if (::fork() == 0) {
                    const pid_t self = ::getpid();
                    (void)!::write(fds[1], &self, sizeof self);
                    for (;;) ::pause();
                }
                for (;;) ::pause();
            };
            TDbSpace* own = Tolmainit();
            if (Tolmainitmst(own, base.c_str(), 4) != 0) ::_exit(2);
            hold(own, forkChild);
            ::_exit(3);
        }
        ::close(fds[1]);
        pid_t child = -1;
        EXPECT_EQ(::read(fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
        ::close(fds[0]);
        return {parent, child};
    }
};

// Each lock as a host holds it when it forks: a search's readers' lock, the
// writer lock held by another thread than the forking one, a record lock of
// a context.
TEST_F(ForkedChildLocks, TheChildHoldsNoneOfItsParentsLocks) {
    ASSERT_EQ(AddRecord({{200, "^aFirst"}}), 1);
    const std::string lockFile = LockFileOfJournal(DatabaseJournalPath(*space));
    // This process keeps no description of the files that a parent forked
    // from it would share.
    Tolmaclose(space);
    space = nullptr;
    struct TCase {
        const char* Name;
        std::string File;
        int64_t Byte;
        THold Hold;
    };
    const TCase cases[] = {
        {"a search's readers' lock", Mst(), kReadersLockByte,
         [](TDbSpace* own, const std::function<void()>& forkChild) {
             // The child is forked from within the search, as a format's
             // program call is.
             struct TArgument {
                 const std::function<void()>* Fork;
             } argument{&forkChild};
             TolmaAtOneCommit(
                 own,
                 [](void* a, int32_t) -> int32_t {
                     (*static_cast<TArgument*>(a)->Fork)();
                     return 0;
                 },
                 &argument);
         }},
        {"the writer lock held by another thread", lockFile, kWriterLockByte,
         [](TDbSpace* own, const std::function<void()>& forkChild) {
             std::atomic<bool> held{false};
             std::thread([&] {
                 TWriterLock lock(*own);
                 held = lock.Locked();
                 for (;;) ::pause();
             }).detach();
             while (!held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
             forkChild();
         }},
        {"a context's record lock", lockFile, 1,
         [](TDbSpace* own, const std::function<void()>& forkChild) {
             if (TolmaRecLock0(own, 0, 1) != 0) ::_exit(4);
             forkChild();
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto [parent, child] = Start(c.Hold);
        ASSERT_GT(child, 0);
        EXPECT_TRUE(ByteHeld(c.File, c.Byte)) << "the parent holds it";
        ::kill(parent, SIGKILL);
        ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
        ASSERT_EQ(::kill(child, 0), 0) << "the child lives";
        EXPECT_FALSE(ByteHeld(c.File, c.Byte)) << "the child kept its parent's lock";
        ::kill(child, SIGKILL);
    }
    // And the database is the writers' again.
    space = Tolmainit();
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 4), 0);
    EXPECT_EQ(AddRecord({{200, "^aSecond"}}), 2);
}

}  // namespace
