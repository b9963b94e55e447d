/*
 * Starts an outside program from a command line without a shell. SplitCommandLine cuts the text
 * into arguments, and RunExternalProgram turns them into an argv for posix_spawnp.
 * PrepareDescriptors supplies file actions that put descriptors 0 to 2 on /dev/null and close
 * every descriptor from 3 up in the child. Reap waits for the child, either at once or on a
 * detached thread, so no zombie is left.
 */
#include "engine/format/unifor/program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

// Passed to posix_spawnp so that the child gets this process's environment.
extern char** environ;

namespace tolma {
namespace {

// Waits for the child and ignores its status; retried after a signal.
void Reap(pid_t pid) noexcept {
    int status = 0;
    // An interrupted wait is retried; any other error ends the loop.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Standard descriptors on /dev/null, every other one closed in the child.
bool PrepareDescriptors(posix_spawn_file_actions_t& actions) {
    for (int fd = 0; fd <= 2; ++fd) {
        if (posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0) != 0) {
            return false;
        }
    }
    return posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
    std::vector<std::string> arguments;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string argument;
        bool quoted = false;
        for (; i < n; ++i) {
            const char c = line[i];
            if (c == '"') {
                // Outside quotes, "" opens and closes at once, which is how a lone "" makes an
                // empty argument. Inside quotes, "" yields one quote: "say ""hi""" gives the
                // single argument say "hi".
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    argument += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else {
                argument += c;
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

int64_t RunExternalProgram(std::string_view commandLine, bool wait) {
    std::vector<std::string> arguments = SplitCommandLine(commandLine);
    // An empty first argument, as from "" alone, names no program.
    if (arguments.empty() || arguments[0].empty()) return -1;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // argv points into the strings of arguments, which must stay alive until the spawn returns.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return -1;
    pid_t pid = -1;
    int rc = -1;
    if (PrepareDescriptors(actions)) rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    if (wait) {
        Reap(pid);
    } else {
        try {
            std::thread([pid] { Reap(pid); }).detach();
        } catch (...) {
            Reap(pid);  // no thread to spare: wait here rather than leave a zombie
        }
    }
    return pid;
}

}  // namespace tolma
