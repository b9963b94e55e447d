// Mapped reads: the same answers as positional reads, and a reader that notices
// when another process grows, cuts or empties the file.
#include "engine/journal/file_mapping.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/journal/file_access.h"
#include "engine/journal/named_mutex.h"

namespace tolma {
namespace {

namespace fs = std::filesystem;

std::string Pattern(int64_t size) {
    std::string bytes(static_cast<size_t>(size), '\0');
    for (int64_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return bytes;
}

class FileMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::path(TOLMA_TEST_BINARY_DIR) / "file_mapping_test" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        Path = (Dir / "data.bin").string();
    }
    void TearDown() override {
        if (Reader >= 0) DbFileClose(Reader);
    }
    // Makes the file with size bytes of the pattern and opens the reader on it.
    void MakeAndOpen(int64_t size) {
        Bytes = Pattern(size);
        const int fd = ::open(Path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, Bytes.data(), Bytes.size(), 0), static_cast<ssize_t>(Bytes.size()));
        ::close(fd);
        Reader = DbFileOpen(Path.c_str(), kModeReadShared);
        ASSERT_GE(Reader, 0);
    }
    // Reads through the reader; the bytes read, or "<error>".
    std::string Read(int64_t offset, int64_t count) const {
        std::string out(static_cast<size_t>(count), '\0');
        const int64_t got = DbFileRead(Reader, offset, out.data(), count);
        if (got < 0) return "<error>";
        out.resize(static_cast<size_t>(got));
        return out;
    }
    // Runs work in a child process (another process of the same host) and
    // waits for it.
    static void InChild(const std::function<bool()>& work) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(work() ? 0 : 1);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    fs::path Dir;
    std::string Path;
    std::string Bytes;
    int Reader = -1;
};

TEST_F(FileMappingTest, AnswersAsPositionalReadsDo) {
    MakeAndOpen(10000);
    struct Case {
        int64_t Offset, Count, Expected;
    };
    const Case cases[] = {
        {0, 100, 100}, {4000, 200, 200},     // inside, across a page
        {9950, 100, 50}, {10000, 10, 0},     // short at the end, at the end
        {20000, 10, 0}, {0, 0, 0},           // beyond the end, nothing asked
        {0, 10000, 10000},                   // the whole file
    };
    for (const Case& c : cases) {
        const std::string got = Read(c.Offset, c.Count);
        ASSERT_EQ(static_cast<int64_t>(got.size()), c.Expected) << c.Offset << "+" << c.Count;
        if (c.Expected > 0) {
            EXPECT_EQ(got, Bytes.substr(static_cast<size_t>(c.Offset), static_cast<size_t>(c.Expected)))
                << c.Offset << "+" << c.Count;
        }
    }
    EXPECT_EQ(DbFileRead(Reader, -1, nullptr, 0), -1);
}

TEST_F(FileMappingTest, SeesGrowthByAnotherProcessBeyondItsReservation) {
    MakeAndOpen(5000);
    EXPECT_EQ(Read(4990, 10), Bytes.substr(4990, 10));
    const std::string more = Pattern(3 << 20);
    InChild([&] {
        const int fd = DbFileOpen(Path.c_str(), kModeReadWriteExclusive);
        const bool ok = fd >= 0 && DbFileWrite(fd, 5000, more.data(), 3 << 20) == (3 << 20);
        DbFileClose(fd);
        return ok;
    });
    EXPECT_EQ(Read(4990, 20), Bytes.substr(4990, 10) + more.substr(0, 10));
    EXPECT_EQ(Read(5000 + (3 << 20) - 5, 10), more.substr((3 << 20) - 5));
}

