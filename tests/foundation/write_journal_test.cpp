// The writer's overlay and the journal at the level of the file wrappers:
// what the owning thread reads and sizes while a transaction is open, what
// another thread sees, the syncs a commit makes at each durability level,
// and a replay after a reboot reaching the files the frames named.
#include "engine/foundation/write_journal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/file_access.h"

namespace {

using namespace tolma;
namespace fs = std::filesystem;

class WriteJournal : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tolma-journal.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir_ = pattern;
    }
    void TearDown() override {
        SetDurability(TDurability::kNone);
        std::error_code ec;
        fs::remove_all(Dir_, ec);
    }

    // A file holding `content`, opened for writing (so journaled).
    int MakeFile(const std::string& path, const std::string& content) {
        const int created = DbFileCreate(path.c_str());
        EXPECT_GE(created, 0);
        EXPECT_EQ(DbFileWrite(created, 0, content.data(), static_cast<int64_t>(content.size())),
                  static_cast<int64_t>(content.size()));
        DbFileClose(created);
        const int fd = DbFileOpen(path.c_str(), kModeReadWriteExclusive);
        EXPECT_GE(fd, 0);
        return fd;
    }

    static std::string ReadAll(int fd) {
        const int64_t size = DbFileSize(fd);
        std::string s(static_cast<size_t>(std::max<int64_t>(size, 0)), '?');
        EXPECT_EQ(DbFileRead(fd, 0, s.data(), size), size);
        return s;
    }

    // What another thread of this process reads of the file.
    static std::string ReadInOtherThread(int fd) {
        std::string s;
        std::thread reader([&] { s = ReadAll(fd); });
        reader.join();
        return s;
    }

    std::string Dir_;
};

// A seeded sample of writes and zero fills (overlapping, adjacent, inside
// one another, beyond the file's end) against a model: every read and the
// size in the owning thread equal the model, another thread sees the file
// as it was, and the commit leaves the model on disk.
// Odd rounds commit inside the transaction whenever the overlay passes 3000
// bytes and start a new generation past 20000 bytes of journal. After each
// round a reboot replays every frame of the generation (twice): the files
// stay as they are.
TEST_F(WriteJournal, OverlayReadsEqualTheModelAndOtherThreadsSeeTheFileBefore) {
    std::mt19937 random(36);
    std::vector<std::pair<std::string, std::string>> done;
    for (int round = 0; round < 20; ++round) {
        const bool small = round % 2 == 1;
        SetJournalLimits(small ? 3000 : 0, small ? 20000 : 0);
        const std::string path = Dir_ + "/DB" + std::to_string(round) + ".mst";
        std::string model(static_cast<size_t>(random() % 9000), 'o');
        const std::string before = model;
        const int fd = MakeFile(path, model);
        ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
        for (int op = 0; op < 40; ++op) {
            const int64_t offset = random() % 12000;
            const int64_t length = 1 + random() % (op % 3 == 0 ? 5000 : 300);
            const bool zeros = random() % 4 == 0;
            const std::string data(static_cast<size_t>(length), static_cast<char>('a' + op % 26));
            if (model.size() < static_cast<size_t>(offset + length)) model.resize(static_cast<size_t>(offset + length), '\0');
            if (zeros) {
                ASSERT_TRUE(DbFileWriteZeros(fd, offset, length));
                std::fill_n(model.begin() + offset, length, '\0');
            } else {
                ASSERT_EQ(DbFileWrite(fd, offset, data.data(), length), length);
                model.replace(static_cast<size_t>(offset), static_cast<size_t>(length), data);
            }
            ASSERT_EQ(DbFileSize(fd), static_cast<int64_t>(model.size())) << round << "/" << op;
            // A read that may start inside and run past the end of everything.
            const int64_t at = random() % (static_cast<int64_t>(model.size()) + 10);
            const int64_t count = 1 + random() % 6000;
            std::string got(static_cast<size_t>(count), '?');
            const int64_t n = DbFileRead(fd, at, got.data(), count);
            const int64_t expected = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(model.size()) - at));
            ASSERT_EQ(n, expected) << round << "/" << op;
            ASSERT_EQ(got.substr(0, static_cast<size_t>(n)), model.substr(static_cast<size_t>(at), static_cast<size_t>(n)))
                << round << "/" << op;
        }
        ASSERT_EQ(ReadAll(fd), model);
        if (!small) {
            ASSERT_EQ(ReadInOtherThread(fd), before);
        }
        ASSERT_TRUE(EndJournalTransaction("DB"));
        ASSERT_EQ(ReadInOtherThread(fd), model);
        DbFileClose(fd);
        done.emplace_back(path, model);
        for (int replay = 0; replay < 2; ++replay) {
            SimulateJournalReboot();
            ASSERT_TRUE(RecoverJournal(Dir_ + "/DB.jnl"));
        }
        for (const auto& [file, content] : done) {
            const int check = DbFileOpen(file.c_str(), kModeReadShared);
            ASSERT_EQ(ReadAll(check), content) << round << " " << file;
            DbFileClose(check);
        }
    }
    SetJournalLimits(0, 0);
}

