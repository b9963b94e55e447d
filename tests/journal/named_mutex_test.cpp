// Named mutexes: two processes contending, re-entrance, threads, names.
#include "engine/journal/named_mutex.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "engine/foundation/status.h"

namespace tolma {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// In a forked child: 0 when a fresh thread (holding nothing) can take name.
int TryInFreshThread(const char* name) {
    int result = 2;
    std::thread([&] {
        result = TryLockNamedMutex(name) ? 0 : 1;
        UnlockNamedMutex(name);
    }).join();
    return result;
}

// What TryInFreshThread answers in a process forked from this one (which
// holds none of this process's locks).
int TryInAnotherProcess(const char* name) {
    const pid_t pid = fork();
    if (pid == 0) _exit(TryInFreshThread(name));
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Forks a child that takes a mutex with take, reports through a pipe, holds
// it for holdMs and exits without unlocking (the kernel releases the lock).
pid_t ForkTaking(const std::function<int32_t()>& take, int holdMs) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const char ok = take() == kOk ? 'y' : 'n';
        (void)!write(fds[1], &ok, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        _exit(0);
    }
    close(fds[1]);
    char got = 0;
    EXPECT_EQ(read(fds[0], &got, 1), 1);
    close(fds[0]);
    EXPECT_EQ(got, 'y');
    return pid;
}

class NamedMutexTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder per suite: the suites run side by side.
        const std::string suite = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
        Folder = fs::path(TOLMA_TEST_BINARY_DIR) / ("named_mutex_test_" + suite) / "locks";
        fs::remove_all(Folder.parent_path());
        SavedLockFolder_ = LockFolder();
        SetLockFolder(Folder.string());
    }
    void TearDown() override { SetLockFolder(SavedLockFolder_); }

    // ForkTaking of the lock-folder mutex name.
    pid_t ForkHolder(const char* name, int holdMs) {
        return ForkTaking([name] { return LockNamedMutex(name, 2000); }, holdMs);
    }
    static void Reap(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
    }
    fs::path Folder;
    std::string SavedLockFolder_;
};

TEST_F(NamedMutexTest, SecondProcessWaitsTimesOutAndGetsItAfterDeath) {
    const char* name = "TOLMA64_MUTEXBOOKS";
    const pid_t child = ForkHolder(name, 400);
    EXPECT_FALSE(TryLockNamedMutex(name));
    const auto start = Clock::now();
    EXPECT_EQ(LockNamedMutex(name, 100), kLocked);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    // The child exits without unlocking; the wait ends once it is gone.
    EXPECT_EQ(LockNamedMutex(name, 5000), kOk);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
    UnlockNamedMutex(name);
    Reap(child);
}

TEST_F(NamedMutexTest, ReentrantAndCountedWithinAThread) {
    const char* name = "TOLMA_MUTEX_LOG";
    ASSERT_EQ(LockNamedMutex(name, 0), kOk);
    ASSERT_TRUE(TryLockNamedMutex(name));
    EXPECT_EQ(NamedMutexHolds(name), 2);
    UnlockNamedMutex(name);
    EXPECT_EQ(NamedMutexHolds(name), 1);
    // Still held: another process cannot take it.
    EXPECT_EQ(TryInAnotherProcess(name), 1);
    UnlockNamedMutex(name);
    EXPECT_EQ(NamedMutexHolds(name), 0);
    UnlockNamedMutex(name);  // not held: ignored
    EXPECT_EQ(TryInAnotherProcess(name), 0);
}

TEST_F(NamedMutexTest, ForkedChildHoldsNothingOfItsParent) {
    const char* name = "TOLMA64_MUTEXFORK";
    // Taken and released first, so this thread keeps its lock file open.
    ASSERT_EQ(LockNamedMutex(name, 0), kOk);
    UnlockNamedMutex(name);
    for (bool parentHolds : {false, true}) {
        if (parentHolds) {
            ASSERT_EQ(LockNamedMutex(name, 0), kOk);
        }
        const pid_t pid = fork();
        if (pid == 0) {
            if (NamedMutexHolds(name) != 0) _exit(3);
            const bool took = TryLockNamedMutex(name);
            _exit(took ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), parentHolds ? 1 : 0) << parentHolds;
        // The child's exit released nothing of ours; with the child's hold gone
        // this thread takes it (again).
        EXPECT_EQ(LockNamedMutex(name, 0), kOk);
        UnlockNamedMutex(name);
        if (parentHolds) UnlockNamedMutex(name);
        EXPECT_EQ(NamedMutexHolds(name), 0);
    }
}

