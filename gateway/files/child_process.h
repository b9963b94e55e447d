// Outside programs started by the gateway: posix_spawn with an argument
// vector (never a shell), a working folder, standard streams on /dev/null
// (or standard output into a file) and a time limit after which the program
// is killed.
#pragma once
#include <string>
#include <vector>

namespace tolma::gateway {

struct TProgramRun {
    std::vector<std::string> Arguments;  // program first; looked up on PATH when it has no "/"
    std::string WorkFolder;              // empty: the gateway's current folder
    std::string OutputFile;              // empty: standard output goes to /dev/null
    int TimeoutMs = 100000;
};

// Runs the program and waits for it at most TimeoutMs; a program still
// running then is killed (SIGKILL) and reaped. Answers its exit status (0..255),
// -1 when it could not be started, -2 when it was killed or died by a signal.
int RunProgram(const TProgramRun& run);

// Kills (SIGKILL, whole process group) the programs that RunProgram is
// waiting for; called by the CGI entry before it ends the process on a
// time-out, so that no program outlives the request.
void KillLivePrograms() noexcept;

}  // namespace tolma::gateway
