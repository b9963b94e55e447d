// Opening a database whose journal holds frames to replay (here: a restart
// after the in-place writes of three records were lost): the open never reads
// the files as they are. Beside a writer lock that another process holds it
// answers at once and reads the frames through the journal (they are not in
// the files yet); a user who cannot write the journal does the same and
// replays nothing.
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal/database_lock.h"
#include "engine/journal/named_mutex.h"
#include "engine/foundation/status.h"
#include "engine/journal/journal_replay.h"
#include "engine/journal/write_journal.h"
#include "engine/storage/writer_lock.h"
#include "include/tolma64.h"
#include "record_test_util.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using record_test::ReadBytes;
using record_test::WriteFile;

constexpr int32_t kRecords = 3;

class JournalOpen : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Temp_.Make("tolma-journal-open"));
        Dir_ = Temp_.Path();
        ::chmod(Dir_.c_str(), 0755);
        Base_ = Dir_ + "/books";
        ASSERT_EQ(TolmainitNewDB(Base_.c_str()), 0);
        const std::vector<uint8_t> mst = ReadBytes(Base_ + ".mst"), xrf = ReadBytes(Base_ + ".xrf");
        TDbSpace* space = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space, Base_.c_str(), 1), 0);
        for (int32_t i = 1; i <= kRecords; ++i) {
            Tolmanewrec(space, 0);
            ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, ("title " + std::to_string(i)).c_str()), 0);
            ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
        }
        Tolmaclose(space);
        // The in-place writes were lost with the power; the journal kept them,
        // and the machine restarted.
        WriteFile(Base_ + ".mst", mst);
        WriteFile(Base_ + ".xrf", xrf);
        tolma::SimulateJournalReboot();
        Journal_ = ReadBytes(Base_ + ".jnl");
        ASSERT_NE(tolma::JournalFramesToReplay(Base_ + ".jnl"), tolma::TPendingFrames::kNone);
        void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(shared, MAP_FAILED);
        Held_ = new (shared) std::atomic<int>(0);
    }
    void TearDown() override {
        if (Held_ != nullptr) ::munmap(Held_, sizeof(std::atomic<int>));
    }

    // Another process holds the database's writer lock (without replaying)
    // for holdMs, from the moment this answers.
    pid_t HoldLockElsewhere(int holdMs) {
        *Held_ = 0;
        const std::string name = tolma::DatabaseMutexName(std::string_view(Base_));
        const pid_t child = ::fork();
        if (child == 0) {
            if (tolma::TakeWriterLockOnFile(name, Base_ + ".jnl", 0) != tolma::kOk) ::_exit(3);
            *Held_ = 1;
            ::usleep(static_cast<useconds_t>(holdMs) * 1000);
            tolma::ReleaseWriterLockOnFile(name);
            ::_exit(0);
        }
        while (child > 0 && Held_->load() == 0) ::usleep(1000);
        return child;
    }

    static int ExitCode(pid_t child) {
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The next MFN an open of the master file reads (or its failure).
    int32_t OpenedNextMfn() {
        TDbSpace* space = Tolmainit();
        const int32_t opened = Tolmainitmst(space, Base_.c_str(), 1);
        const int32_t next = opened == 0 ? Tolmamaxmfn(space) : opened;
        Tolmaclose(space);
        return next;
    }

    test_support::TTempFolder Temp_;
    std::string Dir_, Base_;
    std::vector<uint8_t> Journal_;
    std::atomic<int>* Held_ = nullptr;
};

// The lock is busy when the open comes: it answers at once and reads all
// three records through the journal; once the lock is free, an open that
// may write replays them.
TEST_F(JournalOpen, AnOpenBesideABusyLockReadsThroughTheJournalAtOnce) {
    const pid_t holder = HoldLockElsewhere(1500);
    ASSERT_GT(holder, 0);
    const auto start = Clock::now();
    TDbSpace* space = Tolmainit();
    ASSERT_EQ(Tolmainitmst(space, Base_.c_str(), 1), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(Tolmamaxmfn(space), kRecords + 1);
    ASSERT_EQ(TolmaRecord(space, 0, kRecords), 0);
    EXPECT_STREQ(Tolmafield(space, 0, 1, nullptr), "title 3");
    Tolmaclose(space);
    EXPECT_NE(tolma::JournalFramesToReplay(Base_ + ".jnl"), tolma::TPendingFrames::kNone);
    EXPECT_EQ(ExitCode(holder), 0);
    EXPECT_EQ(OpenedNextMfn(), kRecords + 1);
    EXPECT_EQ(tolma::JournalFramesToReplay(Base_ + ".jnl"), tolma::TPendingFrames::kNone);
}

// A user who may read the database but not write its journal never
// replays: the open answers at once with the acknowledged records read
// through the journal, and the journal is left as it was for a writer.
TEST_F(JournalOpen, AReaderWhoCannotWriteTheJournalNeverReplays) {
    constexpr uid_t kNobody = 65534;
    if (::geteuid() != 0) {
        ::chmod((Base_ + ".jnl").c_str(), 0444);
        if (::access((Base_ + ".jnl").c_str(), W_OK) == 0) GTEST_SKIP() << "the journal stays writable";
    } else if (!test_support::CanSwitchUser(kNobody, kNobody)) {
        GTEST_SKIP() << "this root cannot become the user nobody (a user namespace that maps no other user)";
    }
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        if (::geteuid() == 0) {
            const gid_t nobody = kNobody;
            if (::setgroups(1, &nobody) != 0 || ::setgid(nobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        }
        const auto start = Clock::now();
        // A thread of its own: the journal descriptors the parent's thread
        // kept open for writing are not this user's.
        int32_t next = 0;
        std::thread([&] { next = OpenedNextMfn(); }).join();
        if (next != kRecords + 1) ::_exit(4);
        ::_exit(Clock::now() - start < std::chrono::seconds(2) ? 0 : 5);
    }
    EXPECT_EQ(ExitCode(reader), 0);
    EXPECT_EQ(ReadBytes(Base_ + ".jnl"), Journal_);
    ::chmod((Base_ + ".jnl").c_str(), 0644);
    EXPECT_EQ(OpenedNextMfn(), kRecords + 1);
}

}  // namespace
