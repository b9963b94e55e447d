// The writer's overlay and the journal at the level of the file wrappers:
// what the owning thread reads and sizes while a transaction is open, what
// another thread sees, the syncs a commit makes at each durability level,
// and a replay after a reboot reaching the files the frames named.
#include "engine/journal/write_journal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/journal/journal_codec.h"
#include "test_support.h"

namespace {

using namespace tolma;
namespace fs = std::filesystem;

class WriteJournal : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Temp_.Make("tolma-journal"));
        Dir_ = Temp_.Path();
    }
    void TearDown() override {
        SetDurability(TDurability::kNone);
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

    test_support::TTempFolder Temp_;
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

// A commit's bytes go in place through the file's shared mapping, where a
// store to a page already made writable changes neither the file's times nor
// anything a reader of the file's status sees: the commit sets the times as a
// write would, so that whoever stamps the files by their times (a kept update
// context, the gateway's term cache) sees every commit, and the bytes are
// what pread reads.
TEST_F(WriteJournal, EveryCommitMovesTheTimesOfTheFilesItWrote) {
    const std::string path = Dir_ + "/DB.mst";
    const int fd = MakeFile(path, std::string(8192, 'o'));
    const auto modified = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        return std::pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    const auto onDisk = [&](int64_t offset, size_t count) {
        const int plain = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        std::string bytes(count, '?');
        EXPECT_EQ(::pread(plain, bytes.data(), count, offset), static_cast<ssize_t>(count));
        ::close(plain);
        return bytes;
    };
    std::string expected = "ooooo";
    for (int commit = 0; commit < 4; ++commit) {
        const auto before = modified();
        // Beyond the granularity of the file system's clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const char letter = static_cast<char>('a' + commit);
        ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
        ASSERT_EQ(DbFileWrite(fd, 100 + commit, &letter, 1), 1);
        ASSERT_EQ(DbFileWrite(fd, 5000, &letter, 1), 1);
        ASSERT_TRUE(EndJournalTransaction("DB"));
        expected[static_cast<size_t>(commit)] = letter;
        EXPECT_GT(modified(), before) << commit;
        EXPECT_EQ(onDisk(100, 5), expected) << commit;
        EXPECT_EQ(onDisk(5000, 1), std::string(1, letter)) << commit;
    }
    DbFileClose(fd);
}

// Counts the syncs of files made through the file seam (a folder's sync, made
// once when a journal is first used at ordered or full, is not a commit's).
int gSyncs = 0;
int CountingSync(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) ++gSyncs;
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
        // The files were made again outside the journal: the first take that
        // finds them so starts a new generation (syncing the files of the old
        // one) before the commit counted here.
        ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
        ASSERT_TRUE(EndJournalTransaction("DB"));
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

// Counts the writes of one descriptor made through the file seam.
int gCountedFd = -1;
int gCountedWrites = 0;
ssize_t CountingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (fd == gCountedFd) ++gCountedWrites;
    return SystemFileOps().PWrite(fd, buffer, count, offset);
}

// A commit of thousands of changes of a few bytes each (as a pass of a list
// makes all over the posting file) writes those less than a page apart in
// place together, in writes of up to 64 KiB that carry the bytes between
// them as the file holds them; changes further apart go in writes of their
// own. Either way the file ends with the changes and every other byte as it
// was.
TEST_F(WriteJournal, ChangesLessThanAPageApartGoInPlaceInFewWrites) {
    const struct {
        int64_t Step;     // bytes from one change to the next
        int MostWrites;   // in-place writes of the file at most
        int LeastWrites;  // and at least
    } kCases[] = {{100, 4, 3}, {4000, 140, 100}, {5000, 2000, 2000}};
    constexpr int kChanges = 2000;
    TFileOps counting = SystemFileOps();
    counting.PWrite = CountingPWrite;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.Step);
        std::string model(static_cast<size_t>(c.Step * kChanges), '\0');
        for (size_t i = 0; i < model.size(); ++i) model[i] = static_cast<char>(i % 251);
        const int fd = MakeFile(Dir_ + "/DB.ifp", model);
        ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
        // Every other change in place first: the overlay's runs come in any order.
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = pass; i < kChanges; i += 2) {
                const int64_t at = c.Step * i + 7;
                ASSERT_EQ(DbFileWrite(fd, at, "XY", 2), 2);
                model.replace(static_cast<size_t>(at), 2, "XY");
            }
        }
        const TFileOps* previous = SetFileOps(&counting);
        gCountedFd = fd;
        gCountedWrites = 0;
        const bool committed = EndJournalTransaction("DB");
        SetFileOps(previous);
        gCountedFd = -1;
        ASSERT_TRUE(committed);
        EXPECT_LE(gCountedWrites, c.MostWrites);
        EXPECT_GE(gCountedWrites, c.LeastWrites);
        EXPECT_EQ(ReadAll(fd), model);
        DbFileClose(fd);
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

