// The journal under failing system calls and power loss: no boot id to tell
// a restart (and processes with and without one writing in turn), a
// checkpoint whose files cannot be opened, a level lowered from ordered to
// none, a commit whose journal sync failed, and a folder sync that failed
// when the journal was made. Whatever the disk keeps of the unsynced writes,
// every commit acknowledged at ordered or full is in the files after the
// restart, and a failed one never is.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/journal/file_access.h"
#include "engine/journal/journal_replay.h"
#include "engine/journal/write_journal.h"
#include "power_loss_disk.h"
#include "test_support.h"

namespace {

using namespace tolma;
namespace fs = std::filesystem;

class JournalFaults : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Temp_.Make("tolma-jfaults"));
        Dir_ = Temp_.Path();
        Journal_ = Dir_ + "/DB.jnl";
        Fd_ = DbFileCreate((Dir_ + "/DB.mst").c_str());
        ASSERT_GE(Fd_, 0);
        Reset();
        DbFileClose(Fd_);
        Fd_ = DbFileOpen((Dir_ + "/DB.mst").c_str(), kModeReadWriteExclusive);
        ASSERT_GE(Fd_, 0);
    }
    // The main file all dots, synced (a power loss keeps it), and no journal.
    void Reset() {
        std::error_code ec;
        fs::remove(Journal_, ec);
        ASSERT_EQ(DbFileWrite(Fd_, 0, std::string(kSize, '.').data(), kSize), kSize);
        ASSERT_EQ(::fsync(Fd_), 0);
    }
    void TearDown() override {
        DbFileClose(Fd_);
        SimulateUnreadableBootId(false);
        SetJournalLimits(0, 0);
        SetDurability(TDurability::kNone);
    }

    // Commit i writes its letter at 200 * i (200 bytes): true when acknowledged.
    bool Commit(int i) {
        const std::string bytes(200, static_cast<char>('A' + i % 26));
        if (!BeginJournalTransaction("DB", Journal_)) return false;
        const bool written = DbFileWrite(Fd_, 200 * i, bytes.data(), 200) == 200;
        return EndJournalTransaction("DB") && written;
    }
    // After the restart: the bytes of commit i are in the file.
    bool Holds(int i) {
        std::string bytes(200, '?');
        return DbFileRead(Fd_, 200 * i, bytes.data(), 200) == 200 && bytes == std::string(200, static_cast<char>('A' + i % 26));
    }
    bool IsJournal(const power_test::TPowerLossDisk& disk, size_t i) const {
        return disk.PathOf(i).size() >= 4 && disk.PathOf(i).compare(disk.PathOf(i).size() - 4, 4, ".jnl") == 0;
    }

    static constexpr int64_t kSize = 200 * 40;
    test_support::TTempFolder Temp_;
    std::string Dir_, Journal_;
    int Fd_ = -1;
};

// Without a boot id no restart can be told from the same boot: the marker
// must claim only what the disk holds. A power loss that keeps the marker
// and loses the in-place writes leaves both commits made at full.
TEST_F(JournalFaults, CommitsAtFullStayWithOrWithoutABootId) {
    for (const bool readable : {true, false}) {
        SimulateUnreadableBootId(!readable);
        SetDurability(TDurability::kFull);
        Reset();
        {
            power_test::TPowerLossDisk disk;
            ASSERT_TRUE(Commit(1));
            ASSERT_TRUE(Commit(2));
            // Everything unsynced is lost but the last write (the marker).
            const size_t unsynced = disk.Unsynced();
            disk.LoseUnsynced([&](size_t i) { return i + 1 != unsynced; });
        }
        ASSERT_TRUE(RecoverJournal(Journal_)) << readable;
        EXPECT_TRUE(Holds(1)) << readable;
        EXPECT_TRUE(Holds(2)) << readable;
    }
}

int gFailOpens = 0;
int OpenFailingForMainFiles(const char* path, int flags, mode_t mode) {
    const size_t n = std::strlen(path);
    if (gFailOpens > 0 && !(n >= 4 && std::strcmp(path + n - 4, ".jnl") == 0)) {
        errno = EMFILE;
        return -1;
    }
    return SystemFileOps().Open(path, flags, mode);
}

// A checkpoint that cannot open a file its frames wrote (no descriptor left)
// keeps the generation and the commit fails; nothing acknowledged is lost.
TEST_F(JournalFaults, ACheckpointThatCannotOpenAFileKeepsTheGeneration) {
    SetDurability(TDurability::kFull);
    SetJournalLimits(0, 4096);
    TFileOps failing = SystemFileOps();
    failing.Open = OpenFailingForMainFiles;
    const TFileOps* previous = SetFileOps(&failing);
    bool acknowledged[40] = {};
    int failed = 0;
    acknowledged[0] = Commit(0);  // the journal is made before the fault
    ASSERT_TRUE(acknowledged[0]);
    {
        power_test::TPowerLossDisk disk;
        gFailOpens = 1;
        for (int i = 1; i < 40; ++i) {
            acknowledged[i] = Commit(i);
            if (!acknowledged[i]) ++failed;
        }
        gFailOpens = 0;
        disk.LoseUnsynced([](size_t) { return true; });
    }
    SetFileOps(previous);
    EXPECT_GT(failed, 0) << "a checkpoint that could not sync answered success";
    ASSERT_TRUE(RecoverJournal(Journal_));
    for (int i = 0; i < 40; ++i) {
        if (acknowledged[i]) {
            EXPECT_TRUE(Holds(i)) << "commit " << i;
        }
    }
}

