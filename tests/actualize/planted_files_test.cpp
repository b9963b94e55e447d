// Names planted beside a database and in a lock folder, as anyone who may
// make names there can (the web server's user must be able to, beside a
// database it writes): a symbolic link to another user's private file, a
// second hard link to it, and a lock folder of another user or one that every
// user may write. A writer run as root follows none of them: the file they
// lead to keeps its bytes, mode, owner and size, a line on standard error
// names what was refused, and the database is written and searched as
// before, unless the write needs the refused file (its lock file, its
// journal): then it is refused. Switching users needs root: skipped
// otherwise.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/foundation/int_list.h"
#include "engine/journal/named_mutex.h"
#include "include/tolma64.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/test_support.h"

namespace {

namespace at = actualize_test;
namespace fs = std::filesystem;

constexpr gid_t kGroup = 41000;
constexpr uid_t kBob = 41002;  // another local user

// What a planted name must leave as it was.
struct TFileState {
    std::string Bytes;
    mode_t Mode = 0;
    uid_t Owner = 0;
    off_t Size = -1;
    bool operator==(const TFileState&) const = default;
};

TFileState StateOf(const std::string& path) {
    TFileState state;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return state;
    state.Bytes = at::ReadAll(path);
    state.Mode = st.st_mode & 07777;
    state.Owner = st.st_uid;
    state.Size = st.st_size;
    return state;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::ostream& operator<<(std::ostream& out, const TFileState& state) {
    return out << "{" << state.Size << " bytes \"" << state.Bytes << "\", mode " << std::oct << state.Mode << std::dec
               << ", user " << state.Owner << "}";
}

class PlantedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
        if (!test_support::CanSwitchUser(kBob, kGroup))
            GTEST_SKIP() << "this root cannot become another user (a user namespace that maps no other user)";
        char pattern[] = "/tmp/tolma-plants-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Root = pattern;
        ASSERT_EQ(::chmod(Root.c_str(), 0755), 0);
        // Bob's private file, in a folder of his.
        fs::create_directory(Root + "/bob");
        ASSERT_EQ(::chown((Root + "/bob").c_str(), kBob, kGroup), 0);
        Private = Root + "/bob/private";
        ASSERT_EQ(AsBob([&] {
                      const int fd = ::open(Private.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                      const std::string text = "bob's own words\n";
                      const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
                      return written && ::close(fd) == 0 ? 0 : 1;
                  }),
                  0);
        // A file of root's that only root may change.
        RootsFile = Root + "/roots";
        at::WriteText(RootsFile, "root:x:0:0:root:/root:/bin/sh\n");
        ASSERT_EQ(::chmod(RootsFile.c_str(), 0640), 0);
        fs::create_directory(Root + "/db");
        Base = Root + "/db/CAT";
        ASSERT_EQ(AsRoot(Root + "/locks", [&] {
                      if (TolmainitNewDB(Base.c_str()) != 0) return 1;
                      at::WriteText(Base + ".fst", at::kDefaultFst);
                      return WriteRecord("first") ? 0 : 2;
                  }),
                  0)
            << Said;
        // The files a write makes beside the database are all there.
        for (const char* extension : {".clean", ".lck", ".jnl"}) ASSERT_TRUE(fs::exists(Base + extension)) << extension;
    }
    void TearDown() override {
        std::error_code ec;
        if (!Root.empty() && !HasFailure()) fs::remove_all(Root, ec);
    }

    static int Wait(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int AsBob(const std::function<int()>& body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const gid_t groups[] = {kGroup};
            if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kBob) != 0) ::_exit(90);
            ::_exit(body());
        }
        return Wait(pid);
    }
    // Runs body as root in a process of its own with the lock folder given,
    // its standard error in Said; its exit status.
    int AsRoot(const std::string& lockFolder, const std::function<int()>& body) {
        const std::string said = Root + "/said.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, 2) < 0) ::_exit(90);
            tolma::SetLockFolder(lockFolder);
            tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
            ::_exit(body());
        }
        const int status = Wait(pid);
        Said = at::ReadAll(said);
        return status;
    }

    // Writes a record titled title with its indexing; true when both
    // answered 0.
    bool WriteRecord(const std::string& title) {
        TDbSpace* space = at::OpenDatabase(Base, 2);
        if (space == nullptr) return false;
        at::FillSlot(space, 0, 0, {{200, "^a" + title}, {700, "^aAuthor"}});
        int32_t written = -1, actualized = -1;
        const int32_t rc = TolmaRecUpdateTime(space, 0, 0, 1, 5, &written, &actualized);
        Tolmaclose(space);
        return rc == 0 && written == 0 && actualized == 0;
    }
    // The MFNs a search finds.
    int32_t Found(const std::string& expression) {
        TDbSpace* space = at::OpenDatabase(Base, 1);
        if (space == nullptr) return -1;
        TIntList hits;
        const int32_t rc = TolmaFreeTolmaSearch(space, expression.c_str(), &hits);
        Tolmaclose(space);
        return rc == 0 ? hits.Count : -1;
    }
    int32_t Records() {
        TDbSpace* space = Tolmainit();
        const int32_t next = Tolmainitmst(space, Base.c_str(), 1) == 0 ? Tolmamaxmfn(space) : 0;
        Tolmaclose(space);
        return next - 1;
    }

    std::string Root, Base, Private, RootsFile, Said;
};

