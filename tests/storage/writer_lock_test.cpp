// The database writer lock: its name, re-entrance and exclusion of processes.
#include "engine/storage/writer_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/journal/database_lock.h"

#include "record_test_util.h"

namespace {

using namespace tolma;

// The name without the tag of the database's real path ("." and 16
// hexadecimal digits), which every name of a file name carries.
std::string NamePart(const std::string& name) {
    constexpr size_t kTag = 17;
    if (name == "TOLMA64_MUTEX") return name;
    if (name.size() <= kTag || name[name.size() - kTag] != '.' ||
        name.find_first_not_of("0123456789abcdef", name.size() - kTag + 1) != std::string::npos)
        return "(no tag) " + name;
    return name.substr(0, name.size() - kTag);
}

TEST(WriterLockName, FromTheMasterPath) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"D:\\DB\\BOOKS\\books", "TOLMA64_MUTEXBOOKS"},
        {"/data/books/books", "TOLMA64_MUTEXBOOKS"},
        {"c:books", "TOLMA64_MUTEXBOOKS"},
        {"books", "TOLMA64_MUTEXBOOKS"},
        {"", "TOLMA64_MUTEX"},
        {"/data/", "TOLMA64_MUTEX"},
        {"/data/\xd0\xba\xd0\xbd\xd0\xb8\xd0\xb3\xd0\xb8", "TOLMA64_MUTEX\xd0\x9a\xd0\x9d\xd0\x98\xd0\x93\xd0\x98"},  // книги
        {"/data/\xd1\x91t", "TOLMA64_MUTEX\xd0\x81T"},                // ёt
        {"/data/\xc3\xa9\xe4\xb8\xad", "TOLMA64_MUTEX\xc3\xa9\xe4\xb8\xad"},  // outside the page: kept
        {"/data/a\xff" "b", "TOLMA64_MUTEXA\xff" "B"},                  // malformed byte kept
    };
    for (const auto& c : cases) EXPECT_EQ(NamePart(DatabaseMutexName(c.path)), c.name) << c.path;
}

class WriterLock : public record_test::ScratchDatabase {
protected:
    void SetUp() override {
        ScratchDatabase::SetUp();
        SavedLockFolder_ = LockFolder();
        SetLockFolder(folder + "/locks");
    }
    void TearDown() override {
        SetLockFolder(SavedLockFolder_);
        ScratchDatabase::TearDown();
    }
    // In a forked child: 0 when the writer lock can be taken within waitMs.
    int ChildTakes(int32_t waitMs) {
        const pid_t pid = fork();
        if (pid == 0) _exit(TakeWriterLock(*space, waitMs) == kOk ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
    }
    std::string SavedLockFolder_;
};

TEST_F(WriterLock, ContextNameAndReentrance) {
    EXPECT_EQ(NamePart(DatabaseMutexName(*space)), "TOLMA64_MUTEXDB");
    EXPECT_EQ(DatabaseMutexName(*space), DatabaseMutexName(base));
    TDbSpace* none = Tolmainit();
    EXPECT_EQ(DatabaseMutexName(*none), "TOLMA64_MUTEX");
    Tolmaclose(none);
    {
        TWriterLock outer(*space);
        ASSERT_TRUE(outer.Locked());
        TWriterLock inner(*space, 0);  // nested: counted, no wait
        EXPECT_TRUE(inner.Locked());
        EXPECT_EQ(WriterLockHolds(*space), 2);
        EXPECT_EQ(ChildTakes(0), 1);
        EXPECT_EQ(ChildTakes(50), 1);
    }
    EXPECT_EQ(WriterLockHolds(*space), 0);
    EXPECT_EQ(ChildTakes(0), 0);
}

TEST_F(WriterLock, TimedWaitAnswersLockedWhileAnotherProcessHolds) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const char ok = TakeWriterLock(*space) == kOk ? 'y' : 'n';
        (void)!write(fds[1], &ok, 1);
        usleep(300 * 1000);
        _exit(0);  // the kernel releases the lock
    }
    char got = 0;
    ASSERT_EQ(read(fds[0], &got, 1), 1);
    EXPECT_EQ(got, 'y');
    TWriterLock timed(*space, 20);
    EXPECT_FALSE(timed.Locked());
    EXPECT_EQ(timed.Result(), kLocked);
    TWriterLock forever(*space);  // waits until the holder has ended
    EXPECT_TRUE(forever.Locked());
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
}

