// The clean marker of a database that root made in a folder of the
// librarians' group with the set-group-ID and sticky bits, as a site's is
// (drwxrws--T): a member of the group who writes the database uses the marker
// root's session left, so that his write repairs nothing, and renews it, so
// that a session of his stopped in the middle is repaired by the next one,
// root's included. The sessions run in processes that switch users, so the
// test runs as root (as CI does) and is skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "engine/actualize/update_context.h"
#include "engine/journal/named_mutex.h"
#include "engine/storage/master_file.h"
#include "include/tolma64.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/test_support.h"

namespace {

namespace at = actualize_test;
namespace fs = std::filesystem;

constexpr gid_t kGroup = 41000;  // the librarians' group
constexpr uid_t kBob = 41002;    // a member of it

class CleanMarkerUsers : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
        if (!test_support::CanSwitchUser(kBob, kGroup))
            GTEST_SKIP() << "this root cannot become another user (a user namespace that maps no other user)";
        char pattern[] = "/tmp/tolma-marker-users-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Root = pattern;
        ASSERT_EQ(::chmod(Root.c_str(), 0755), 0);
        fs::create_directory(Root + "/db");
        ASSERT_EQ(::chown((Root + "/db").c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod((Root + "/db").c_str(), 03775), 0);
        // The lock folder of root and the group (a lock folder every user
        // may write is refused).
        fs::create_directory(Root + "/locks");
        ASSERT_EQ(::chown((Root + "/locks").c_str(), 0, kGroup), 0);
        ASSERT_EQ(::chmod((Root + "/locks").c_str(), 03770), 0);
        Base = Root + "/db/CAT";
        ASSERT_EQ(As(0, 002, [&] {
                      if (TolmainitNewDB(Base.c_str()) != 0) return 1;
                      at::WriteText(Base + ".fst", at::kDefaultFst);
                      return 0;
                  }),
                  0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!Root.empty() && !HasFailure()) fs::remove_all(Root, ec);
    }

    // Runs body in a process of uid (root: 0; others of kGroup) with umask
    // mask; its exit status (128 + signal when killed).
    int As(uid_t uid, mode_t mask, const std::function<int()>& body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (uid != 0) {
                const gid_t groups[] = {kGroup};
                if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(uid) != 0) ::_exit(90);
            }
            ::umask(mask);
            tolma::SetLockFolder(Root + "/locks");
            tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
            ::_exit(body());
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // A session that writes a new record with its indexing; 0 when both
    // answered 0.
    int WriteRecord(const std::string& title) {
        TDbSpace* space = at::OpenDatabase(Base, 2);
        if (space == nullptr) return 10;
        at::FillSlot(space, 0, 0, {{200, "^a" + title}, {700, "^aAuthor"}});
        int32_t written = -1, actualized = -1;
        const int32_t rc = TolmaRecUpdateTime(space, 0, 0, 1, 5, &written, &actualized);
        Tolmaclose(space);
        return rc == 0 && written == 0 && actualized == 0 ? 0 : 11;
    }

    std::string Marker() const { return at::ReadAll(Base + ".clean"); }

    std::string Root, Base;
};

// Root's sessions leave their marker (the files' owner, group and bits); a
// session of Bob's trusts it, repairing nothing, and renews it in place.
TEST_F(CleanMarkerUsers, AMemberUsesAndRenewsTheMarkerRootLeft) {
    ASSERT_EQ(As(0, 077, [&] { return WriteRecord("first") + WriteRecord("second"); }), 0);
    struct stat marker, master;
    ASSERT_EQ(::stat((Base + ".clean").c_str(), &marker), 0);
    ASSERT_EQ(::stat((Base + ".mst").c_str(), &master), 0);
    EXPECT_EQ(marker.st_uid, 0u);
    EXPECT_EQ(marker.st_gid, kGroup);
    EXPECT_EQ(marker.st_mode & 0777, master.st_mode & 0666);
    EXPECT_EQ(marker.st_mode & 0777, 0664u);
    const std::string rootsToken = Marker();
    ASSERT_FALSE(rootsToken.empty());

    // Record 1's entry marked deleted over a version that is not: a session
    // that repairs would set it back.
    const int32_t good = at::EntryFlags(Base, 1);
    at::SetEntryFlags(Base, 1, good | tolma::XRF_DELETED);
    ASSERT_EQ(As(kBob, 022, [&] { return WriteRecord("bob's"); }), 0);
    EXPECT_EQ(at::EntryFlags(Base, 1), good | tolma::XRF_DELETED) << "Bob's write repaired the files: it read the whole index";
    struct stat renewed;
    ASSERT_EQ(::stat((Base + ".clean").c_str(), &renewed), 0);
    EXPECT_EQ(renewed.st_ino, marker.st_ino);
    EXPECT_EQ(renewed.st_uid, 0u);
    EXPECT_FALSE(Marker().empty());
    EXPECT_NE(Marker(), rootsToken) << "Bob's session did not renew the marker";
    at::SetEntryFlags(Base, 1, good);
}

// A session of Bob's stopped in the middle takes root's token away first:
// root's next session repairs what it may have left.
TEST_F(CleanMarkerUsers, AMembersStoppedSessionIsRepairedAfter) {
    ASSERT_EQ(As(0, 022, [&] { return WriteRecord("first"); }), 0);
    ASSERT_FALSE(Marker().empty());
    ASSERT_EQ(As(kBob, 022, [&] {
                  TDbSpace* space = at::OpenDatabase(Base, 2);
                  if (space == nullptr) return 1;
                  tolma::TUpdateContext uc;
                  return uc.Open(*space) == 0 ? 0 : 2;  // ends without closing: stopped inside
              }),
              0);
    const int32_t good = at::EntryFlags(Base, 1);
    at::SetEntryFlags(Base, 1, good | tolma::XRF_DELETED);  // as the stopped session may leave it
    ASSERT_EQ(As(0, 022, [&] { return WriteRecord("second"); }), 0);
    EXPECT_EQ(at::EntryFlags(Base, 1), good) << "root's session trusted a marker that Bob's stopped session had taken";
}

}  // namespace
