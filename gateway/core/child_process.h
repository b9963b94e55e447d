// Outside programs started by the gateway: posix_spawn with an argument
// vector (never a shell), a working folder, standard streams on /dev/null
// (or standard output into a file) and a time limit after which the program
// is killed, at the latest when the request's time runs out.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tolma::gateway {

struct TProgramRun {
    std::vector<std::string> Arguments;  // program first; looked up on PATH when it has no "/"
    std::string WorkFolder;              // empty: the gateway's current folder
    std::string OutputFile;              // empty: standard output goes to /dev/null
    int TimeoutMs = 100000;
};

// Runs the program and waits for it at most TimeoutMs, and never past the
// request's deadline (SetProgramDeadline); a program still running then is
// killed (SIGKILL) and reaped. Answers its exit status (0..255), -1 when it
// could not be started, -2 when it was killed or died by a signal, or was
// not started because the deadline had passed.
int RunProgram(const TProgramRun& run);

// The monotonic clock in milliseconds: the clock of the deadline.
int64_t MonotonicMs() noexcept;

// Sets the request's deadline (MonotonicMs; 0: none) for every program
// that RunProgram starts from then on, whatever its own time limit: the CGI
// entry sets it when the worker starts, a little before the request's time
// limit, so that the request answers its own refusal, not the time-out page.
void SetProgramDeadline(int64_t deadlineMs) noexcept;
// The deadline set (0: none).
int64_t ProgramDeadline() noexcept;

// Kills (SIGKILL, whole process group) the programs that RunProgram is
// waiting for; called by the CGI entry before it ends the process on a
// time-out, so that no program outlives the request.
void KillLivePrograms() noexcept;

}  // namespace tolma::gateway
