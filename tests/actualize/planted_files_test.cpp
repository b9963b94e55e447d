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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/foundation/int_list.h"
#include "engine/journal/named_mutex.h"
#include "include/tolma64.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/planted_names.h"

namespace {

namespace at = actualize_test;
namespace fs = std::filesystem;

using planted_names::AsBob;
using planted_names::kBob;
using planted_names::StateOf;
using planted_names::TFileState;

class PlantedFiles : public planted_names::TSceneTest {
protected:
    void SetUp() override {
        TSceneTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Root = Scene.Dir;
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

    static int Wait(pid_t pid) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

    std::string Root, Base, Said;
};

// Each file a writer keeps beside the database, planted as a symbolic link to
// Bob's private file, as a second name of it, or as a FIFO (whose reader
// this test holds, so that a writer would not wait on it but write into it).
enum class TSidePlant { kSymbolicLink, kHardLink, kFifo };
struct TSideCase {
    const char* Extension;
    TSidePlant Plant;
    bool Written;  // whether the write goes on without the file
};
const TSideCase kSideCases[] = {
    // The session repairs what it would trust the marker for.
    {".clean", TSidePlant::kSymbolicLink, true},
    {".clean", TSidePlant::kHardLink, true},
    {".clean", TSidePlant::kFifo, true},
    // Without its lock file a database is not written, nor without its journal.
    {".lck", TSidePlant::kSymbolicLink, false},
    {".lck", TSidePlant::kHardLink, false},
    {".lck", TSidePlant::kFifo, false},
    {".jnl", TSidePlant::kSymbolicLink, false},
    {".jnl", TSidePlant::kHardLink, false},
    {".jnl", TSidePlant::kFifo, false},
};

// Plants the name; what the line on standard error says of it.
std::string Plant(TSidePlant plant, const std::string& planted, const std::string& target) {
    switch (plant) {
        case TSidePlant::kSymbolicLink:
            return ::symlink(target.c_str(), planted.c_str()) == 0 ? " is a symbolic link" : "";
        case TSidePlant::kHardLink: return ::link(target.c_str(), planted.c_str()) == 0 ? " has 2 hard links" : "";
        case TSidePlant::kFifo: return ::mkfifo(planted.c_str(), 0666) == 0 ? " is not a regular file" : "";
    }
    return "";
}

// The bytes a writer put into a FIFO, read through its reader's descriptor.
std::string Drained(int reader) {
    std::string bytes;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
    return bytes;
}

TEST_F(PlantedFiles, NoSideFileIsOpenedThroughAPlantedName) {
    for (const TSideCase& c : kSideCases) {
        const std::string planted = Base + c.Extension;
        const size_t index = static_cast<size_t>(&c - kSideCases);
        SCOPED_TRACE(planted + " (case " + std::to_string(index) + ")");
        const int32_t before = Records();
        ASSERT_EQ(::unlink(planted.c_str()), 0);
        const std::string said = Plant(c.Plant, planted, Scene.Private);
        ASSERT_FALSE(said.empty());
        const int reader =
            c.Plant == TSidePlant::kFifo ? ::open(planted.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        const TFileState kept = StateOf(Scene.Private);
        const std::string title = "PLANTED" + std::string(1, static_cast<char>('A' + index));
        const int status = AsRoot(Root + "/locks", [&] { return WriteRecord(title) ? 0 : 1; });
        EXPECT_EQ(StateOf(Scene.Private), kept);
        if (reader >= 0) {
            EXPECT_EQ(Drained(reader), "");
            ::close(reader);
        }
        EXPECT_NE(Said.find("tolma: " + planted + said), std::string::npos) << Said;
        EXPECT_EQ(status, c.Written ? 0 : 1) << Said;
        EXPECT_EQ(Records(), before + (c.Written ? 1 : 0));
        EXPECT_EQ(Found(title), c.Written ? 1 : 0);
        // The plant taken away (a marker's was removed already, and a marker
        // of the database's own written), the database is written as before.
        struct stat named {}, bobs {};
        if (::lstat(planted.c_str(), &named) == 0 && ::stat(Scene.Private.c_str(), &bobs) == 0 &&
            (!S_ISREG(named.st_mode) || named.st_ino == bobs.st_ino)) {
            ASSERT_EQ(::unlink(planted.c_str()), 0);
        }
        ASSERT_EQ(AsRoot(Root + "/locks", [&] { return WriteRecord("again") ? 0 : 1; }), 0) << Said;
    }
}

// Lock folders root is given (or finds at the default place) that another
// user made, that every user may write, or that another user names through a
// link of his, with the counter file leading to a file of root's; and a
// folder root may use with the counter planted in it.
enum class TCounterPlant {
    kSymbolicLink,  // .truncations a symbolic link to root's file
    kHardLink,      // .truncations a second name of root's file
    kFolderLink,    // the folder a link to a folder of root's whose .truncations is root's own file
};
struct TFolderCase {
    const char* Name;
    uid_t Owner;  // of the folder (of the link, for kFolderLink)
    mode_t Mode;
    TCounterPlant Plant;
    const char* Refusal;  // what the line on standard error says
};
const TFolderCase kFolderCases[] = {
    {"bob0777", kBob, 0777, TCounterPlant::kSymbolicLink,
     "is not used: it belongs to user 41002, neither root nor this user"},
    {"bob0700", kBob, 0700, TCounterPlant::kSymbolicLink,
     "is not used: it belongs to user 41002, neither root nor this user"},
    {"bobslink", kBob, 0755, TCounterPlant::kFolderLink,
     "is not used: it is named through a symbolic link of user 41002, neither root nor this user"},
    {"root0777", 0, 0777, TCounterPlant::kSymbolicLink, "is not used: every user may write it (mode 0777)"},
    {"root1777", 0, 01777, TCounterPlant::kSymbolicLink, "is not used: every user may write it (mode 1777)"},
    {"root0770", 0, 0770, TCounterPlant::kSymbolicLink, "/.truncations is a symbolic link"},
    {"root0770hard", 0, 0770, TCounterPlant::kHardLink, "/.truncations has 2 hard links"},
};

TEST_F(PlantedFiles, NoLockFolderOfAnotherTurnsTheWriterAgainstRoot) {
    // A folder of root's with a file of root's that happens to be named as
    // the counter, for a link to lead to.
    const std::string rootsFolder = Root + "/roots-folder";
    ASSERT_EQ(::mkdir(rootsFolder.c_str(), 0755), 0);
    at::WriteText(rootsFolder + "/.truncations", "root's own counter-named notes\n");
    ASSERT_EQ(::chmod((rootsFolder + "/.truncations").c_str(), 0640), 0);
    for (const TFolderCase& c : kFolderCases) {
        SCOPED_TRACE(c.Name);
        const std::string folder = (c.Owner == kBob ? Root + "/bob/" : Root + "/") + c.Name;
        const std::string counter = folder + "/.truncations";
        const std::string watched = c.Plant == TCounterPlant::kFolderLink ? rootsFolder + "/.truncations" : Scene.RootsFile;
        const std::function<bool()> plant = [&] {
            if (c.Plant == TCounterPlant::kFolderLink) return ::symlink(rootsFolder.c_str(), folder.c_str()) == 0;
            return ::mkdir(folder.c_str(), 0700) == 0 && ::chmod(folder.c_str(), c.Mode) == 0 &&
                   (c.Plant == TCounterPlant::kHardLink ? ::link(watched.c_str(), counter.c_str())
                                                        : ::symlink(watched.c_str(), counter.c_str())) == 0;
        };
        ASSERT_TRUE(c.Owner == kBob ? AsBob(plant) : plant());
        const TFileState kept = StateOf(watched);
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
        EXPECT_EQ(StateOf(watched), kept);
        EXPECT_NE(Said.find(c.Refusal), std::string::npos) << Said;
        EXPECT_NE(Said.find(folder), std::string::npos) << Said;
        EXPECT_EQ(Records(), before + 1);
        EXPECT_EQ(Found(title), 1);
        if (c.Plant == TCounterPlant::kHardLink) ::unlink(counter.c_str());
    }
}

}  // namespace
