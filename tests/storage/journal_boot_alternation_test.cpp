// A process that reads a boot id and one that cannot (a chroot or a container
// without /proc beside the host) writing one database in turn: each replays
// only what the files may lack (the other's commits since the last marker
// that says its frames were synced), and a power loss after any such turn
// loses no acknowledged commit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/foundation/file_access.h"
#include "engine/foundation/write_journal.h"
#include "power_loss_disk.h"

namespace {

using namespace tolma;
namespace fs = std::filesystem;

// Bytes written by pwrite into the main file (by inode) while installed.
ino_t gMainInode = 0;
int64_t gMainBytes = 0;
const TFileOps* gCountInner = nullptr;
ssize_t CountingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_ino == gMainInode) gMainBytes += static_cast<int64_t>(count);
    return gCountInner->PWrite(fd, buffer, count, offset);
}

class JournalBootAlternation : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma-jboot.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir_ = pattern;
        Journal_ = Dir_ + "/DB.jnl";
        Fd_ = DbFileCreate((Dir_ + "/DB.mst").c_str());
        ASSERT_GE(Fd_, 0);
        ASSERT_EQ(DbFileWrite(Fd_, 0, std::string(kSize, '.').data(), kSize), kSize);
        ASSERT_EQ(::fsync(Fd_), 0);
        DbFileClose(Fd_);
        Fd_ = DbFileOpen((Dir_ + "/DB.mst").c_str(), kModeReadWriteExclusive);
        ASSERT_GE(Fd_, 0);
        struct stat st;
        ASSERT_EQ(::fstat(Fd_, &st), 0);
        gMainInode = st.st_ino;
        SetDurability(TDurability::kOrdered);
    }
    void TearDown() override {
        DbFileClose(Fd_);
        SimulateUnreadableBootId(false);
        SetDurability(TDurability::kNone);
        std::error_code ec;
        fs::remove_all(Dir_, ec);
    }

    // Commit i writes its letter at 200 * i (200 bytes): true when acknowledged.
    bool Commit(int i) {
        const std::string bytes(200, static_cast<char>('A' + i % 26));
        if (!BeginJournalTransaction("DB", Journal_)) return false;
        const bool written = DbFileWrite(Fd_, 200 * i, bytes.data(), 200) == 200;
        return EndJournalTransaction("DB") && written;
    }
    // Bytes that commit i (its take's replay included) wrote into the main file.
    int64_t BytesOfCommit(int i) {
        TFileOps counting = *gFileOps;
        gCountInner = gFileOps;
        counting.PWrite = CountingPWrite;
        const TFileOps* previous = SetFileOps(&counting);
        gMainBytes = 0;
        const bool made = Commit(i);
        SetFileOps(previous);
        EXPECT_TRUE(made) << "commit " << i;
        return gMainBytes;
    }
    bool Holds(int i) {
        std::string bytes(200, '?');
        return DbFileRead(Fd_, 200 * i, bytes.data(), 200) == 200 && bytes == std::string(200, static_cast<char>('A' + i % 26));
    }

    static constexpr int64_t kSize = 200 * 60;
    std::string Dir_, Journal_;
    int Fd_ = -1;
};

TEST_F(JournalBootAlternation, EachTurnReplaysOnlyTheOtherProcessesCommits) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Commit(i));
    // The first turn without a boot id cannot tell whether the machine
    // restarted since those twenty were written in place: it writes them
    // all again, and syncs them.
    SimulateUnreadableBootId(true);
    EXPECT_GE(BytesOfCommit(20), 21 * 200);
    // From then on each turn finds the commits before the other's last ones
    // synced: it writes the other's commit (at most) and its own.
    for (int turn = 21; turn < 31; ++turn) {
        SimulateUnreadableBootId(turn % 2 == 0);
        EXPECT_LE(BytesOfCommit(turn), 2 * 200) << "turn " << turn << (turn % 2 == 0 ? " without" : " with")
                                                << " a boot id replayed more than the other's last commit";
    }
    for (int i = 0; i < 31; ++i) EXPECT_TRUE(Holds(i)) << "commit " << i;
}

// Commits made with a boot id after a turn without one are only in the
// cache: a power loss that drops every unsynced write (the in-place writes
// and the markers) leaves the restarted machine replaying them from the
// journal, after the commits that the turn without a boot id synced.
TEST_F(JournalBootAlternation, APowerLossAfterTheTurnsKeepsEveryCommit) {
    for (const int withBootAfter : {0, 3}) {
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(Commit(i));
        SimulateUnreadableBootId(true);
        ASSERT_TRUE(Commit(5));
        ASSERT_TRUE(Commit(6));
        SimulateUnreadableBootId(false);
        {
            power_test::TPowerLossDisk disk;
            for (int i = 7; i < 7 + withBootAfter; ++i) ASSERT_TRUE(Commit(i));
            disk.LoseUnsynced([](size_t) { return true; });
        }
        ASSERT_TRUE(RecoverJournal(Journal_));
        for (int i = 0; i < 7 + withBootAfter; ++i) EXPECT_TRUE(Holds(i)) << "commit " << i << ", " << withBootAfter;
    }
}

}  // namespace