// Commits acknowledged at ordered, then the level lowered to none: the
// checkpoint made at none still syncs their files before their frames go,
// whatever a power loss keeps of the journal.
TEST_F(JournalFaults, LoweringTheLevelToNoneKeepsWhatOrderedAcknowledged) {
    SetJournalLimits(0, 4096);
    {
        power_test::TPowerLossDisk disk;
        SetDurability(TDurability::kOrdered);
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(Commit(i));
        SetDurability(TDurability::kNone);
        for (int i = 5; i < 40; ++i) ASSERT_TRUE(Commit(i));
        // The journal's writes reach the disk, those of the main file not.
        disk.LoseUnsynced([&](size_t i) { return !IsJournal(disk, i); });
    }
    ASSERT_TRUE(RecoverJournal(Journal_));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(Holds(i)) << "commit " << i;
}

int gSyncsToFail = 0;
const TFileOps* gBelow = nullptr;
int FailingFirstSync(int fd) {
    if (gSyncsToFail > 0) {
        --gSyncsToFail;
        errno = EIO;
        return -1;
    }
    return gBelow->FDataSync(fd);
}

// The journal's sync fails: the commit fails, and no power loss brings its
// frame back (its cancelled magic is on disk before the call answers).
TEST_F(JournalFaults, AFrameWhoseSyncFailedNeverComesBack) {
    SetDurability(TDurability::kOrdered);
    ASSERT_TRUE(Commit(1));
    {
        power_test::TPowerLossDisk disk;
        gBelow = gFileOps;
        TFileOps failing = *gFileOps;
        failing.FDataSync = FailingFirstSync;
        const TFileOps* previous = SetFileOps(&failing);
        gSyncsToFail = 1;
        EXPECT_FALSE(Commit(2));
        SetFileOps(previous);
        // The disk keeps the frame and loses what was written after it.
        bool first = true;
        disk.LoseUnsynced([&](size_t i) {
            if (!IsJournal(disk, i)) return true;
            const bool keep = first;
            first = false;
            return !keep;
        });
    }
    ASSERT_TRUE(RecoverJournal(Journal_));
    EXPECT_TRUE(Holds(1));
    std::string bytes(200, '?');
    ASSERT_EQ(DbFileRead(Fd_, 400, bytes.data(), 200), 200);
    EXPECT_EQ(bytes, std::string(200, '.'));
}

int gFolderSyncs = 0;
int gFolderSyncsToFail = 0;
// Counts the syncs of folders, failing the first gFolderSyncsToFail of them.
int CountingFolderSyncs(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ++gFolderSyncs;
        if (gFolderSyncsToFail > 0) {
            --gFolderSyncsToFail;
            errno = EIO;
            return -1;
        }
    }
    return SystemFileOps().FDataSync(fd);
}

// The journal's name is on disk before a commit at ordered or full relies on
// it: its folder is synced once, by the first such commit of any process, even
// when the sync failed as the journal was made or the journal was made at none.
TEST_F(JournalFaults, TheJournalsFolderIsSyncedBeforeTheFirstCommitThatReliesOnIt) {
    const struct {
        const char* What;
        TDurability First;  // the level of the commit that makes the journal
        bool FirstFails;    // its folder sync fails
    } kCases[] = {{"made at full", TDurability::kFull, false},
                  {"its folder sync failed when it was made", TDurability::kOrdered, true},
                  {"made at none", TDurability::kNone, false}};
    TFileOps counting = SystemFileOps();
    counting.FDataSync = CountingFolderSyncs;
    const TFileOps* previous = SetFileOps(&counting);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.What);
        Reset();
        gFolderSyncs = 0;
        gFolderSyncsToFail = c.FirstFails ? 1 : 0;
        SetDurability(c.First);
        EXPECT_EQ(Commit(1), !c.FirstFails);
        EXPECT_TRUE(fs::exists(Journal_));
        EXPECT_EQ(gFolderSyncs, c.First == TDurability::kNone ? 0 : 1);
        gFolderSyncs = 0;
        SetDurability(TDurability::kOrdered);
        EXPECT_TRUE(Commit(2));
        EXPECT_EQ(gFolderSyncs, c.First == TDurability::kNone || c.FirstFails ? 1 : 0);
        // Once synced, no later commit (nor another process, which reads the
        // header) syncs it again.
        gFolderSyncs = 0;
        SetDurability(TDurability::kFull);
        EXPECT_TRUE(Commit(3));
        EXPECT_EQ(gFolderSyncs, 0);
    }
    SetFileOps(previous);
}

