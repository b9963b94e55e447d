// The tools run as root among names another local user planted: the load's
// progress record linked to that user's private file, a lock folder of that
// user's named with --locks, and the default lock folder /run/lock/tolma
// made by that user (in a mount namespace whose /run/lock is its own) when
// root lays out the demonstration site. The file behind each plant keeps its
// bytes, mode, owner and size, and the tool says what it refused; where the
// default lock folder was refused, the tool uses one beside the database and
// its work is done. Switching users needs root: skipped otherwise.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "include/tolma64.h"
#include "tests/planted_names.h"

namespace {

namespace fs = std::filesystem;

using planted_names::AsBob;
using planted_names::StateOf;
using planted_names::TFileState;

// The exit status of a child that could not make the mount namespace.
constexpr int kNoNamespace = 77;

// True when nothing is left at path (a plant of an earlier case).
bool Clear(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// A private /run/lock for this process and its children: a mount namespace
// of its own with a fresh file system there, as /run/lock is after a boot.
bool OwnRunLock() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", "/run/lock", "tmpfs", 0, "mode=1777") == 0;
}

class PlantedToolFiles : public planted_names::TSceneTest {
protected:
    void SetUp() override {
        TSceneTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Dir = Scene.Dir;
        std::ofstream(Dir + "/cat.fst", std::ios::binary) << "1 0 |ID=|v1\n";
        std::ofstream dump(Dir + "/records.txt", std::ios::binary);
        for (int i = 1; i <= 5; ++i) dump << "#1: record-" << i << "\r\n#200: ^aA book\r\n*****\r\n";
        fs::create_directory(Dir + "/locks");
        fs::create_directory(Dir + "/db");
    }
    // Runs argv as root (plant first, in the same process, after the mount
    // namespace when asked); its exit status, what it wrote in Messages.
    int Run(const std::vector<std::string>& argv, bool ownRunLock, const std::function<bool()>& plant) {
        const std::string messages = Dir + "/messages.txt";
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (ownRunLock && !OwnRunLock()) ::_exit(kNoNamespace);
            if (!plant()) ::_exit(91);
            const int fd = ::open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(92);
            ::setenv("TOLMA_BUILD_DIR", TOLMA_BUILD_DIR, 1);
            std::vector<char*> args;
            for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(93);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        Messages = planted_names::TextOf(messages);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    static int32_t Records(const std::string& base) {
        TDbSpace* space = Tolmainit();
        const int32_t next = Tolmainitmst(space, base.c_str(), 1) == 0 ? Tolmamaxmfn(space) : 1;
        Tolmaclose(space);
        return next - 1;
    }

    std::string Dir, Messages;
};

// A tool run among plants: the plant is made in the tool's own process
// (after its mount namespace, when it has one) right before the tool starts.
struct TToolCase {
    std::string Name;
    std::vector<std::string> Argv;
    bool OwnRunLock;            // the default lock folder planted: a /run/lock of the case's own
    std::function<bool()> Plant;
    std::string Watched;        // the file behind the plant
    int Status;                 // the tool's exit status
    std::string Said;           // what it says
    std::string Base;           // the database it writes
    int32_t Records;            // and its records after it
};

TEST_F(PlantedToolFiles, NoToolFollowsAPlantedName) {
    const std::string db = Dir + "/db/CAT";
    const std::string loaded = db + ".loaded";
    const std::string bobsLocks = Dir + "/bob/locks";
    const std::string site = Dir + "/site";
    const auto loadWith = [&](const std::string& locks) {
        return std::vector<std::string>{TOLMA_LOAD_PATH, "--locks", locks, db, Dir + "/cat", Dir + "/records.txt"};
    };
    // Bob's lock folder, every user's to write, its counter linked to root's file.
    const auto bobsLockFolder = [&](const std::string& folder) {
        return AsBob([&] {
            return ::mkdir(folder.c_str(), 0777) == 0 && ::chmod(folder.c_str(), 0777) == 0 &&
                   ::symlink(Scene.RootsFile.c_str(), (folder + "/.truncations").c_str()) == 0;
        });
    };
    const TToolCase cases[] = {
        {"progress record linked", loadWith(Dir + "/locks"), false,
         [&] { return ::symlink(Scene.Private.c_str(), loaded.c_str()) == 0; }, Scene.Private, 1,
         "tolma: " + loaded + " is a symbolic link", db, 0},
        {"progress record of two links", loadWith(Dir + "/locks"), false,
         [&] { return Clear(loaded) && ::link(Scene.Private.c_str(), loaded.c_str()) == 0; }, Scene.Private, 1,
         "tolma: " + loaded + " has 2 hard links", db, 0},
        {"lock folder named", loadWith(bobsLocks), false,
         [&] { return Clear(loaded) && bobsLockFolder(bobsLocks); }, Scene.RootsFile, 1,
         "tolma_load: the lock folder " + bobsLocks + " cannot be used: it belongs to user 41002, neither root nor this user",
         db, 0},
        {"default lock folder of the demonstration site",
         {"/bin/bash", std::string(TOLMA_SOURCE_DIR) + "/tools/make_demo_site.sh", site, "20"}, true,
         [&] { return bobsLockFolder("/run/lock/tolma"); }, Scene.RootsFile, 0,
         "make_catalogue: the lock folder /run/lock/tolma cannot be used (it belongs to user 41002, neither root nor "
         "this user); " + site + "/db/tolma_locks beside the database is used instead",
         site + "/db/CAT", 20},
    };
    for (const TToolCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TFileState kept = StateOf(c.Watched);
        const int status = Run(c.Argv, c.OwnRunLock, c.Plant);
        if (status == kNoNamespace && c.OwnRunLock) {
            std::printf("not run: %s needs a mount namespace of its own\n", c.Name.c_str());
            continue;
        }
        EXPECT_EQ(status, c.Status) << Messages;
        EXPECT_EQ(StateOf(c.Watched), kept);
        EXPECT_NE(Messages.find(c.Said), std::string::npos) << Messages;
        EXPECT_EQ(Records(c.Base), c.Records) << Messages;
    }
}

}  // namespace