// A copy of a database (its folder with the master file and the journal)
// whose inverted file lies in another folder: the frames name that file by
// its absolute path. After a restart the copy's journal belongs to another
// master file than the copy's: it is refused, nothing of it is replayed (the
// original's inverted file keeps what was committed to it after the copy was
// made), and once it is removed the copy gets a journal of its own.
TEST_F(WriteJournal, ACopysJournalNeverWritesIntoTheOriginalsFiles) {
    fs::create_directories(Dir_ + "/db");
    fs::create_directories(Dir_ + "/inv");
    const int mst = MakeFile(Dir_ + "/db/DB.mst", "master");
    const int ifp = MakeFile(Dir_ + "/inv/DB.ifp", "v0");
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/db/DB.jnl"));
    ASSERT_EQ(DbFileWrite(mst, 6, "+1", 2), 2);
    ASSERT_EQ(DbFileWrite(ifp, 0, "v1", 2), 2);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    fs::copy(Dir_ + "/db", Dir_ + "/copy");
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/db/DB.jnl"));
    ASSERT_EQ(DbFileWrite(ifp, 0, "v2", 2), 2);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    DbFileClose(mst);
    DbFileClose(ifp);

    SimulateJournalReboot();
    EXPECT_FALSE(RecoverJournal(Dir_ + "/copy/DB.jnl"));
    const int check = DbFileOpen((Dir_ + "/inv/DB.ifp").c_str(), kModeReadShared);
    EXPECT_EQ(ReadAll(check), "v2");
    DbFileClose(check);
    // The copy's journal, removed, starts again from the copy's own files.
    ASSERT_TRUE(fs::remove(Dir_ + "/copy/DB.jnl"));
    const int copy = DbFileOpen((Dir_ + "/copy/DB.mst").c_str(), kModeReadWriteExclusive);
    ASSERT_TRUE(BeginJournalTransaction("COPY", Dir_ + "/copy/DB.jnl"));
    ASSERT_EQ(DbFileWrite(copy, 0, "M", 1), 1);
    ASSERT_TRUE(EndJournalTransaction("COPY"));
    SimulateJournalReboot();
    EXPECT_TRUE(RecoverJournal(Dir_ + "/copy/DB.jnl"));
    EXPECT_EQ(ReadAll(copy), "Master+1");
    DbFileClose(copy);
    const int again = DbFileOpen((Dir_ + "/inv/DB.ifp").c_str(), kModeReadShared);
    EXPECT_EQ(ReadAll(again), "v2");
    DbFileClose(again);
}