TEST_F(FileMappingTest, OwnWritesAreReadBack) {
    MakeAndOpen(100);
    const int writer = DbFileOpen(Path.c_str(), kModeReadWriteExclusive);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(Read(0, 10), Bytes.substr(0, 10));
    const std::string tail = Pattern(2 << 20);
    ASSERT_EQ(DbFileWrite(writer, 100, tail.data(), static_cast<int64_t>(tail.size())),
              static_cast<int64_t>(tail.size()));
    std::string got(16, '\0');
    EXPECT_EQ(DbFileRead(writer, static_cast<int64_t>(tail.size()) + 84, got.data(), 32), 16);
    EXPECT_EQ(got, tail.substr(tail.size() - 16));
    EXPECT_EQ(Read(95, 10), Bytes.substr(95, 5) + tail.substr(0, 5));
    DbFileClose(writer);
}

// A cut or an emptying by another process, through the file wrappers: the
// reader answers what is left, never the zeros of the cut-off part of a page.
TEST_F(FileMappingTest, NoticesACutOrAnEmptyingByAnotherProcess) {
    struct Case {
        const char* Name;
        bool Empty;  // emptied by creating the file anew, else cut to 5000 bytes
    };
    for (const Case& c : {Case{"cut", false}, Case{"emptied", true}}) {
        SCOPED_TRACE(c.Name);
        if (Reader >= 0) DbFileClose(Reader);
        MakeAndOpen(12000);
        EXPECT_EQ(Read(4500, 1000), Bytes.substr(4500, 1000));  // the reader has mapped the file
        InChild([&] {
            const int fd = c.Empty ? DbFileCreate(Path.c_str()) : DbFileOpen(Path.c_str(), kModeReadWriteExclusive);
            const bool ok = fd >= 0 && (c.Empty || DbFileTruncate(fd, 5000));
            DbFileClose(fd);
            return ok;
        });
        const int64_t left = c.Empty ? 0 : 5000;
        EXPECT_EQ(Read(4500, 1000), left > 0 ? Bytes.substr(4500, 500) : "");
        EXPECT_EQ(Read(5000, 100), "");
        EXPECT_EQ(Read(0, 10), left > 0 ? Bytes.substr(0, 10) : "");
    }
}

// When the lock folder changes, the counter of the new folder says nothing
// about the size asked under the old one: a cut counted only in the new folder
// is noticed even where the two counters happen to show the same value.
TEST_F(FileMappingTest, NoticesACutAfterTheLockFolderChanged) {
    const std::string previous = LockFolder();
    SetLockFolder((Dir / "locks-a").string());
    MakeAndOpen(12000);
    // One truncation through the wrappers (of another file) steps the counter
    // of the first folder to 2; the read after it asks the size at that value.
    const int other = DbFileCreate((Dir / "other.bin").string().c_str());
    ASSERT_GE(other, 0);
    DbFileClose(other);
    EXPECT_EQ(Read(4500, 1000), Bytes.substr(4500, 1000));
    // The second folder's counter starts at 0; the cut by another process
    // steps it to 2 as well.
    SetLockFolder((Dir / "locks-b").string());
    InChild([&] {
        const int fd = DbFileOpen(Path.c_str(), kModeReadWriteExclusive);
        const bool ok = fd >= 0 && DbFileTruncate(fd, 5000);
        DbFileClose(fd);
        return ok;
    });
    const std::string got = Read(4500, 1000);
    SetLockFolder(previous);
    EXPECT_EQ(got, Bytes.substr(4500, 500));
}

// A cut that bypasses the wrappers (another program's ftruncate): a page
// wholly beyond the new end faults on the copy, and the reader answers what
// is left instead of dying.
TEST_F(FileMappingTest, SurvivesACutFromOutsideTheWrappers) {
    MakeAndOpen(3 << 20);
    EXPECT_EQ(Read(2 << 20, 10), Bytes.substr(2 << 20, 10));
    InChild([&] { return ::truncate(Path.c_str(), 8192) == 0; });
    EXPECT_EQ(Read(2 << 20, 10), "");
    EXPECT_EQ(Read(8000, 500), Bytes.substr(8000, 192));
}