// Each file a writer keeps beside the database, planted as a symbolic link to
// Bob's private file or as a second name of it.
struct TSideCase {
    const char* Extension;
    bool HardLink;
    bool Written;  // whether the write goes on without the file
};
const TSideCase kSideCases[] = {
    {".clean", false, true},  // the session repairs what it would trust the marker for
    {".clean", true, true},
    {".lck", false, false},   // without its lock file a database is not written
    {".lck", true, false},
    {".jnl", false, false},   // nor without its journal
    {".jnl", true, false},
};

TEST_F(PlantedFiles, NoSideFileIsOpenedThroughAPlantedName) {
    for (const TSideCase& c : kSideCases) {
        const std::string planted = Base + c.Extension;
        SCOPED_TRACE(planted + (c.HardLink ? " (hard link)" : " (symbolic link)"));
        const int32_t before = Records();
        ASSERT_EQ(::unlink(planted.c_str()), 0);
        ASSERT_EQ(c.HardLink ? ::link(Private.c_str(), planted.c_str()) : ::symlink(Private.c_str(), planted.c_str()),
                  0);
        const TFileState kept = StateOf(Private);
        const std::string title = Upper(std::string("planted") + (c.Extension + 1) + (c.HardLink ? "hard" : "soft"));
        const int status = AsRoot(Root + "/locks", [&] { return WriteRecord(title) ? 0 : 1; });
        EXPECT_EQ(StateOf(Private), kept);
        EXPECT_NE(Said.find("tolma: " + planted + (c.HardLink ? " has 2 hard links" : " is a symbolic link")),
                  std::string::npos)
            << Said;
        EXPECT_EQ(status, c.Written ? 0 : 1) << Said;
        EXPECT_EQ(Records(), before + (c.Written ? 1 : 0));
        EXPECT_EQ(Found(title), c.Written ? 1 : 0);
        // The plant taken away (a marker's was removed already, and a marker
        // of the database's own written), the database is written as before.
        struct stat named {}, bobs {};
        if (::lstat(planted.c_str(), &named) == 0 && ::stat(Private.c_str(), &bobs) == 0 &&
            (S_ISLNK(named.st_mode) || named.st_ino == bobs.st_ino)) {
            ASSERT_EQ(::unlink(planted.c_str()), 0);
        }
        ASSERT_EQ(AsRoot(Root + "/locks", [&] { return WriteRecord("again") ? 0 : 1; }), 0) << Said;
    }
}

// Lock folders root is given (or finds at the default place) that another
// user made or that every user may write, with the counter file linked to a
// file of root's; and a folder root may use with the counter planted in it.
struct TFolderCase {
    const char* Name;
    uid_t Owner;
    mode_t Mode;
    bool HardLink;       // the counter file a second name of root's file, not a symbolic link
    const char* Refusal;  // what the line on standard error says
};
const TFolderCase kFolderCases[] = {
    {"bob0777", kBob, 0777, false, "is not used: it belongs to user 41002, neither root nor this user"},
    {"bob0700", kBob, 0700, false, "is not used: it belongs to user 41002, neither root nor this user"},
    {"root0777", 0, 0777, false, "is not used: every user may write it (mode 0777)"},
    {"root1777", 0, 01777, false, "is not used: every user may write it (mode 1777)"},
    {"root0770", 0, 0770, false, "/.truncations is a symbolic link"},
    {"root0770hard", 0, 0770, true, "/.truncations has 2 hard links"},
};

TEST_F(PlantedFiles, NoLockFolderOfAnotherTurnsTheWriterAgainstRoot) {
    for (const TFolderCase& c : kFolderCases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = (c.Owner == kBob ? Root + "/bob/" : Root + "/") + c.Name;
        const std::string counter = folder + "/.truncations";
        const auto plant = [&] {
            if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), c.Mode) != 0) return 1;
            return (c.HardLink ? ::link(RootsFile.c_str(), counter.c_str()) : ::symlink(RootsFile.c_str(), counter.c_str())) == 0
                       ? 0
                       : 2;
        };
        if (c.Owner == kBob) {
            ASSERT_EQ(AsBob(plant), 0);
        } else {
            ASSERT_EQ(plant(), 0);
        }
        const TFileState kept = StateOf(RootsFile);
        const int32_t before = Records();
        // A word of letters alone, one per case.
        const std::string title = "LOCKS" + std::string(1, static_cast<char>('A' + (&c - kFolderCases)));
        // A new database (its making steps the counter), then writes and a
        // search of the catalogue.
        const int status = AsRoot(folder, [&] {
            if (TolmainitNewDB((Root + "/db/NEW" + c.Name).c_str()) != 0) return 1;
            return WriteRecord(title) ? 0 : 2;
        });
        EXPECT_EQ(status, 0) << Said;
        EXPECT_EQ(StateOf(RootsFile), kept);
        EXPECT_NE(Said.find(c.Refusal), std::string::npos) << Said;
        EXPECT_NE(Said.find(folder), std::string::npos) << Said;
        EXPECT_EQ(Records(), before + 1);
        EXPECT_EQ(Found(title), 1);
        if (c.HardLink) ::unlink(counter.c_str());
    }
}

}  // namespace
