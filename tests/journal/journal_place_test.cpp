// A database's side file (its journal) appears at its path only with the
// database's bits: a user whose umask is narrow makes it, and no other user
// ever meets it with that umask's bits (which would refuse their writes).
#include "engine/journal/journal_place.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/file_ops.h"

namespace tolma {
namespace {

namespace fs = std::filesystem;

// The modes found at the watched path right after every open of the seam
// (0 when nothing was there).
std::string gWatched;
std::vector<mode_t> gSeen;

int OpenAndLook(const char* path, int flags, mode_t mode) {
    const int fd = SystemFileOps().Open(path, flags, mode);
    struct stat st;
    gSeen.push_back(::stat(gWatched.c_str(), &st) == 0 ? st.st_mode & 0777 : 0);
    return fd;
}

TEST(JournalPlace, AJournalAppearsWithTheDatabasesBitsOnly) {
    const fs::path folder = fs::path(TOLMA_TEST_BINARY_DIR) / "journal_place_test";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string master = (folder / "DB.mst").string();
    ASSERT_EQ(::close(::open(master.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), 0);
    ASSERT_EQ(::chmod(master.c_str(), 0664), 0);
    gWatched = (folder / "DB.jnl").string();
    TFileOps ops = SystemFileOps();
    ops.Open = &OpenAndLook;
    const TFileOps* previous = SetFileOps(&ops);
    const mode_t saved = ::umask(077);
    bool made = false;
    const int fd = OpenDatabaseSideFile(gWatched, O_RDWR, &made);
    ::umask(saved);
    SetFileOps(previous);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(made);
    for (const mode_t seen : gSeen) EXPECT_TRUE(seen == 0 || seen == 0664) << std::oct << seen;
    struct stat st;
    ASSERT_EQ(::stat(gWatched.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);
    // Made by another first: opened, not made again.
    const int again = OpenDatabaseSideFile(gWatched, O_RDWR, &made);
    EXPECT_GE(again, 0);
    EXPECT_FALSE(made);
    ::close(again);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tolma
