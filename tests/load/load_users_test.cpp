// Loads by several users of one group into a database of a shared folder
// (set-group-ID and sticky, as a site's is): a member resumes root's load
// whoever made the progress record, a failure names its true reason, and the
// lock folder a loader makes beside the database has the bits the README
// gives whatever the umask. Switching users needs root: skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "include/tolma64.h"
#include "tests/test_support.h"
#include "tools/common/lock_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr gid_t kGroup = 41000;  // the librarians' group
constexpr uid_t kBob = 41002;    // a member of it

// A text dump of count records, identified "tag-N".
void WriteDump(const std::string& path, const char* tag, int count) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 1; i <= count; ++i)
        out << "#1: " << tag << "-" << i << "\r\n#200: ^aA book " << tag << i << "\r\n*****\r\n";
}

std::string Text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LoadUsers : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
        char pattern[] = "/tmp/tolma-load-users-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
        ASSERT_EQ(::chmod(Dir.c_str(), 0755), 0);
        Site = Dir + "/site";
        fs::create_directory(Site);
        ASSERT_EQ(::chown(Site.c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod(Site.c_str(), 03775), 0);  // set-group-ID and sticky
        // The lock folder of root and the group (a lock folder every user
        // may write is refused).
        fs::create_directory(Dir + "/locks");
        ASSERT_EQ(::chown((Dir + "/locks").c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod((Dir + "/locks").c_str(), 03770), 0);
        std::ofstream(Dir + "/cat.fst", std::ios::binary) << "1 0 |ID=|v1\n";
        for (const char* name : {"one", "two", "three"}) WriteDump(Dir + "/" + name + ".txt", name, 5);
        for (const auto& entry : fs::directory_iterator(Dir))
            if (entry.is_regular_file()) ::chmod(entry.path().c_str(), 0644);
        if (!test_support::UserCanReach(kBob, kGroup, TOLMA_LOAD_PATH, X_OK))
            GTEST_SKIP() << "another user cannot run " << TOLMA_LOAD_PATH << " where this checkout lies";
    }
    void TearDown() override {
        std::error_code ec;
        if (!Dir.empty() && !HasFailure()) fs::remove_all(Dir, ec);
    }

    // Runs tolma_load as uid (root: 0) with umask mask; its exit status, its
    // standard error in Messages.
    int LoadAs(uid_t uid, mode_t mask, const std::string& file) {
        const std::string messages = Dir + "/messages.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(90);
            if (uid != 0) {
                const gid_t groups[] = {kGroup};
                if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(uid) != 0) ::_exit(91);
            }
            ::umask(mask);
            const std::string db = Site + "/CAT", index = Dir + "/cat", locks = Dir + "/locks";
            ::execl(TOLMA_LOAD_PATH, TOLMA_LOAD_PATH, "--locks", locks.c_str(), db.c_str(), index.c_str(), file.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(92);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        Messages = Text(messages);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    int32_t Records() {
        TDbSpace* space = Tolmainit();
        const int32_t next = Tolmainitmst(space, (Site + "/CAT").c_str(), 1) == 0 ? Tolmamaxmfn(space) : 0;
        Tolmaclose(space);
        return next - 1;
    }

    std::string Dir, Site, Messages;
};

// Root loads first (the database the group's, writable by it); a member of
// the group then loads another file, and that file again: the progress
// record takes both, and the second time adds nothing.
TEST_F(LoadUsers, AMemberResumesRootsLoad) {
    ASSERT_EQ(LoadAs(0, 002, Dir + "/one.txt"), 0) << Messages;
    struct stat loaded, master;
    ASSERT_EQ(::stat((Site + "/CAT.loaded").c_str(), &loaded), 0);
    ASSERT_EQ(::stat((Site + "/CAT.mst").c_str(), &master), 0);
    EXPECT_EQ(loaded.st_gid, master.st_gid);
    EXPECT_EQ(loaded.st_mode & 0777, master.st_mode & 0666);
    EXPECT_EQ(LoadAs(kBob, 022, Dir + "/two.txt"), 0) << Messages;
    EXPECT_EQ(LoadAs(kBob, 022, Dir + "/two.txt"), 0) << Messages;
    EXPECT_EQ(Records(), 10);
    const std::string record = Text(Site + "/CAT.loaded");
    EXPECT_NE(record.find("/one.txt\n"), std::string::npos) << record;
    EXPECT_NE(record.find("/two.txt\n"), std::string::npos) << record;
}

// A progress record the member may not write (as an earlier version left
// root's): the load stops before its first record and says why.
TEST_F(LoadUsers, AFailureNamesItsTrueReason) {
    ASSERT_EQ(LoadAs(0, 002, Dir + "/one.txt"), 0) << Messages;
    ASSERT_EQ(::chmod((Site + "/CAT.loaded").c_str(), 0644), 0);
    EXPECT_EQ(LoadAs(kBob, 022, Dir + "/three.txt"), 1);
    EXPECT_NE(Messages.find("CAT.loaded: the progress record cannot be opened: Permission denied"), std::string::npos)
        << Messages;
    EXPECT_EQ(Messages.find("No such file"), std::string::npos) << Messages;
    EXPECT_EQ(Records(), 5);
}

// The lock folder made beside the database when the default cannot be used:
// 0770 (its parent's set-group-ID bit kept) under a umask of 022, and the
// library's files in it the group's to read and write.
TEST_F(LoadUsers, TheLockFolderBesideTheDatabaseHasTheBitsTheReadmeGives) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t groups[] = {kGroup};
        if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kBob) != 0) ::_exit(91);
        ::umask(022);
        const tolma_tools::TLockFolderChoice choice =
            tolma_tools::ChooseLockFolder("", Site + "/CAT", "/proc/no-lock-folder-here");
        if (choice.Folder != Site + "/" + tolma_tools::kBesideLockFolder) ::_exit(1);
        tolma_set_host_folders(choice.Folder.c_str(), nullptr);
        TolmainitNewDB((Site + "/CAT").c_str());  // steps the truncation counter
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    struct stat folder, counter;
    ASSERT_EQ(::stat((Site + "/tolma_locks").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, static_cast<mode_t>(02770));
    ASSERT_EQ(::stat((Site + "/tolma_locks/.truncations").c_str(), &counter), 0);
    EXPECT_EQ(counter.st_mode & 0777, static_cast<mode_t>(0660));
    EXPECT_EQ(counter.st_gid, kGroup);
}

}  // namespace