// The lock is held on the database's lock file beside its journal: writers
// given other lock folders (another folder, one that cannot even be made)
// exclude each other all the same, and take it once it is free.
TEST_F(WriterLock, WritersWithOtherLockFoldersExcludeEachOther) {
    const std::string folders[] = {folder + "/locks", folder + "/other-locks", "/proc/no-such-lock-folder"};
    for (const std::string& childFolder : folders) {
        TWriterLock held(*space);
        ASSERT_TRUE(held.Locked());
        const auto childTakes = [&](int32_t waitMs) {
            const pid_t pid = fork();
            if (pid == 0) {
                SetLockFolder(childFolder);
                const int32_t rc = TakeWriterLock(*space, waitMs);
                _exit(rc == kOk ? 0 : rc == kLocked ? 1 : 2);
            }
            int status = 0;
            waitpid(pid, &status, 0);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
        };
        EXPECT_EQ(childTakes(50), 1) << childFolder;
        ASSERT_TRUE(held.Unlock());
        EXPECT_EQ(childTakes(0), 0) << childFolder;
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/locks/" + DatabaseMutexName(*space)))
        << "the writer lock left a lock file in the lock folder";
}

// The lock lies on byte 2^40 of the lock file beside the master file's real
// path, whichever path the context was opened by: a take makes no journal,
// and renaming or removing the journal while it is held lets nobody else in.
TEST_F(WriterLock, HeldOnTheLockFileWhateverBecomesOfTheJournal) {
    std::filesystem::create_directory_symlink(folder, folder + "-link");
    TDbSpace* linked = Tolmainit();
    ASSERT_EQ(Tolmainitmst(linked, (folder + "-link/DB").c_str(), 1), 0);
    const std::string real = std::filesystem::canonical(folder).string();
    EXPECT_EQ(DatabaseJournalPath(*linked), real + "/db.jnl");
    EXPECT_EQ(DatabaseMutexName(*linked), DatabaseMutexName(*space));
    EXPECT_EQ(LockFileOfJournal(DatabaseJournalPath(*linked)), real + "/db.lck");
    std::filesystem::remove(base + ".jnl");
    {
        TWriterLock held(*linked);
        ASSERT_TRUE(held.Locked());
        EXPECT_FALSE(std::filesystem::exists(base + ".jnl")) << "a take made a journal";
        EXPECT_EQ(WriterLockOnFileHolds(DatabaseMutexName(*space)), 1);
        EXPECT_EQ(ChildTakes(0), 1) << "the context opened by the real path was not excluded";
        std::ofstream(base + ".jnl").close();
        std::filesystem::rename(base + ".jnl", base + ".jnl.old");
        EXPECT_EQ(ChildTakes(0), 1) << "a renamed journal let a second writer in";
        std::filesystem::remove(base + ".jnl.old");
        EXPECT_EQ(ChildTakes(0), 1) << "a removed journal let a second writer in";
    }
    EXPECT_EQ(ChildTakes(0), 0);
    Tolmaclose(linked);
    std::filesystem::remove(folder + "-link");
}

// A database without a master file (an inverted file alone) has its lock
// file beside its journal, made by the first take.
TEST_F(WriterLock, WithoutAMasterFileBesideTheJournal) {
    const std::string journal = std::filesystem::canonical(folder).string() + "/inverted.jnl";
    std::ofstream(folder + "/inverted.ifp").close();
    EXPECT_EQ(LockFileOfJournal(journal), std::filesystem::canonical(folder).string() + "/inverted.lck");
    const std::string name = DatabaseMutexName(folder + "/inverted");
    ASSERT_EQ(TakeWriterLock(name, 0, journal), kOk);
    EXPECT_TRUE(std::filesystem::exists(folder + "/inverted.lck"));
    const pid_t pid = fork();
    if (pid == 0) _exit(TakeWriterLock(name, 0, journal) == kOk ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "a second writer took the lock";
    ReleaseWriterLock(name);
}

// A writer killed while it kept new searches out leaves its time in the
// journal's first page (bytes 76..79); the lock's next holder clears it, so
// that it never reads as recent again when the clock's low bits come round.
TEST_F(WriterLock, TheNextHolderClearsTheTimeAKilledWriterKeptReadersOutSince) {
    AddRecord({{200, "first"}});
    const std::string journal = base + ".jnl";
    const auto word = [&] {
        uint8_t bytes[4] = {};
        std::ifstream in(journal, std::ios::binary);
        in.seekg(76);
        in.read(reinterpret_cast<char*>(bytes), 4);
        return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    };
    ASSERT_EQ(word(), 0u);
    {
        // What a killed writer leaves: a time, stored through the file.
        std::fstream io(journal, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(76);
        io.write("\x12\x34\x56\x78", 4);
    }
    ASSERT_EQ(word(), 0x12345678u);
    AddRecord({{200, "second"}});
    EXPECT_EQ(word(), 0u);
}

}  // namespace
