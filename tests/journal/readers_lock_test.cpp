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

#include <sys/wait.h>

#include "engine/journal/byte_lock.h"
#include "engine/journal/commit_sequence.h"
#include "engine/journal/journal_snapshot.h"
#include "tests/test_support.h"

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
        if (View_ != nullptr) tolma::ReleaseCommitView(View_);
        tolma::UnmapCommitMark(Mark_);
        if (JournalFd_ >= 0) ::close(JournalFd_);
        std::remove(Path_.c_str());
        if (!Journal_.empty()) std::remove(Journal_.c_str());
    }
    // A journal's first page beside the file: the readers' view of it and
    // the writer's mapping, through which it publishes since when it keeps
    // new readers out.
    void MakeJournal() {
        Journal_ = Path_ + ".jnl";
        JournalFd_ = ::open(Journal_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(JournalFd_, 0);
        ASSERT_EQ(::ftruncate(JournalFd_, 4096), 0);
        ASSERT_TRUE(tolma::MapCommitMark(JournalFd_, Mark_));
        View_ = tolma::AcquireCommitView(Journal_);
        ASSERT_NE(View_, nullptr);
    }
    // An open file description of its own (the locks are per description).
    int Open(int flags) const { return ::open(Path_.c_str(), flags | O_CLOEXEC); }

    std::string Path_;
    std::string Journal_;
    int JournalFd_ = -1;
    tolma::TCommitMark Mark_;
    tolma::TCommitView* View_ = nullptr;
};

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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
        ASSERT_TRUE(tolma::AwaitReadersLock(present));  // no writer yet: at once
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
        const test_support::THangGuard guard;
        while (!PendingHeld(coming) && !guard.Expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
        const double waitedMs = std::chrono::duration<double, std::milli>(writerDone - start).count();
        const double comingMs = std::chrono::duration<double, std::milli>(comingIn - start).count();
        if (c.ReaderLeaves) {
            EXPECT_GE(comingIn, writerDone) << "a new reader waits for the pending writer";
            EXPECT_LT(waitedMs, 900) << "the writer goes on as the reader leaves";
        } else {
            EXPECT_GE(waitedMs, 1000) << "the writer waits its whole wait";
            EXPECT_LT(waitedMs, 4000) << "and no longer";
            EXPECT_GE(comingMs, 1000) << "a new reader waits as long as the writer";
            EXPECT_LT(comingMs, 4000) << "and no longer than its own wait";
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
    ASSERT_TRUE(tolma::AwaitReadersLock(shared));  // a nested one, or another thread's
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

// A writer stopped while pending (its time published, its pending byte held
// for good): a search that comes while it waits is held up only until the
// readers' wait has passed since the writer began, and a search after that,
// here in another process, is not held up at all.
TEST_F(ReadersLock, NewSearchesWaitForAStoppedPendingWriterAtMostTheReadersWaitInAll) {
    MakeJournal();
    tolma::SetReadersWaitMs(1000);
    const int writer = Open(O_RDWR);
    ASSERT_GE(writer, 0);
    const auto began = Clock::now();
    tolma::PublishReadersKeptOut(Mark_, true);
    ASSERT_EQ(tolma::SetByteLock(writer, tolma::kPendingLockByte, F_WRLCK), tolma::TByteLock::kSet);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int reader = Open(O_RDONLY);
    ASSERT_GE(reader, 0);
    const auto first = Clock::now();
    EXPECT_TRUE(tolma::AwaitReadersLock(reader, View_));
    EXPECT_GE(MsSince(first), 500) << "the search came while the writer waited";
    EXPECT_LT(MsSince(began), 1800) << "held up past the writer's wait";
    tolma::ReleaseReadersLock(reader);
    const pid_t child = ::fork();
    if (child == 0) {
        const int own = Open(O_RDONLY);
        tolma::TCommitView* view = tolma::AcquireCommitView(Journal_);
        const auto start = Clock::now();
        const bool had = tolma::AwaitReadersLock(own, view);
        ::_exit(had && MsSince(start) < 300 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a later search was held up again";
    ::close(reader);
    ::close(writer);
}

// A user who may only read holds shared locks over the whole file (the
// pending byte and the readers' byte among them): the pending writer cannot
// have the pending byte, yet new searches are kept out by the time it
// published, and the writer waits no longer than its wait.
TEST_F(ReadersLock, ASharedLockOfEveryByteKeepsThePendingWriterNeitherLongerNorWithoutEffect) {
    MakeJournal();
    tolma::SetReadersWaitMs(1000);
    const int hostile = Open(O_RDONLY), writer = Open(O_RDWR), coming = Open(O_RDONLY);
    ASSERT_TRUE(hostile >= 0 && writer >= 0 && coming >= 0);
    struct flock all {};
    all.l_type = F_RDLCK;
    all.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(hostile, F_OFD_SETLK, &all), 0);
    const auto start = Clock::now();
    bool writerHadIt = true;
    Clock::time_point writerDone;
    std::thread w([&] {
        tolma::PublishReadersKeptOut(Mark_, true);
        writerHadIt = tolma::AwaitNoReaders(writer);
        writerDone = Clock::now();
        tolma::EndPendingWriter(writer);
        tolma::PublishReadersKeptOut(Mark_, false);
    });
    const test_support::THangGuard guard;
    while (tolma::ReadersKeptOutSince(*View_, tolma::MonotonicNs()) == 0 && !guard.Expired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(tolma::AwaitReadersLock(coming, View_));
    const double comingMs = MsSince(start);
    w.join();
    EXPECT_FALSE(writerHadIt) << "the hostile lock holds the readers' byte";
    const double writerMs = std::chrono::duration<double, std::milli>(writerDone - start).count();
    EXPECT_GE(writerMs, 1000);
    EXPECT_LT(writerMs, 2500) << "the writer waited longer than its wait";
    EXPECT_GE(comingMs, 900) << "a new search was let in beside the pending writer";
    tolma::ReleaseReadersLock(coming);
    ::close(hostile);
    ::close(writer);
    ::close(coming);
}

}  // namespace
