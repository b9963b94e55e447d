// Test support (header-only): a writer killed inside its writes in place.
// KillAtFirstWrite makes this process's first write to a file whose path ends
// with one of the endings kill it (SIGKILL), every other write going through
// as usual; StopAtWrite makes it end (_exit(0)) at its n-th write, as a
// process stopped for good there; ExitCode tells how a child ended (128 + the
// signal that ended it).
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/foundation/file_ops.h"
#include "engine/journal/file_mapping.h"

namespace killing_writes {

inline std::vector<std::string> gKillAt;

inline ssize_t KillingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    const tolma::TFileIdentity* id = tolma::IdentityOf(fd);
    for (const std::string& ending : gKillAt)
        if (id != nullptr && id->Path.ends_with(ending)) ::raise(SIGKILL);
    return ::pwrite(fd, buffer, count, offset);
}

// In a forked writer: its writes from now on.
inline void KillAtFirstWrite(const std::vector<std::string>& endings) {
    static tolma::TFileOps killing = tolma::SystemFileOps();
    killing.PWrite = KillingPWrite;
    gKillAt = endings;
    tolma::SetFileOps(&killing);
}

inline int64_t gStopAt = 0;
inline bool gStopAfter = false;
inline int64_t gWrites = 0;

inline ssize_t StoppingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (++gWrites == gStopAt && !gStopAfter) ::_exit(0);
    const ssize_t done = tolma::SystemFileOps().PWrite(fd, buffer, count, offset);
    if (gWrites == gStopAt) ::_exit(0);
    return done;
}

// In a forked writer: it ends at its n-th positioned write from now on,
// before making it or, with after, once it is made.
inline void StopAtWrite(int64_t n, bool after = false) {
    static tolma::TFileOps stopping = tolma::SystemFileOps();
    stopping.PWrite = StoppingPWrite;
    gWrites = 0;
    gStopAt = n;
    gStopAfter = after;
    tolma::SetFileOps(&stopping);
}

inline int ExitCode(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace killing_writes