// The master file found under another inode after a restart while the
// journal holds a commit its in-place writes did not make (as a power loss
// leaves it). The same bytes under a new number (a file system that numbers
// files at each mount, a copy of the whole folder) get the commit; another
// file put in its place by a rename (an older backup) is refused, and the
// journal keeps its frames: when the file it was written for is back, the
// commit is made.
TEST_F(WriteJournal, AMasterFileUnderAnotherInodeGetsItsCommitsOrTheJournalIsRefused) {
    const struct {
        const char* What;
        const char* Renamed;  // the bytes of the file renamed over the master file
        bool Replayed;
    } kCases[] = {{"numbered anew", "old old old", true}, {"an older backup", "OLD OLD OLD", false}};
    for (const auto& c : kCases) {
        const int fd = MakeFile(Dir_ + "/DB.mst", "old old old");
        ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
        ASSERT_EQ(DbFileWrite(fd, 0, "old", 3), 3);
        ASSERT_TRUE(EndJournalTransaction("DB"));
        ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
        ASSERT_EQ(DbFileWrite(fd, 4, "new", 3), 3);
        {
            TScopedWriteFault fault(2);  // the frame is written; the in-place write fails
            ASSERT_TRUE(EndJournalTransaction("DB"));
        }
        DbFileClose(fd);
        // Other bytes under another inode; the file itself kept aside.
        ASSERT_EQ(::link((Dir_ + "/DB.mst").c_str(), (Dir_ + "/kept.mst").c_str()), 0);
        const int renamed = MakeFile(Dir_ + "/renamed.mst", c.Renamed);
        DbFileClose(renamed);
        fs::rename(Dir_ + "/renamed.mst", Dir_ + "/DB.mst");
        SimulateJournalReboot();
        EXPECT_EQ(RecoverJournal(Dir_ + "/DB.jnl"), c.Replayed) << c.What;
        const int other = DbFileOpen((Dir_ + "/DB.mst").c_str(), kModeReadShared);
        EXPECT_EQ(ReadAll(other), c.Replayed ? "old new old" : c.Renamed) << c.What;
        DbFileClose(other);
        if (!c.Replayed) {
            EXPECT_FALSE(RecoverJournal(Dir_ + "/DB.jnl")) << c.What;
            fs::rename(Dir_ + "/kept.mst", Dir_ + "/DB.mst");
            ASSERT_TRUE(RecoverJournal(Dir_ + "/DB.jnl")) << c.What;
            const int back = DbFileOpen((Dir_ + "/DB.mst").c_str(), kModeReadShared);
            EXPECT_EQ(ReadAll(back), "old new old") << c.What;
            DbFileClose(back);
        }
        fs::remove(Dir_ + "/kept.mst");
        fs::remove(Dir_ + "/DB.jnl");
    }
}

// The journal's files replaced by hand in the same boot (a backup copied back
// over them): nothing of the journal is left to replay, so a new generation
// starts for the files at hand, and a later restart replays only what was
// written to them.
TEST_F(WriteJournal, FilesCopiedBackOverTheDatabaseStartANewGeneration) {
    const int mst = MakeFile(Dir_ + "/DB.mst", "0123");
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
    ASSERT_EQ(DbFileWrite(mst, 4, "4567", 4), 4);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    fs::copy_file(Dir_ + "/DB.mst", Dir_ + "/backup.mst");
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
    ASSERT_EQ(DbFileWrite(mst, 8, "89ab", 4), 4);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    // Copied back over the same file (same inode, shorter).
    fs::copy_file(Dir_ + "/backup.mst", Dir_ + "/DB.mst", fs::copy_options::overwrite_existing);
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
    ASSERT_EQ(DbFileWrite(mst, 8, "XY", 2), 2);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    SimulateJournalReboot();
    ASSERT_TRUE(RecoverJournal(Dir_ + "/DB.jnl"));
    EXPECT_EQ(ReadAll(mst), "01234567XY");
    DbFileClose(mst);
}