// The in-place writes after the synced frame fail: the commit stands (the
// frame holds it), and the next take replays it.
TEST_F(WriteJournal, AFailedInPlaceWriteIsMadeByTheNextTake) {
    const int fd = MakeFile(Dir_ + "/DB.mst", "old old old");
    // A first commit makes the journal's header and marker.
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
    ASSERT_EQ(DbFileWrite(fd, 0, "old", 3), 3);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
    ASSERT_EQ(DbFileWrite(fd, 4, "new", 3), 3);
    {
        TScopedWriteFault fault(2);  // the frame is written; the in-place write and all after fail
        EXPECT_TRUE(EndJournalTransaction("DB"));
    }
    EXPECT_EQ(ReadAll(fd), "old old old");
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
    EXPECT_EQ(ReadAll(fd), "old new old");
    ASSERT_EQ(DbFileWrite(fd, 8, "NEW", 3), 3);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    EXPECT_EQ(ReadAll(fd), "old new NEW");
    DbFileClose(fd);
}

int FailingSync(int) {
    errno = EIO;
    return -1;
}

// The journal's sync fails: the commit fails, and no later take makes it.
TEST_F(WriteJournal, ACommitWhoseSyncFailedIsNeverReplayed) {
    SetDurability(TDurability::kOrdered);
    const int fd = MakeFile(Dir_ + "/DB.mst", "old old");
    TFileOps failing = SystemFileOps();
    failing.FDataSync = FailingSync;
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
    ASSERT_EQ(DbFileWrite(fd, 0, "bad", 3), 3);
    const TFileOps* previous = SetFileOps(&failing);
    EXPECT_FALSE(EndJournalTransaction("DB"));
    SetFileOps(previous);
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
    EXPECT_EQ(ReadAll(fd), "old old");
    ASSERT_EQ(DbFileWrite(fd, 4, "new", 3), 3);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    EXPECT_EQ(ReadAll(fd), "old new");
    DbFileClose(fd);
}

int OpenDescriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Each thread keeps the journals it used open between its holds: a thread
// that ends closes them.
TEST_F(WriteJournal, AnEndedThreadLeavesNoJournalOpen) {
    const int fd = MakeFile(Dir_ + "/DB.mst", "0000");
    const int before = OpenDescriptors();
    for (int i = 0; i < 40; ++i) {
        std::thread writer([&] {
            ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
            ASSERT_EQ(DbFileWrite(fd, i % 4, "1", 1), 1);
            ASSERT_TRUE(EndJournalTransaction("DB"));
        });
        writer.join();
    }
    EXPECT_LE(OpenDescriptors(), before + 1);
    EXPECT_EQ(ReadAll(fd), "1111");
    DbFileClose(fd);
}

// Counts the syncs made through the file seam.
int gSyncs = 0;
int CountingSync(int fd) {
    ++gSyncs;
    return SystemFileOps().FDataSync(fd);
}