// The double fault: the journal's sync fails once, then its writes fail too.
bool gJournalSyncFails = false;
bool gJournalWritesFail = false;
bool IsJournalFd(int fd) {
    char link[64];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link);
    return n > 4 && std::string(link, static_cast<size_t>(n)).ends_with(".jnl");
}
int SyncFailingOnceThenWrites(int fd) {
    if (gJournalSyncFails && IsJournalFd(fd)) {
        gJournalSyncFails = false;
        gJournalWritesFail = true;
        errno = EIO;
        return -1;
    }
    return SystemFileOps().FDataSync(fd);
}
ssize_t WritesFailingAfterTheSync(int fd, const void* buffer, size_t count, off_t offset) {
    if (gJournalWritesFail && IsJournalFd(fd)) {
        errno = EIO;
        return -1;
    }
    return SystemFileOps().PWrite(fd, buffer, count, offset);
}

// A commit answered as failed after a double fault (the journal's sync fails,
// then its writes, so that the frame's magic cannot be overwritten) is never
// applied: not by this process while the journal still cannot be written
// (its takes are refused, with a line), not by another process of the same
// boot once it can, and not after a restart.
TEST_F(JournalFaults, ACommitAnsweredAsFailedIsNeverAppliedAfterADoubleFault) {
    SetDurability(TDurability::kOrdered);
    ASSERT_TRUE(Commit(1));
    TFileOps failing = SystemFileOps();
    failing.FDataSync = SyncFailingOnceThenWrites;
    failing.PWrite = WritesFailingAfterTheSync;
    const TFileOps* previous = SetFileOps(&failing);
    gJournalSyncFails = true;
    EXPECT_FALSE(Commit(2));
    ASSERT_TRUE(gJournalWritesFail);

    // This process, the journal still failing: nothing replays it, writes are refused.
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(BeginJournalTransaction("DB", Journal_));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(Journal_), std::string::npos) << said;
    EXPECT_EQ(JournalFramesToReplay(Journal_), TPendingFrames::kNone);
    EXPECT_FALSE(Holds(2));
    SetFileOps(previous);
    gJournalWritesFail = false;

    // Another process of the same boot, the journal writable again: it
    // opens, reads, and commits without the failed commit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool sound = RecoverJournal(Journal_) && !Holds(2) && Commit(3) && !Holds(2) && Holds(1) && Holds(3);
        ::_exit(sound ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // After a restart every frame of the generation is replayed but that one.
    SimulateJournalReboot();
    ASSERT_TRUE(RecoverJournal(Journal_));
    EXPECT_TRUE(Holds(1));
    EXPECT_FALSE(Holds(2));
    EXPECT_TRUE(Holds(3));
}

// Bytes written by pwrite into the file of inode gMainInode while installed.
ino_t gMainInode = 0;
int64_t gMainBytes = 0;
const TFileOps* gCountInner = nullptr;
ssize_t CountingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_ino == gMainInode) gMainBytes += static_cast<int64_t>(count);
    return gCountInner->PWrite(fd, buffer, count, offset);
}

// A process that reads a boot id and one that cannot (a chroot beside the
// host) writing in turn: each turn replays only the other's commits since
// the last marker that says its frames were synced, never the generation.
TEST_F(JournalFaults, TurnsWithAndWithoutABootIdReplayOnlyTheOthersCommits) {
    SetDurability(TDurability::kOrdered);
    struct stat st;
    ASSERT_EQ(::fstat(Fd_, &st), 0);
    gMainInode = st.st_ino;
    // Bytes that commit i (its take's replay included) writes into the file.
    const auto bytesOfCommit = [&](int i) {
        TFileOps counting = *gFileOps;
        gCountInner = gFileOps;
        counting.PWrite = CountingPWrite;
        const TFileOps* previous = SetFileOps(&counting);
        gMainBytes = 0;
        EXPECT_TRUE(Commit(i)) << "commit " << i;
        SetFileOps(previous);
        return gMainBytes;
    };
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(Commit(i));
    // The first turn without a boot id cannot tell whether the machine
    // restarted since those twenty went in place: it writes them all again,
    // and syncs them.
    SimulateUnreadableBootId(true);
    EXPECT_GE(bytesOfCommit(20), 21 * 200);
    // From then on a turn writes the other's last commit at most, and its own.
    for (int turn = 21; turn < 31; ++turn) {
        SimulateUnreadableBootId(turn % 2 == 0);
        EXPECT_LE(bytesOfCommit(turn), 2 * 200) << "turn " << turn << (turn % 2 == 0 ? " without" : " with")
                                                << " a boot id replayed more than the other's last commit";
    }
    for (int i = 0; i < 31; ++i) EXPECT_TRUE(Holds(i)) << "commit " << i;
}

// Commits made with a boot id after a turn without one are only in the
// cache: a power loss that drops every unsynced write (the in-place writes
// and the markers) leaves the restarted machine replaying them from the
// journal, after the commits that the turn without a boot id synced.
TEST_F(JournalFaults, APowerLossAfterTurnsWithAndWithoutABootIdKeepsEveryCommit) {
    SetDurability(TDurability::kOrdered);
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