// A frame header whose length is far beyond the journal's end (a damaged or
// torn header) ends the journal like any torn frame: nothing is allocated for
// it, the take succeeds and the next commit is made.
TEST_F(WriteJournal, AFrameLengthBeyondTheJournalIsRefusedBeforeItIsRead) {
    const uint64_t kLengths[] = {uint64_t{3} << 29, uint64_t{4} << 30, (uint64_t{1} << 40) - 64, ~uint64_t{0}};
    for (const uint64_t length : kLengths) {
        const int fd = MakeFile(Dir_ + "/DB.mst", "aaaa");
        ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
        ASSERT_EQ(DbFileWrite(fd, 0, "b", 1), 1);
        ASSERT_TRUE(EndJournalTransaction("DB"));
        // A frame header of the generation, next in sequence, at the marker's end.
        const std::string journal = Dir_ + "/DB.jnl";
        const int raw = ::open(journal.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(raw, 0);
        uint8_t head[kJournalFirstFrame];
        ASSERT_EQ(::pread(raw, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
        TJournalHeader header;
        TJournalMarker marker;
        ASSERT_TRUE(DecodeJournalHeader(head, sizeof head, header));
        ASSERT_TRUE(DecodeJournalMarker(head + kJournalMarkerOffset, kJournalMarkerSize, marker));
        TJournalFrameBuilder builder;
        builder.AddEntry(kJournalData, 0, 0, 1, "c");
        const std::string_view frame = builder.Finish(header.Salt, marker.AppliedSequence + 1, {"DB.mst"});
        std::string damaged(frame);
        for (int i = 0; i < 8; ++i) damaged[24 + i] = static_cast<char>(length >> (56 - 8 * i));
        ASSERT_EQ(::pwrite(raw, damaged.data(), damaged.size(), static_cast<off_t>(marker.End)),
                  static_cast<ssize_t>(damaged.size()));
        ::close(raw);

        ASSERT_TRUE(BeginJournalTransaction("DB", journal)) << length;
        ASSERT_EQ(DbFileWrite(fd, 1, "d", 1), 1);
        ASSERT_TRUE(EndJournalTransaction("DB")) << length;
        SimulateJournalReboot();
        EXPECT_TRUE(RecoverJournal(journal)) << length;
        EXPECT_EQ(ReadAll(fd), "bdaa") << length;
        DbFileClose(fd);
        fs::remove(journal);
    }
}

// Counts the syncs of folders made through the file seam.
int gFolderSyncs = 0;
int CountingFolderSync(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) ++gFolderSyncs;
    return SystemFileOps().FDataSync(fd);
}

// The journal is made with the master file's permission bits and group,
// whatever the writer's umask, and at ordered its folder is synced when it
// is made, as it is when a transaction makes a file.
TEST_F(WriteJournal, TheJournalTakesTheMastersModeAndGroupAndItsFolderIsSynced) {
    SetDurability(TDurability::kOrdered);
    const int fd = MakeFile(Dir_ + "/DB.mst", "aaaa");
    ASSERT_EQ(::chmod((Dir_ + "/DB.mst").c_str(), 0660), 0);
    // A group of this user other than its own, when it has one.
    gid_t group = ::getegid();
    gid_t groups[64];
    const int count = ::getgroups(64, groups);
    for (int i = 0; i < count; ++i)
        if (groups[i] != ::getegid()) group = groups[i];
    ASSERT_EQ(::chown((Dir_ + "/DB.mst").c_str(), static_cast<uid_t>(-1), group), 0);
    TFileOps counting = SystemFileOps();
    counting.FDataSync = CountingFolderSync;
    const mode_t mask = ::umask(022);
    const TFileOps* previous = SetFileOps(&counting);
    gFolderSyncs = 0;
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
    ASSERT_EQ(DbFileWrite(fd, 0, "b", 1), 1);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    const int madeJournal = gFolderSyncs;
    gFolderSyncs = 0;
    ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
    const int made = DbFileCreate((Dir_ + "/DB.new").c_str());
    ASSERT_GE(made, 0);
    ASSERT_EQ(DbFileWrite(made, 0, "new", 3), 3);
    DbFileClose(made);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    const int madeFile = gFolderSyncs;
    SetFileOps(previous);
    ::umask(mask);
    EXPECT_EQ(madeJournal, 1);
    EXPECT_EQ(madeFile, 1);
    struct stat st;
    ASSERT_EQ(::stat((Dir_ + "/DB.jnl").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, group);
    DbFileClose(fd);
}

// Inodes of the regular files synced through the file seam.
std::vector<ino_t> gSyncedFiles;
int RecordingSync(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) gSyncedFiles.push_back(st.st_ino);
    return SystemFileOps().FDataSync(fd);
}

// A file emptied inside a transaction (a database made again over its files)
// is synced right after the emptying at ordered and full, as a cut is: the
// journal does not hold the emptying, and after a power loss the new
// generation's frames must not meet the file's old bytes. None syncs nothing.
TEST_F(WriteJournal, AFileEmptiedInsideATransactionIsSyncedAtOrderedAndFull) {
    const struct {
        TDurability Level;
        bool Synced;
    } kCases[] = {{TDurability::kNone, false}, {TDurability::kOrdered, true}, {TDurability::kFull, true}};
    for (const auto& c : kCases) {
        const std::string path = Dir_ + "/DB.mst";
        DbFileClose(MakeFile(path, "old control record"));
        struct stat before;
        ASSERT_EQ(::stat(path.c_str(), &before), 0);
        SetDurability(c.Level);
        TFileOps recording = SystemFileOps();
        recording.FDataSync = RecordingSync;
        gSyncedFiles.clear();
        ASSERT_TRUE(BeginJournalTransaction("DB", Dir_ + "/DB.jnl"));
        const TFileOps* previous = SetFileOps(&recording);
        const int emptied = DbFileCreate(path.c_str());
        SetFileOps(previous);
        ASSERT_GE(emptied, 0);
        EXPECT_EQ(DbFileSize(emptied), 0);
        ASSERT_EQ(DbFileWrite(emptied, 0, "new", 3), 3);
        DbFileClose(emptied);
        ASSERT_TRUE(EndJournalTransaction("DB"));
        const bool synced = std::find(gSyncedFiles.begin(), gSyncedFiles.end(), before.st_ino) != gSyncedFiles.end();
        EXPECT_EQ(synced, c.Synced) << static_cast<int>(c.Level);
        SetDurability(TDurability::kNone);
        fs::remove(Dir_ + "/DB.jnl");
    }
}

// The salt of the journal's current generation.
uint64_t JournalSalt(const std::string& journal) {
    uint8_t head[kJournalHeaderSize] = {};
    const int raw = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(raw, 0);
    EXPECT_EQ(::pread(raw, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
    ::close(raw);
    TJournalHeader header;
    EXPECT_TRUE(DecodeJournalHeader(head, sizeof head, header));
    return header.Salt;
}

// A new file made inside a transaction (a batch's progress record, each
// batch) keeps the journal's generation: no checkpoint, only its folder's
// sync at ordered. Emptying an existing file starts a new generation.
TEST_F(WriteJournal, OnlyAnEmptiedFileEndsTheGeneration) {
    SetDurability(TDurability::kOrdered);
    const int fd = MakeFile(Dir_ + "/DB.mst", "aaaa");
    DbFileClose(MakeFile(Dir_ + "/old.tmp", "old"));
    const std::string journal = Dir_ + "/DB.jnl";
    ASSERT_TRUE(BeginJournalTransaction("DB", journal));
    ASSERT_EQ(DbFileWrite(fd, 0, "b", 1), 1);
    ASSERT_TRUE(EndJournalTransaction("DB"));
    const struct {
        const char* Name;
        bool NewGeneration;
    } kCases[] = {{"progress.tmp", false}, {"old.tmp", true}};
    for (const auto& c : kCases) {
        const uint64_t salt = JournalSalt(journal);
        ASSERT_TRUE(BeginJournalTransaction("DB", journal));
        ASSERT_EQ(DbFileWrite(fd, 1, "c", 1), 1);
        ASSERT_TRUE(CommitJournalTransaction("DB"));
        const int made = DbFileCreate((Dir_ + "/" + c.Name).c_str());
        ASSERT_GE(made, 0) << c.Name;
        DbFileClose(made);
        ASSERT_TRUE(EndJournalTransaction("DB"));
        EXPECT_EQ(JournalSalt(journal) != salt, c.NewGeneration) << c.Name;
    }
    DbFileClose(fd);
}

}  // namespace