TEST_F(WriteJournal, ACommitSyncsTheJournalOnceAtOrderedAndFullAndNeverAtNone) {
    const struct {
        TDurability Level;
        int Syncs;
    } kCases[] = {{TDurability::kNone, 0}, {TDurability::kOrdered, 1}, {TDurability::kFull, 1}};
    TFileOps counting = SystemFileOps();
    counting.FDataSync = CountingSync;
    for (const auto& c : kCases) {
        SetDurability(c.Level);
        const int a = MakeFile(Dir_ + "/DB.mst", std::string(5000, 'a'));
        const int b = MakeFile(Dir_ + "/DB.xrf", std::string(5000, 'b'));
        const TFileOps* previous = SetFileOps(&counting);
        gSyncs = 0;
        ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
        for (int i = 0; i < 10; ++i) {
            ASSERT_EQ(DbFileWrite(a, 4090 + i, "XY", 2), 2);
            ASSERT_TRUE(SyncBeforeLink(a));
            ASSERT_EQ(DbFileWrite(b, 100 * i, "Z", 1), 1);
            ASSERT_TRUE(SyncAcknowledged(b));
        }
        ASSERT_TRUE(EndJournalTransaction("DB"));
        SetFileOps(previous);
        EXPECT_EQ(gSyncs, c.Syncs) << static_cast<int>(c.Level);
        DbFileClose(a);
        DbFileClose(b);
    }
}

// A frame names a file opened by a relative path while the journal beside it
// is named by an absolute one: a replay after a reboot must reach
// that file, not a path made up of the two.
TEST_F(WriteJournal, ReplayReachesAFileNamedByARelativePath) {
    fs::create_directories(Dir_ + "/inv");
    const fs::path cwd = fs::current_path();
    fs::current_path(Dir_);
    const int fd = MakeFile("inv/DB.ifp", "OLD!");
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/inv/DB.jnl"));
    ASSERT_EQ(DbFileWrite(fd, 0, "NEW!", 4), 4);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    // The in-place write lost (as a power loss may): only the journal has it.
    ASSERT_EQ(DbFileWrite(fd, 0, "OLD!", 4), 4);
    DbFileClose(fd);
    fs::current_path(cwd);
    SimulateJournalReboot();
    ASSERT_TRUE(RecoverJournal(Dir_ + "/inv/DB.jnl"));
    const int check = DbFileOpen((Dir_ + "/inv/DB.ifp").c_str(), kModeReadShared);
    EXPECT_EQ(ReadAll(check), "NEW!");
    DbFileClose(check);
    EXPECT_FALSE(fs::exists(Dir_ + "/inv/inv/DB.ifp"));
}

// One thread holds two databases: a write to a file of the first, made after
// the second was taken, belongs to the first's transaction and journal.
TEST_F(WriteJournal, AWriteBelongsToTheJournalOfItsOwnDatabase) {
    const int a = MakeFile(Dir_ + "/A.mst", "aaaa");
    const int b = MakeFile(Dir_ + "/B.mst", "bbbb");
    ASSERT_TRUE(BeginJournalTransaction("A", Dir_ + "/A.jnl"));
    ASSERT_TRUE(BeginJournalTransaction("B", Dir_ + "/B.jnl"));
    ASSERT_EQ(DbFileWrite(b, 0, "B", 1), 1);
    ASSERT_EQ(DbFileWrite(a, 0, "A", 1), 1);
    // Released first, A's commit writes A's change.
    ASSERT_TRUE(EndJournalTransaction("A"));
    EXPECT_EQ(ReadInOtherThread(a), "Aaaa");
    EXPECT_EQ(ReadInOtherThread(b), "bbbb");
    ASSERT_TRUE(EndJournalTransaction("B"));
    EXPECT_EQ(ReadInOtherThread(b), "Bbbb");
    // A's journal replays it.
    ASSERT_EQ(DbFileWrite(a, 0, "a", 1), 1);
    SimulateJournalReboot();
    ASSERT_TRUE(RecoverJournal(Dir_ + "/A.jnl"));
    EXPECT_EQ(ReadAll(a), "Aaaa");
    DbFileClose(a);
    DbFileClose(b);
}

}  // namespace
