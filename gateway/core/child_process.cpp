/*
 * Starts outside programs with posix_spawnp, each in a process group of its own, and polls for
 * their end until a deadline: the run's own limit, lowered to the process-wide request deadline
 * when one is set. A single process-wide record holds that deadline as an atomic, and the ids of
 * the programs being waited for in a set under a mutex. RunProgram adds an id before it waits and
 * removes it after the program is reaped, so KillLivePrograms, on the time-out path, can reach
 * every program still in flight. SetProgramDeadline affects only RunProgram calls made after it.
 */
#include "gateway/core/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>

// The gateway's own environment, handed to each spawned program as it is.
extern char** environ;

namespace tolma::gateway {

namespace {

// The programs running now and the request's deadline, one owner; read by
// the time-out path.
struct TLivePrograms {
    // Guards Ids; KillLivePrograms only tries it and never blocks on it.
    std::mutex Lock;
    std::set<pid_t> Ids;
    // Atomic so the deadline can be read without the lock; 0 means no request deadline.
    std::atomic<int64_t> DeadlineMs{0};
};

// A function-local static, so the record is created once, on the first call, whichever thread
// makes it.
TLivePrograms& LivePrograms() {
    static TLivePrograms* programs = new TLivePrograms;  // never destroyed: used at _Exit
    return *programs;
}

void Track(pid_t pid, bool running) {
    std::lock_guard<std::mutex> hold(LivePrograms().Lock);
    // A set, so ids are unique; erasing an id that is not present does nothing.
    if (running) LivePrograms().Ids.insert(pid);
    else LivePrograms().Ids.erase(pid);
}

// Waits for pid until deadlineMs; true with status when it ended.
bool WaitUntil(pid_t pid, int64_t deadlineMs, int& status) {
    // The nap doubles while it is under 20 ms, giving sleeps of 1, 2, 4, 8, 16 and then 32 ms for
    // every later poll.
    int64_t pause = 1;
    for (;;) {
        // With WNOHANG a program still running answers 0, and the loop goes on.
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        // Any error other than an interrupted call counts as not ended, so the caller kills and
        // reaps.
        if (done < 0 && errno != EINTR) return false;
        // The deadline is checked after the poll, so a program that ended just before it still
        // counts as ended.
        if (MonotonicMs() >= deadlineMs) return false;
        struct timespec nap {0, static_cast<long>(pause * 1000000)};
        ::nanosleep(&nap, nullptr);
        if (pause < 20) pause *= 2;
    }
}

}  // namespace

int64_t MonotonicMs() noexcept {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 5 s and 250000000 ns give 5250 ms.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SetProgramDeadline(int64_t deadlineMs) noexcept { LivePrograms().DeadlineMs = deadlineMs; }

int64_t ProgramDeadline() noexcept { return LivePrograms().DeadlineMs; }

int RunProgram(const TProgramRun& run) {
    if (run.Arguments.empty() || run.Arguments[0].empty()) return -1;
    const int64_t start = MonotonicMs();
    // A TimeoutMs of 0 or below makes the deadline equal to start: one poll, then a kill.
    int64_t deadline = start + (run.TimeoutMs > 0 ? run.TimeoutMs : 0);
    if (const int64_t request = LivePrograms().DeadlineMs; request > 0) {
        // The request's time is up: the program would be killed at once.
        if (request <= start) return -2;
        // For example, start 1000 and TimeoutMs 100000 give 101000; a request deadline of 5000
        // lowers it to 5000.
        deadline = std::min(deadline, request);
    }
    std::vector<char*> argv;
    // posix_spawn takes non-const pointers; the strings stay in run for the whole call.
    for (const std::string& argument : run.Arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a program that reads it gets end of file at once instead of
    // waiting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (run.OutputFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.OutputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!run.WorkFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, run.WorkFolder.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that a kill reaches what it starts itself.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's group id its own pid, which is why kill(-pid) reaches the group.
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = 0;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // Both attribute objects are destroyed before rc is checked, so a failed start frees them too.
    if (rc != 0) return -1;

    Track(pid, true);
    int status = 0;
    const bool ended = WaitUntil(pid, deadline, status);
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        // A blocking wait, retried on EINTR, reaps the killed program so it does not stay behind
        // as a zombie.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Track(pid, false);
    // A program killed here, or one that died by a signal, answers -2.
    if (ended && WIFEXITED(status)) return WEXITSTATUS(status);
    return -2;
}

void KillLivePrograms() noexcept {
    TLivePrograms& programs = LivePrograms();
    // When the lock is held elsewhere, it returns without killing anything rather than waiting on
    // the lock.
    if (!programs.Lock.try_lock()) return;
    for (pid_t pid : programs.Ids) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
    }
    programs.Lock.unlock();
}

}  // namespace tolma::gateway
