// File access wrappers: open, create, size, positional read and write, whole
// files, and the write-fault seam.
#include "engine/journal/file_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tolma {
namespace {

namespace fs = std::filesystem;

// Tests the file access layer against real files: each test gets its own empty directory, writes
// fixtures with standard streams, calls DbFileOpen, DbFileCreate, DbFileRead, DbFileWrite and the
// related calls, then checks both their return values and the bytes read back independently.
// Several tests swap the global file operations table, either through TScopedWriteFault or
// SetFileOps, and must restore it before they end, because later tests expect gFileOps to point at
// the system table again.
class FileAccessTest : public ::testing::Test {
protected:
    // Naming the directory after the current test keeps tests from sharing files, and removing it
    // first stops leftovers from an earlier run from changing the results.
    void SetUp() override {
        Dir = fs::path(TOLMA_TEST_BINARY_DIR) / "file_access_test" /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(Dir);
        fs::create_directories(Dir);
    }
    std::string PathOf(const char* name) const { return (Dir / name).string(); }
    void WriteFile(const char* name, const std::string& bytes) const {
        std::ofstream out(Dir / name, std::ios::binary);
        out << bytes;
    }
    // istreambuf_iterator keeps embedded NUL bytes; a missing file reads as an empty string.
    std::string ReadFile(const char* name) const {
        std::ifstream in(Dir / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path Dir;
};

TEST_F(FileAccessTest, OpenMissingAndBadMode) {
    EXPECT_EQ(DbFileOpen(PathOf("missing.mst").c_str(), kModeReadShared), -1);
    EXPECT_EQ(DbFileOpen(nullptr, kModeReadShared), -1);
    EXPECT_EQ(DbFileOpen("", kModeReadShared), -1);
    WriteFile("a.bin", "x");
    // The file exists here, so the -1 comes from mode 0x03 alone.
    EXPECT_EQ(DbFileOpen(PathOf("a.bin").c_str(), 0x03), -1);
}

TEST_F(FileAccessTest, OpenModesGiveTheirAccess) {
    WriteFile("a.bin", "abcdef");
    const int readOnly = DbFileOpen(PathOf("a.bin").c_str(), kModeReadShared);
    ASSERT_GE(readOnly, 0);
    // Descriptors must be opened close-on-exec so they are not inherited across exec.
    EXPECT_NE(fcntl(readOnly, F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(DbFileWrite(readOnly, 0, "zz", 2), -1);
    // Three bytes with the last left zero, so the two bytes read stay a terminated string for
    // EXPECT_STREQ.
    char buf[3] = {};
    EXPECT_EQ(DbFileRead(readOnly, 2, buf, 2), 2);
    EXPECT_STREQ(buf, "cd");
    DbFileClose(readOnly);

    const int readWrite = DbFileOpen(PathOf("a.bin").c_str(), kModeReadWriteExclusive);
    ASSERT_GE(readWrite, 0);
    EXPECT_EQ(DbFileWrite(readWrite, 1, "ZZ", 2), 2);
    DbFileClose(readWrite);
    EXPECT_EQ(ReadFile("a.bin"), "aZZdef");
}

TEST_F(FileAccessTest, CreateEmptiesAnExistingFile) {
    WriteFile("x.xrf", "old contents");
    const int fd = DbFileCreate(PathOf("x.xrf").c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DbFileSize(fd), 0);
    EXPECT_EQ(DbFileWrite(fd, 0, "new", 3), 3);
    DbFileClose(fd);
    EXPECT_EQ(ReadFile("x.xrf"), "new");
}

TEST_F(FileAccessTest, WindowsNamesFoundCaseInsensitively) {
    WriteFile("BOOKS.MST", "data");
    // A backslash-separated path with a lower-case name still has to reach the upper-case file on
    // disk.
    std::string windowsStyle = Dir.string() + "\\books.mst";
    const int fd = DbFileOpen(windowsStyle.c_str(), kModeReadShared);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DbFileSize(fd), 4);
    DbFileClose(fd);
    // Create reuses the existing file under its own case rather than adding one.
    const int created = DbFileCreate(PathOf("Books.Mst").c_str());
    ASSERT_GE(created, 0);
    DbFileClose(created);
    EXPECT_EQ(ReadFile("BOOKS.MST"), "");
    // A single directory entry proves the create truncated BOOKS.MST instead of adding Books.Mst.
    EXPECT_EQ(std::distance(fs::directory_iterator(Dir), fs::directory_iterator()), 1);
}

TEST_F(FileAccessTest, ReadAtAndBeyondTheEnd) {
    WriteFile("a.bin", std::string(100, 'q'));
    const int fd = DbFileOpen(PathOf("a.bin").c_str(), kModeReadShared);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(DbFileSize(fd), 100);
    char buf[16];
    std::fill(buf, buf + 16, '#');
    // 100 - 95 = 5 bytes remain before the end, so 5 of the 16 asked for come back.
    EXPECT_EQ(DbFileRead(fd, 95, buf, 16), 5);  // short read at the end
    EXPECT_EQ(buf[4], 'q');
    EXPECT_EQ(buf[5], '#');  // the rest of the buffer stays as it was
    EXPECT_EQ(DbFileRead(fd, 100, buf, 16), 0);
    EXPECT_EQ(DbFileRead(fd, 5000, buf, 16), 0);
    // Reads at or past the end answer 0, while a negative offset, a negative length or a bad
    // descriptor answer -1.
    EXPECT_EQ(DbFileRead(fd, -1, buf, 16), -1);
    EXPECT_EQ(DbFileRead(fd, 0, buf, -1), -1);
    EXPECT_EQ(DbFileRead(-1, 0, buf, 1), -1);
    DbFileClose(fd);
    DbFileClose(-1);  // ignored
    EXPECT_EQ(DbFileSize(-1), -1);
}

TEST_F(FileAccessTest, WriteWithoutBufferWritesNothing) {
    WriteFile("a.bin", "keep");
    const int fd = DbFileOpen(PathOf("a.bin").c_str(), kModeReadWriteExclusive);
    ASSERT_GE(fd, 0);
    // A null buffer writes nothing and answers 0 even though a length of 1000 was asked for.
    EXPECT_EQ(DbFileWrite(fd, 0, nullptr, 1000), 0);
    EXPECT_EQ(DbFileWrite(fd, -1, "x", 1), -1);
    DbFileClose(fd);
    EXPECT_EQ(ReadFile("a.bin"), "keep");
}

TEST_F(FileAccessTest, OffsetsBeyondFourGigabytes) {
    const int fd = DbFileCreate(PathOf("big.ifp").c_str());
    ASSERT_GE(fd, 0);
    // 2^32 + 12: had the offset been cut to 32 bits, "tail" would land at byte 12, which the read
    // below shows is still a hole of zeros.
    const int64_t offset = (int64_t{1} << 32) + 12;  // sparse file
    ASSERT_EQ(DbFileWrite(fd, offset, "tail", 4), 4);
    EXPECT_EQ(DbFileSize(fd), offset + 4);
    char buf[5] = {};
    EXPECT_EQ(DbFileRead(fd, offset, buf, 4), 4);
    EXPECT_STREQ(buf, "tail");
    EXPECT_EQ(DbFileRead(fd, 12, buf, 1), 1);
    EXPECT_EQ(buf[0], '\0');  // the low-32-bit offset is a different place
    DbFileClose(fd);
}

TEST_F(FileAccessTest, LoadWholeFile) {
    WriteFile("t.txt", std::string("ab\0cd", 5));
    int64_t size = -7;
    char* block = LoadWholeFile(PathOf("t.txt").c_str(), &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 5);
    // Six bytes are compared so the check also covers the NUL the loader adds after the 5 bytes of
    // the file.
    EXPECT_EQ(std::string(block, 6), std::string("ab\0cd\0", 6));
    FreeWholeFile(block);

    WriteFile("empty.txt", "");
    block = LoadWholeFile(PathOf("empty.txt").c_str(), &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(block[0], '\0');
    FreeWholeFile(block);

    size = -7;
    EXPECT_EQ(LoadWholeFile(PathOf("missing.txt").c_str(), &size), nullptr);
    // On failure the size out-parameter keeps the caller's value.
    EXPECT_EQ(size, -7);  // not set
    FreeWholeFile(nullptr);
}

TEST_F(FileAccessTest, WriteFaultFailsTheNthWrite) {
    const int fd = DbFileCreate(PathOf("f.bin").c_str());
    ASSERT_GE(fd, 0);
    {
        // Writes are counted from 1: the third and every later write fail while the fault lives,
        // and WritesSeen counts the failed ones too, so 4.
        TScopedWriteFault fault(3);
        EXPECT_EQ(DbFileWrite(fd, 0, "A", 1), 1);
        EXPECT_EQ(DbFileWrite(fd, 1, "B", 1), 1);
        EXPECT_EQ(DbFileWrite(fd, 2, "C", 1), -1);
        EXPECT_EQ(DbFileWrite(fd, 3, "D", 1), -1);
        EXPECT_EQ(fault.WritesSeen(), 4);
        char buf[2] = {};
        EXPECT_EQ(DbFileRead(fd, 1, buf, 1), 1);  // reads are untouched
        EXPECT_EQ(buf[0], 'B');
    }
    // Leaving the scope puts the system table back.
    EXPECT_EQ(gFileOps, &SystemFileOps());
    EXPECT_EQ(DbFileWrite(fd, 2, "C", 1), 1);
    DbFileClose(fd);
    EXPECT_EQ(ReadFile("f.bin"), "ABC");
}

TEST_F(FileAccessTest, TruncateAndRemoveGoThroughTheSeam) {
    WriteFile("t.bin", "0123456789");
    WriteFile("Upper.BIN", "u");
    const int fd = DbFileOpen(PathOf("t.bin").c_str(), kModeReadWriteExclusive);
    ASSERT_GE(fd, 0);
    {
        // With 1 the first counted operation already fails, and both the truncate and the remove
        // are counted, giving 2.
        TScopedWriteFault fault(1);  // truncations and removals count as writes
        EXPECT_FALSE(DbFileTruncate(fd, 4));
        EXPECT_FALSE(DbFileRemove(PathOf("Upper.BIN").c_str()));
        EXPECT_EQ(fault.WritesSeen(), 2);
    }
    EXPECT_EQ(ReadFile("t.bin"), "0123456789");
    EXPECT_TRUE(std::filesystem::exists(PathOf("Upper.BIN")));
    EXPECT_TRUE(DbFileTruncate(fd, 4));
    EXPECT_EQ(DbFileSize(fd), 4);
    EXPECT_FALSE(DbFileTruncate(fd, -1));
    EXPECT_FALSE(DbFileTruncate(-1, 0));
    DbFileClose(fd);
    EXPECT_EQ(ReadFile("t.bin"), "0123");
    // The lower-case name removes Upper.BIN.
    EXPECT_TRUE(DbFileRemove(PathOf("upper.bin").c_str()));  // found case-insensitively
    EXPECT_FALSE(std::filesystem::exists(PathOf("Upper.BIN")));
    // Removing a file that is not there succeeds; only the empty path fails.
    EXPECT_TRUE(DbFileRemove(PathOf("missing.bin").c_str()));  // nothing to remove
    EXPECT_FALSE(DbFileRemove(""));
}

TEST_F(FileAccessTest, WriteZerosCoversChunksAndReportsAFailedOne) {
    WriteFile("z.bin", std::string(200000, 'x'));
    const int fd = DbFileOpen(PathOf("z.bin").c_str(), kModeReadWriteExclusive);
    ASSERT_GE(fd, 0);
    // With 65536-byte chunks: 65536 + 65536 + 18928 = 150000.
    EXPECT_TRUE(DbFileWriteZeros(fd, 10, 150000));  // three chunks, the last a partial one
    EXPECT_TRUE(DbFileWriteZeros(fd, 0, 0));
    {
        TScopedWriteFault fault(2);  // the second chunk fails
        // The first 65536 zeros are written at 150010, then the second chunk fails.
        EXPECT_FALSE(DbFileWriteZeros(fd, 150010, 70000));
    }
    DbFileClose(fd);
    const std::string bytes = ReadFile("z.bin");
    // 150010 + 65536 = 215546, so the file grew past its 200000 bytes even though the call failed.
    ASSERT_EQ(bytes.size(), 215546u);  // the first chunk of the failed call went out
    EXPECT_EQ(bytes.substr(0, 10), std::string(10, 'x'));
    // The zeros of both calls meet at 150010, forming one run from byte 10.
    EXPECT_EQ(bytes.substr(10, 150000 + 65536), std::string(150000 + 65536, '\0'));
}

TEST_F(FileAccessTest, SeamCountsEveryOpen) {
    // Static so the lambda below can count without capturing anything.
    static int opens = 0;
    TFileOps ops = SystemFileOps();
    ops.Open = [](const char* path, int flags, mode_t mode) {
        ++opens;
        return SystemFileOps().Open(path, flags, mode);
    };
    const TFileOps* previous = SetFileOps(&ops);
    WriteFile("a.bin", "1");
    // Reset here so only the opens made by LoadWholeFile are counted.
    opens = 0;
    int64_t size = 0;
    char* block = LoadWholeFile(PathOf("a.bin").c_str(), &size);
    FreeWholeFile(block);
    SetFileOps(previous);
    EXPECT_EQ(opens, 1);  // an exact name costs one open
    // SetFileOps answers the table it replaces, so this shows the earlier restore left the system
    // table in place.
    EXPECT_EQ(SetFileOps(nullptr), &SystemFileOps());
}

}  // namespace
}  // namespace tolma
