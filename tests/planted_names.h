// What the tests of names planted beside a database or in a lock folder
// share (header-only): a second local user, Bob, who owns a private file; a
// file of root's; and the state of a file that a plant must leave as it was.
// The tests run as root and switch users.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "tests/test_support.h"

namespace planted_names {

constexpr gid_t kGroup = 41000;
constexpr uid_t kBob = 41002;  // another local user

inline std::string TextOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a planted name must leave as it was.
struct TFileState {
    std::string Bytes;
    mode_t Mode = 0;
    uid_t Owner = 0;
    off_t Size = -1;
    bool operator==(const TFileState&) const = default;
};
inline TFileState StateOf(const std::string& path) {
    TFileState state;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return state;
    state.Bytes = TextOf(path);
    state.Mode = st.st_mode & 07777;
    state.Owner = st.st_uid;
    state.Size = st.st_size;
    return state;
}
inline std::ostream& operator<<(std::ostream& out, const TFileState& state) {
    return out << "{" << state.Size << " bytes \"" << state.Bytes << "\", mode " << std::oct << state.Mode << std::dec
               << ", user " << state.Owner << "}";
}

// Runs body as Bob in a process of its own: true when it answered true.
inline bool AsBob(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t groups[] = {kGroup};
        if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kBob) != 0) ::_exit(90);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Why the tests cannot run here (empty when they can).
inline std::string SkipReason() {
    if (::geteuid() != 0) return "switching users needs root";
    if (!test_support::CanSwitchUser(kBob, kGroup))
        return "this root cannot become another user (a user namespace that maps no other user)";
    return {};
}

// A scratch folder of root's (0755) with Bob's folder "bob" and his private
// file in it (0600), and a file of root's that only root may change (0640).
struct TScene {
    std::string Dir, Private, RootsFile;
};
// Makes the scene in a new folder named after pattern (mkdtemp's);
// false when it cannot be made.
inline bool MakeScene(std::string pattern, TScene& scene) {
    if (::mkdtemp(pattern.data()) == nullptr) return false;
    scene.Dir = pattern;
    scene.Private = scene.Dir + "/bob/private";
    scene.RootsFile = scene.Dir + "/roots";
    const std::string bobs = scene.Dir + "/bob";
    if (::chmod(scene.Dir.c_str(), 0755) != 0 || ::mkdir(bobs.c_str(), 0755) != 0 ||
        ::chown(bobs.c_str(), kBob, kGroup) != 0)
        return false;
    if (!AsBob([&] {
            std::ofstream(scene.Private, std::ios::binary) << "bob's own words\n";
            return ::chmod(scene.Private.c_str(), 0600) == 0;
        }))
        return false;
    std::ofstream(scene.RootsFile, std::ios::binary) << "root:x:0:0:root:/root:/bin/sh\n";
    return ::chmod(scene.RootsFile.c_str(), 0640) == 0;
}

// A fixture that makes the scene (skipped where users cannot be switched)
// and removes it after a test that passed.
class TSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string skip = SkipReason();
        if (!skip.empty()) GTEST_SKIP() << skip;
        ASSERT_TRUE(MakeScene("/tmp/tolma-plants-XXXXXX", Scene));
    }
    void TearDown() override {
        std::error_code ec;
        if (!Scene.Dir.empty() && !HasFailure()) std::filesystem::remove_all(Scene.Dir, ec);
    }

    TScene Scene;
};

}  // namespace planted_names
