// Readers beside a writer whose disk fills: a small file system of its own
// (tmpfs, mounted by the test in a mount namespace of its own), a writer of
// guarded, indexed records until the files cannot take a commit that the
// journal holds (acknowledged: it is read from the journal), then space given
// back and the writer going on. Readers opened before the disk filled and
// while it was full answer committed states only, never one older than one
// they answered, and every acknowledged commit.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal/journal_replay.h"
#include "engine/journal/write_journal.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/actualize/committed_states.h"

namespace {

namespace fs = std::filesystem;
using namespace committed_states;

// What the writer, the readers and the test share.
struct TFullDisk {
    TShared States;
    std::atomic<int64_t> FullAt{0};     // the first operation the disk refused (0: none yet)
    std::atomic<int> Freed{0};          // space was given back
    std::atomic<int64_t> Refusals{0};   // operations refused so far
};

// Each record version holds this many bytes more: the master file soon
// outgrows the room it was given.
constexpr size_t kPadding = 4000;
// Operations made whole after the space was given back.
constexpr int64_t kAfterFreed = 60;

// In a child: operations from kRecords + 1 on, each tried again until it is
// whole (pausing between tries while the disk is full), until kAfterFreed were
// made after space was given back. Exit code 0, or 10 + what went wrong.
int FillAndGoOn(const std::string& base, TFullDisk& disk) {
    TolmaDurability(0);
    // Generations of 256 KiB: the journal keeps the 1 MiB it was given, and
    // the files fill the disk.
    tolma::SetJournalLimits(0, 256 << 10);
    TDbSpace* space = actualize_test::OpenDatabase(base, 2);
    if (space == nullptr) return 10;
    int64_t afterFreed = 0, refusedAfterFreed = 0;
    for (int64_t k = kRecords + 1; afterFreed < kAfterFreed;) {
        disk.States.Started.store(k);
        const bool freed = disk.Freed.load() != 0;
        const TOperation op = Operate(space, k, kPadding);
        if (op.Written) disk.States.Written.store(k);
        if (op.Whole) {
            disk.States.Acked.store(k);
            afterFreed += freed ? 1 : 0;
            ++k;
            continue;
        }
        int64_t none = 0;
        disk.FullAt.compare_exchange_strong(none, k);
        disk.Refusals.fetch_add(1);
        if (freed && ++refusedAfterFreed > 3) {
            std::fprintf(stderr, "with space again, %s\n", op.Wrong.c_str());
            return 11;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Tolmaclose(space);
    return 0;
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
        // A mount namespace of its own: the mount is seen by this program and
        // its children alone, and goes with them.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            GTEST_SKIP() << "no mount namespace of its own here: " << std::strerror(errno);
        Folder_ = record_test::MakeScratchFolder("fulldisk");
        ASSERT_FALSE(Folder_.empty());
        if (::mount("tmpfs", Folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m,mode=0755") != 0) {
            const std::string why = std::strerror(errno);
            fs::remove(Folder_);
            Folder_.clear();
            GTEST_SKIP() << "a tmpfs cannot be mounted here: " << why;
        }
        Base_ = Folder_ + "/db";
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(TolmainitNewDB(Base_.c_str()), 0);
        actualize_test::WriteText(Base_ + ".fst", "1 0 |ID=|v1\n");
        actualize_test::WriteText(Base_ + ".stw", "");
        TDbSpace* space = actualize_test::OpenDatabase(Base_, 2);
        ASSERT_NE(space, nullptr);
        for (int32_t k = 1; k <= kRecords; ++k) ASSERT_EQ(OperateWhole(space, k), "");
        Tolmaclose(space);
    }
    void TearDown() override {
        if (Folder_.empty()) return;
        ::umount2(Folder_.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(Folder_, ec);
    }

    // Fills the file system with a file of its own, then gives room bytes of
    // it back: the writer fills those.
    void FillLeaving(int64_t room) {
        const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        std::vector<char> block(64 << 10, 'f');
        int64_t size = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
        ASSERT_EQ(errno, ENOSPC);
        ASSERT_EQ(::ftruncate(fd, size > room ? size - room : 0), 0);
        ::close(fd);
    }
    std::string Filler() const { return Folder_ + "/filler"; }

    std::string Folder_, Base_;
};

// A reader opened before the disk filled and one opened while it is full,
// of two threads each, beside a writer until its commits are refused; then
// space is given back and the writer goes on. Every answer of every reader is
// a committed state at least as new as the last acknowledged before it and as
// the last it answered, and single record reads never go back; at rest every
// acknowledged operation is there.
TEST_F(FullDisk, ReadersNeverGoBackAndSeeEveryAcknowledgedCommit) {
    TSharedMemory<TFullDisk> memory;
    TFullDisk* disk = memory.Get();
    ASSERT_NE(disk, nullptr);
    disk->States.Started.store(kRecords);
    disk->States.Written.store(kRecords);
    disk->States.Acked.store(kRecords);
    TReaderProcess before, during;
    ASSERT_TRUE(before.Start(Base_, disk->States));
    ASSERT_TRUE(AwaitWork([&] { return disk->States.Opened.load() == TReaderProcess::kThreads; }));
    FillLeaving(24 << 10);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) ::_exit(FillAndGoOn(Base_, *disk));
    ASSERT_TRUE(AwaitWork([&] { return disk->FullAt.load() != 0; }));
    // The journal holds a commit the files could not take.
    EXPECT_NE(tolma::JournalFramesToReplay(Base_ + ".jnl"), tolma::TPendingFrames::kNone);
    ASSERT_TRUE(during.Start(Base_, disk->States));
    ASSERT_TRUE(AwaitWork([&] { return disk->States.Opened.load() == 2 * TReaderProcess::kThreads; }));
    const int64_t answered = disk->States.Answers.load();
    ASSERT_TRUE(AwaitWork([&] { return disk->States.Answers.load() >= answered + 3000; }));
    const int64_t refused = disk->Refusals.load();
    fs::remove(Filler());
    disk->Freed.store(1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer status " << status;
    disk->States.Stop.store(1);
    {
        SCOPED_TRACE("reader opened before the disk filled");
        before.ExpectRight(10);
    }
    {
        SCOPED_TRACE("reader opened while the disk was full");
        during.ExpectRight(10);
    }
    EXPECT_GT(refused, 0);
    // Every acknowledged operation is there, at rest.
    const int64_t acked = disk->States.Acked.load();
    EXPECT_GE(acked, disk->FullAt.load() + kAfterFreed - 1);
    ExpectStateAtRest(Base_, acked);
}

}  // namespace