// The lock file this thread keeps open between holds is removed, or replaced
// by another file, and then held by another process: the next hold here must
// lock the file now at the path, not the old one.
TEST_F(NamedMutexTest, RemovedOrReplacedLockFileStillExcludes) {
    for (const bool replace : {false, true}) {
        const std::string name = replace ? "TOLMA64_MUTEXREPLACED" : "TOLMA64_MUTEXREMOVED";
        const fs::path file = Folder / name;
        ASSERT_EQ(LockNamedMutex(name, 0), kOk);
        UnlockNamedMutex(name);
        if (replace) {
            const fs::path other = Folder / "fresh";
            std::FILE* f = std::fopen(other.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
            fs::rename(other, file);
        } else {
            fs::remove(file);
        }
        const pid_t child = ForkHolder(name.c_str(), 300);
        EXPECT_FALSE(TryLockNamedMutex(name)) << replace;
        EXPECT_EQ(NamedMutexHolds(name), 0);
        // Once the other process is gone the lock is taken, on the file at the path.
        EXPECT_EQ(LockNamedMutex(name, 5000), kOk);
        EXPECT_EQ(TryInAnotherProcess(name.c_str()), 1) << "held here, so excluded there";
        UnlockNamedMutex(name);
        Reap(child);
    }
}

// The lock file is replaced while this thread holds the mutex. A newcomer
// process opens the new file: once this thread has taken the mutex again (as
// every call inside a guarded write does), the newcomer is shut out; and when
// the newcomer took the new file first, this thread's next take waits for it
// instead of running beside it.
TEST_F(NamedMutexTest, LockFileReplacedWhileHeldExcludesANewcomer) {
    const fs::path other = Folder / "fresh";
    auto replace = [&](const std::string& name) {
        std::FILE* f = std::fopen(other.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        fs::rename(other, Folder / name);
    };
    {
        const std::string name = "TOLMA64_MUTEXHELDREPLACED";
        ASSERT_EQ(LockNamedMutex(name, 0), kOk);
        replace(name);
        ASSERT_EQ(LockNamedMutex(name, 0), kOk);
        EXPECT_EQ(NamedMutexHolds(name), 2);
        EXPECT_EQ(TryInAnotherProcess(name.c_str()), 1) << "the newcomer took the replaced file beside this holder";
        UnlockNamedMutex(name);
        UnlockNamedMutex(name);
        EXPECT_EQ(NamedMutexHolds(name), 0);
    }
    {
        const std::string name = "TOLMA64_MUTEXHELDTAKEN";
        ASSERT_EQ(LockNamedMutex(name, 0), kOk);
        replace(name);
        const pid_t child = ForkHolder(name.c_str(), 300);
        EXPECT_EQ(LockNamedMutex(name, 50), kLocked) << "two holders at once";
        EXPECT_EQ(NamedMutexHolds(name), 1);
        // Once the newcomer is gone the next take has the new file.
        EXPECT_EQ(LockNamedMutex(name, 5000), kOk);
        EXPECT_EQ(NamedMutexHolds(name), 2);
        UnlockNamedMutex(name);
        EXPECT_EQ(TryInAnotherProcess(name.c_str()), 1) << "held here, so excluded there";
        UnlockNamedMutex(name);
        Reap(child);
    }
}

TEST_F(NamedMutexTest, UnlimitedWaitEndsWhenTheHolderEnds) {
    const char* name = "TOLMA64_MUTEXWAIT";
    const pid_t child = ForkHolder(name, 200);
    const auto start = Clock::now();
    EXPECT_EQ(LockNamedMutex(name, kWaitForever), kOk);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    UnlockNamedMutex(name);
    Reap(child);
}

TEST_F(NamedMutexTest, ThreadsOfOneProcessExcludeEachOther) {
    const char* name = "WRITE_NOT_CONNECTED_LIST";
    TNamedMutexGuard guard(name, 0);
    ASSERT_TRUE(guard.Locked());
    int32_t other = 1;
    std::thread([&] { other = LockNamedMutex(name, 50); }).join();
    EXPECT_EQ(other, kLocked);
    guard.Unlock();
    EXPECT_FALSE(guard.Locked());
    std::thread([&] {
        other = LockNamedMutex(name, 50);
        UnlockNamedMutex(name);
    }).join();
    EXPECT_EQ(other, kOk);
}

TEST_F(NamedMutexTest, FileNameAndFolder) {
    EXPECT_EQ(MutexFileName("TOLMA64_MUTEX/db\\BOOKS"), "TOLMA64_MUTEXdbBOOKS");
    {
        TNamedMutexGuard guard("a/../b\\c", 0);
        ASSERT_TRUE(guard.Locked());
        EXPECT_EQ(guard.Result(), kOk);
        EXPECT_TRUE(fs::exists(Folder / "a..bc"));
    }
    struct stat st;
    ASSERT_EQ(stat(Folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    EXPECT_EQ(NamedMutexHolds("a/../b\\c"), 0);  // released by the guard
}

TEST_F(NamedMutexTest, NamesThatCannotBeLockFiles) {
    for (std::string name : {std::string(""), std::string("/"), std::string(".."), std::string("x\0y", 3)}) {
        const auto start = Clock::now();
        EXPECT_EQ(LockNamedMutex(name, 1000), kLocked) << name;
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500)) << name;  // no pointless wait
        TNamedMutexGuard guard(name, 0);
        EXPECT_FALSE(guard.Locked());
        EXPECT_EQ(guard.Result(), kLocked);
    }
}


// ---- Mutexes held on a file of their own -------------------------------------

int OpenForWriting(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660); }
int CannotOpen(const std::string&) {
    errno = EACCES;
    return -1;
}

class FileMutexTest : public NamedMutexTest {
protected:
    void SetUp() override {
        NamedMutexTest::SetUp();
        fs::create_directories(Folder.parent_path() / "db");
        File = (Folder.parent_path() / "db" / "books.jnl").string();
    }
    int32_t Take(int32_t waitMs) { return LockMutexOnFile(kName, File, waitMs, &OpenForWriting); }
    // In a forked child (a fresh thread there, holding nothing): 0 when it
    // takes the mutex within waitMs, 1 when not.
    int ChildTakes(int32_t waitMs) {
        const pid_t pid = fork();
        if (pid == 0) {
            int result = 2;
            std::thread([&] {
                result = Take(waitMs) == kOk ? 0 : 1;
                UnlockNamedMutex(kName);
            }).join();
            _exit(result);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    }
    // Forks a holder that keeps the mutex for holdMs and exits holding it.
    pid_t ForkFileHolder(int holdMs) {
        return ForkTaking([this] { return Take(2000); }, holdMs);
    }
    static constexpr const char* kName = "TOLMA64_MUTEXBOOKS.0123456789abcdef";
    std::string File;
};

// Counted per thread, excludes other threads and processes, never in the
// lock folder; a forked child holds nothing of its parent's hold.
TEST_F(FileMutexTest, ReentrantAndExclusive) {
    ASSERT_EQ(Take(0), kOk);
    ASSERT_EQ(Take(0), kOk);
    EXPECT_EQ(NamedMutexHolds(kName), 2);
    EXPECT_EQ(ChildTakes(0), 1);
    int32_t other = kOk;
    std::thread([&] { other = Take(30); }).join();
    EXPECT_EQ(other, kLocked);
    UnlockNamedMutex(kName);
    EXPECT_EQ(ChildTakes(20), 1) << "one hold is left";
    UnlockNamedMutex(kName);
    EXPECT_EQ(NamedMutexHolds(kName), 0);
    EXPECT_EQ(ChildTakes(0), 0);
    EXPECT_FALSE(fs::exists(Folder / kName));
}

// Timed waits answer kLocked at their deadline; an unlimited wait and a long
// enough one end when the holder dies without unlocking.
TEST_F(FileMutexTest, WaitsEndWithTheHolder) {
    const pid_t holder = ForkFileHolder(300);
    const auto start = Clock::now();
    EXPECT_EQ(Take(80), kLocked);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(80));
    EXPECT_EQ(Take(kWaitForever), kOk);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    UnlockNamedMutex(kName);
    Reap(holder);
}

// A thread that ends while it holds the mutex releases it.
TEST_F(FileMutexTest, AThreadThatEndsReleases) {
    std::thread([&] { ASSERT_EQ(Take(0), kOk); }).join();
    EXPECT_EQ(Take(0), kOk);
    UnlockNamedMutex(kName);
}

// The file this thread keeps open between holds is removed, replaced or
// renamed away, and a newcomer locks the file now at the path: the next take
// here waits for it.
TEST_F(FileMutexTest, RemovedReplacedOrRenamedFileStillExcludes) {
    for (const char* change : {"removed", "replaced", "renamed"}) {
        ASSERT_EQ(Take(0), kOk);
        UnlockNamedMutex(kName);
        if (std::string(change) == "replaced") {
            const std::string fresh = File + ".new";
            ASSERT_GE(OpenForWriting(fresh), 0);
            fs::rename(fresh, File);
        } else if (std::string(change) == "renamed") {
            fs::rename(File, File + ".old");
        } else {
            fs::remove(File);
        }
        const pid_t holder = ForkFileHolder(300);
        EXPECT_EQ(Take(0), kLocked) << change;
        EXPECT_EQ(NamedMutexHolds(kName), 0);
        EXPECT_EQ(Take(5000), kOk) << change;
        EXPECT_EQ(ChildTakes(0), 1) << "held here on the file at the path";
        UnlockNamedMutex(kName);
        Reap(holder);
    }
}

// A holder that takes the mutex again right after letting it go (a load, one
// record after the other), each hold longer than a waiter's poll, lets a
// waiter in: the waiter's timed wait ends long before the holder's loop does.
TEST_F(FileMutexTest, AWaiterGetsInBesideAHolderThatTakesItAgainAtOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t looper = fork();
    if (looper == 0) {
        close(fds[0]);
        // Until the test kills it.
        for (bool told = false;;) {
            if (Take(5000) != kOk) _exit(1);
            if (!told) told = write(fds[1], "y", 1) == 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
            UnlockNamedMutex(kName);
        }
        _exit(0);
    }
    close(fds[1]);
    char got = 0;
    ASSERT_EQ(read(fds[0], &got, 1), 1);
    close(fds[0]);
    const auto start = Clock::now();
    EXPECT_EQ(Take(3000), kOk);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << "the waiter was kept out";
    UnlockNamedMutex(kName);
    kill(looper, SIGKILL);
    Reap(looper);
}

// A mutex on another byte of the file: it excludes the takers of that byte,
// and no taker of byte 0 (another lock of the same file).
TEST_F(FileMutexTest, AByteOfItsOwn) {
    constexpr int64_t kByte = int64_t{1} << 40;
    const auto takeByte = [this](int32_t waitMs) {
        return LockMutexOnFile(kName, File, waitMs, &OpenForWriting, nullptr, kByte);
    };
    ASSERT_EQ(takeByte(0), kOk);
    EXPECT_EQ(NamedMutexHolds(kName), 1);
    EXPECT_EQ(ChildTakes(0), 0) << "byte 0 is another lock";
    const pid_t pid = fork();
    if (pid == 0) {
        int result = 2;
        std::thread([&] { result = takeByte(0) == kOk ? 0 : 1; }).join();
        _exit(result);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the byte was taken twice";
    UnlockNamedMutex(kName);
    EXPECT_EQ(NamedMutexHolds(kName), 0);
}

// A file this user may not open for writing: refused at once, whatever the
// wait, and nothing is held.
TEST_F(FileMutexTest, AFileThatCannotBeOpenedIsRefusedAtOnce) {
    bool refused = false;
    const auto start = Clock::now();
    EXPECT_EQ(LockMutexOnFile(kName, File, 2000, &CannotOpen, &refused), kLocked);
    EXPECT_TRUE(refused);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(NamedMutexHolds(kName), 0);
    EXPECT_EQ(LockMutexOnFile(kName, File, 0, &OpenForWriting, &refused), kOk);
    EXPECT_FALSE(refused);
    UnlockNamedMutex(kName);
}

// Files of the lock folder take the folder's group and its read and write
// bits whoever makes them and whatever the umask; a file of this user made
// narrower before is widened. (The folders get another group only where this
// user may give one: root, outside a user namespace that maps no other
// group; elsewhere they keep this user's.)
TEST_F(NamedMutexTest, LockFolderFilesTakeTheFoldersGroupAndBits) {
    const fs::path probe = Folder.parent_path() / "group_probe";
    fs::create_directories(probe);
    const bool root = ::geteuid() == 0 && ::chown(probe.c_str(), 0, 40000) == 0;
    const gid_t group = root ? 40000 : ::getegid();
    const mode_t folderModes[] = {0770, 02770, 01777, 0750};
    struct TMask {
        mode_t Saved = ::umask(077);
        ~TMask() { ::umask(Saved); }
    } mask;
    for (const mode_t mode : folderModes) {
        const fs::path folder = Folder.parent_path() / ("mode" + std::to_string(mode));
        fs::create_directories(folder);
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(::chown(folder.c_str(), 0, group), 0);
        }
        const std::string made = (folder / "TOLMA_MUTEX_LOG").string();
        const int fd = OpenLockFolderFile(made, true);
        ASSERT_GE(fd, 0) << mode;
        ::close(fd);
        struct stat st;
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode & 0666) << std::oct << mode;
        EXPECT_EQ(st.st_gid, group) << std::oct << mode;
        // Made narrower (as by an older version under umask 077): widened.
        const std::string narrow = (folder / ".truncations").string();
        ::close(::open(narrow.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        const int again = OpenLockFolderFile(narrow, false);
        ASSERT_GE(again, 0);
        ::close(again);
        ASSERT_EQ(::stat(narrow.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0666, mode & 0666) << std::oct << mode;
    }
}

}  // namespace
}  // namespace tolma
