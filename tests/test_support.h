// Small helpers shared by the test programs of several areas (header-only):
// views of engine containers as standard ones, for direct comparison in
// expectations; processor time of the calling thread, for bounds on work;
// whether this process may run a child as another user; children that answer
// or hold something for the test; the guard of a wait for counted work; a
// scratch folder that goes with its owner.
#pragma once
#include <errno.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

#include "engine/foundation/text_list.h"

namespace test_support {

// The guard of a test that waits for counted work (commits, reads, runs of a
// child): so generous that only a hang reaches it, so that a slow or busy
// machine makes such a test slower, never failed. A test that finds it
// expired stops waiting and fails, naming what did not come.
class THangGuard {
public:
    static constexpr std::chrono::seconds kLimit{300};
    THangGuard() : End_(std::chrono::steady_clock::now() + kLimit) {}
    bool Expired() const { return std::chrono::steady_clock::now() >= End_; }

private:
    std::chrono::steady_clock::time_point End_;
};

// Makes a new empty folder named from prefix under a parent folder ("tolma-x"
// under "/tmp" makes "/tmp/tolma-x.AbC123"); its path, or the empty text when
// it cannot be made. The caller removes it (or a TTempFolder owns it).
inline std::string MakeTempFolder(const std::string& prefix, const std::string& parent = "/tmp") {
    std::string pattern = parent + "/" + prefix + ".XXXXXX";
    return ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// A new empty folder (MakeTempFolder), removed with everything in it when the
// owner goes. Path() is empty when the folder could not be made:
//   ASSERT_TRUE(Temp_.Make("tolma-x"));
class TTempFolder {
public:
    TTempFolder() = default;
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    ~TTempFolder() { Remove(); }

    // Makes the folder (a previous one is removed first); false when it fails.
    bool Make(const std::string& prefix, const std::string& parent = "/tmp") {
        Remove();
        Path_ = MakeTempFolder(prefix, parent);
        return !Path_.empty();
    }
    const std::string& Path() const noexcept { return Path_; }
    std::string File(const std::string& name) const { return Path_ + "/" + name; }

private:
    void Remove() noexcept {
        if (Path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(Path_, ec);
        Path_.clear();
    }
    std::string Path_;
};

// The items of list, in order, as texts (values are not included).
inline std::vector<std::string> ListTexts(const TPList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(list.Count));
    for (int32_t i = 0; i < list.Count; ++i) out.emplace_back(list.Get(i));
    return out;
}

// Measures the CPU time this thread spends from its making: a bound on the work
// a call does holds on a busy machine, where a bound on wall-clock time does not.
class TCpuTimer {
public:
    TCpuTimer() noexcept : Start_(Now()) {}
    double Seconds() const noexcept { return Now() - Start_; }

private:
    static double Now() noexcept {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
    double Start_;
};

// The least of three rounds of work(size) at each of two sizes, the rounds
// taken in turn, so that a busy moment of the machine weighs on one round and
// not on the comparison: {small's, large's}. work answers the seconds it
// measured (a TCpuTimer over the part that counts).
template <typename Work>
std::pair<double, double> LeastSecondsOfThree(Work&& work, size_t small, size_t large) {
    std::pair<double, double> least{1e9, 1e9};
    for (int round = 0; round < 3; ++round) {
        least.first = std::min(least.first, work(small));
        least.second = std::min(least.second, work(large));
    }
    return least;
}

// Whether a child of this process may become the user uid of group gid:
// root may, except in a user namespace that maps no other user (a
// container). The tests that switch users skip where it cannot.
inline bool CanSwitchUser(uid_t uid, gid_t gid) {
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t groups[] = {gid};
        ::_exit(::setgroups(1, groups) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a process switched to uid and gid may reach path with mode (an
// access() mode): false when the checkout lies in a folder only its owner
// may enter, as a private temporary folder is.
inline bool UserCanReach(uid_t uid, gid_t gid, const std::string& path, int mode) {
    const pid_t child = ::fork();
    if (child == 0) {
        const gid_t groups[] = {gid};
        if (::setgroups(1, groups) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(1);
        ::_exit(::access(path.c_str(), mode) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A process forked to run work(), which answers a trivially copyable T: the
// child writes it to a pipe and exits. Pid -1 when the fork or the pipe
// failed.
struct TAnsweringChild {
    pid_t Pid = -1;
    int Answer = -1;  // the pipe's end to read the answer from
};
template <typename T, typename Work>
TAnsweringChild ForkAnswering(Work&& work) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const T answer = work();
        (void)!::write(fds[1], &answer, sizeof answer);
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

// The child's answer (false when it wrote none whole), after which the
// child is waited for: its wait status in status.
template <typename T>
bool AnswerOf(const TAnsweringChild& child, T& answer, int& status) {
    const bool whole = ::read(child.Answer, &answer, sizeof answer) == static_cast<ssize_t>(sizeof answer);
    ::close(child.Answer);
    status = -1;
    const bool waited = ::waitpid(child.Pid, &status, 0) == child.Pid;
    return whole && waited;
}

// A process forked to take something and keep it (locks, open files):
// take() runs in the child and answers a text for the test; the child then
// keeps all it took until the test lets it go (the destructor) or it dies.
class THoldingChild {
public:
    template <typename Take>
    explicit THoldingChild(Take&& take) {
        int up[2], down[2];
        if (::pipe(up) != 0) return;
        if (::pipe(down) != 0) {
            ::close(up[0]);
            ::close(up[1]);
            return;
        }
        Pid_ = ::fork();
        if (Pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            const std::string said = take();
            if (::write(up[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) ::_exit(1);
            ::close(up[1]);
            char ignored;
            while (::read(down[0], &ignored, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        Release_ = down[1];
        char buffer[512];
        for (ssize_t n; Pid_ > 0 && ((n = ::read(up[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR));)
            if (n > 0) Said_.append(buffer, static_cast<size_t>(n));
        ::close(up[0]);
    }
    ~THoldingChild() {
        if (Release_ >= 0) ::close(Release_);
        if (Pid_ > 0) ::waitpid(Pid_, nullptr, 0);
    }
    THoldingChild(const THoldingChild&) = delete;
    THoldingChild& operator=(const THoldingChild&) = delete;

    // What take() answered ("" when the child could not be made).
    const std::string& Said() const { return Said_; }

private:
    pid_t Pid_ = -1;
    int Release_ = -1;
    std::string Said_;
};

}  // namespace test_support
