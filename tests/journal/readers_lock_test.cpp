// The readers' lock and the pending writer: a writer whose journal reached
// its bound for readers keeps new readers out while it waits for the readers
// present, and waits for them at most its wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "engine/journal/journal_snapshot.h"

namespace {

using Clock = std::chrono::steady_clock;

// True when another description holds the pending byte of fd.
bool PendingHeld(int fd) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(tolma::kPendingLockByte);
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

class ReadersLock : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary folder the test run was given (TMPDIR), as every test's.
        const char* base = std::getenv("TMPDIR");
        std::string path = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/readers_lock_XXXXXX";
        const int fd = ::mkstemp(path.data());
        ASSERT_GE(fd, 0);
        ::close(fd);
        Path_ = path;
    }
    void TearDown() override {
        tolma::SetReadersWaitMs(0);
        std::remove(Path_.c_str());
    }
    // An open file description of its own (the locks are per description).
    int Open(int flags) const { return ::open(Path_.c_str(), flags | O_CLOEXEC); }

    std::string Path_;
};

// The reader present leaves after 300 ms, or stays: the writer has the
// readers' byte once it left, or gives up after its wait; a reader coming
// while the writer waits gets in only after the writer let both bytes go.
TEST_F(ReadersLock, APendingWriterWaitsForTheReadersPresentAndKeepsNewOnesOut) {
    struct TCase {
        const char* Name;
        bool ReaderLeaves;
        bool WriterHasIt;
    };
    for (const TCase c : {TCase{"the reader leaves", true, true}, TCase{"the reader stays", false, false}}) {
        SCOPED_TRACE(c.Name);
        tolma::SetReadersWaitMs(1000);
        const int writer = Open(O_RDWR), present = Open(O_RDONLY), coming = Open(O_RDONLY);
        ASSERT_TRUE(writer >= 0 && present >= 0 && coming >= 0);
        ASSERT_TRUE(tolma::TakeReadersLock(present));
        const auto start = Clock::now();
        bool writerHadIt = false;
        Clock::time_point writerDone, comingIn;
        std::thread w([&] {
            writerHadIt = tolma::AwaitNoReaders(writer);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the new generation
            writerDone = Clock::now();
            if (writerHadIt) tolma::EndReadersProbe(writer);
            tolma::EndPendingWriter(writer);
        });
        // The reader comes once the writer waits (a busy machine may start
        // the writer's thread late).
        const auto latest = Clock::now() + std::chrono::seconds(10);
        while (!PendingHeld(coming) && Clock::now() < latest) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(PendingHeld(coming)) << "the writer holds the pending byte while it waits";
        bool comingHadIt = false;
        std::thread r([&] {
            comingHadIt = tolma::AwaitReadersLock(coming);
            comingIn = Clock::now();
        });
        if (c.ReaderLeaves) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            tolma::ReleaseReadersLock(present);
        }
        w.join();
        r.join();
        EXPECT_EQ(writerHadIt, c.WriterHasIt);
        EXPECT_TRUE(comingHadIt);
        EXPECT_GE(comingIn, writerDone) << "a new reader waits for the pending writer";
        const double waitedMs = std::chrono::duration<double, std::milli>(writerDone - start).count();
        if (c.ReaderLeaves) {
            EXPECT_LT(waitedMs, 900) << "the writer goes on as the reader leaves";
        } else {
            EXPECT_GE(waitedMs, 1000) << "the writer waits its whole wait";
            EXPECT_LT(waitedMs, 4000) << "and no longer";
        }
        ::close(writer);
        ::close(present);
        ::close(coming);
    }
}

// Searches that share one description (the process's view of a journal,
// which every context and thread reads through) hold one lock of it: it
// stays until the last of them ends, and a writer finds readers till then.
TEST_F(ReadersLock, ASharedDescriptionKeepsTheLockUntilItsLastSearchEnds) {
    const int shared = Open(O_RDONLY), writer = Open(O_RDWR);
    ASSERT_TRUE(shared >= 0 && writer >= 0);
    ASSERT_TRUE(tolma::AwaitReadersLock(shared));  // an outer search
    ASSERT_TRUE(tolma::TakeReadersLock(shared));   // a nested one, or another thread's
    tolma::ReleaseReadersLock(shared);
    EXPECT_FALSE(tolma::ProbeNoReaders(writer)) << "the outer search still reads";
    tolma::ReleaseReadersLock(shared);
    EXPECT_TRUE(tolma::ProbeNoReaders(writer)) << "the last search ended";
    tolma::EndReadersProbe(writer);
    ::close(shared);
    ::close(writer);
}

// A lock refused for another reason than a writer's (here a descriptor open
// for writing only, which cannot hold a shared lock; a file system without
// locks answers alike) is not had by waiting: a search goes on at once.
TEST_F(ReadersLock, ALockRefusedForAnotherReasonIsNotWaitedFor) {
    tolma::SetReadersWaitMs(2000);
    const int writeOnly = Open(O_WRONLY);
    ASSERT_GE(writeOnly, 0);
    const auto start = Clock::now();
    EXPECT_FALSE(tolma::AwaitReadersLock(writeOnly));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "no wait for a lock no writer holds";
    ::close(writeOnly);
}

}  // namespace