// A host program's SIGBUS handler installed after the library's, which runs
// with SIGBUS blocked (no SA_NODEFER) and calls the library's: the jump back
// from a cut-short copy leaves SIGBUS blocked unless the copy lets it through
// again, and the thread's next fault would then end the process. Two faults
// in one thread, in a child so that a death shows as its exit.
struct sigaction gLibraryBus;
void HostBusHandler(int signal, siginfo_t* info, void* context) { gLibraryBus.sa_sigaction(signal, info, context); }

TEST_F(FileMappingTest, TwoCutShortCopiesInAThreadUnderAHandlerThatBlocksTheSignal) {
    MakeAndOpen(3 << 20);
    const std::string second = (Dir / "second.bin").string();
    {
        const int fd = ::open(second.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, Bytes.data(), Bytes.size(), 0), static_cast<ssize_t>(Bytes.size()));
        ::close(fd);
    }
    const int other = DbFileOpen(second.c_str(), kModeReadShared);
    ASSERT_GE(other, 0);
    // Both mapped (and the library's handler installed) before the host's.
    ASSERT_EQ(Read(2 << 20, 10), Bytes.substr(2 << 20, 10));
    char byte = 0;
    ASSERT_EQ(DbFileRead(other, 2 << 20, &byte, 1), 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction host {};
        host.sa_sigaction = HostBusHandler;
        host.sa_flags = SA_SIGINFO;
        sigemptyset(&host.sa_mask);
        if (::sigaction(SIGBUS, &host, &gLibraryBus) != 0 || (gLibraryBus.sa_flags & SA_SIGINFO) == 0) _exit(3);
        if (::truncate(Path.c_str(), 8192) != 0 || ::truncate(second.c_str(), 8192) != 0) _exit(4);
        if (Read(2 << 20, 10) != "") _exit(5);
        if (DbFileRead(other, 2 << 20, &byte, 1) != 0) _exit(6);
        sigset_t now;
        if (::pthread_sigmask(SIG_SETMASK, nullptr, &now) != 0 || sigismember(&now, SIGBUS)) _exit(7);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child died of signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    DbFileClose(other);
}

// While a test installs its own table of file operations, reads go through it
// even on a descriptor already mapped.
TEST_F(FileMappingTest, AnInstalledTableServesTheReads) {
    MakeAndOpen(1000);
    EXPECT_EQ(Read(0, 10), Bytes.substr(0, 10));
    static std::atomic<int> reads{0};
    TFileOps counting = SystemFileOps();
    counting.PRead = [](int fd, void* buffer, size_t count, off_t offset) {
        reads.fetch_add(1);
        return ::pread(fd, buffer, count, offset);
    };
    const TFileOps* previous = SetFileOps(&counting);
    const std::string got = Read(10, 10);
    SetFileOps(previous);
    EXPECT_EQ(got, Bytes.substr(10, 10));
    EXPECT_GE(reads.load(), 1);
}

// A descriptor that the wrappers did not open is never mapped (its number may
// be reused by a file they do open).
TEST_F(FileMappingTest, OnlyDescriptorsOfTheWrappersAreMapped) {
    MakeAndOpen(100);
    const int raw = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    char byte = 0;
    EXPECT_EQ(MappedRead(raw, 0, &byte, 1), kNotMapped);
    EXPECT_EQ(MappedRead(Reader, 0, &byte, 1), 1);
    EXPECT_EQ(byte, Bytes[0]);
    ::close(raw);
}

// A descriptor closed behind the wrappers' back and reused for another file:
// the new file is read, not the old file's mapping.
TEST_F(FileMappingTest, AReusedDescriptorReadsItsOwnFile) {
    MakeAndOpen(5000);
    EXPECT_EQ(Read(0, 10), Bytes.substr(0, 10));
    const std::string other = (Dir / "other.bin").string();
    const int fd = ::open(other.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "0123456789", 10, 0), 10);
    ::close(fd);
    ::close(Reader);  // not through DbFileClose
    const int reused = DbFileOpen(other.c_str(), kModeReadShared);
    ASSERT_EQ(reused, Reader);  // the lowest free number comes back
    EXPECT_EQ(Read(0, 20), "0123456789");
}

}  // namespace
}  // namespace tolma
