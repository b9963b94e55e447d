/*
 * Keeps the process id in an atomic, filled on the first call and reset to 0 in a forked child by
 * an atfork handler.
 */
#include "engine/foundation/process_id.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace tolma {
namespace {

std::atomic<pid_t> gOwnPid{0};  // 0: not asked yet in this process

void ForgetInChild() noexcept { gOwnPid.store(0, std::memory_order_relaxed); }

// Registered during static initialization of this unit.
[[maybe_unused]] const int gAtForkRegistered = ::pthread_atfork(nullptr, nullptr, &ForgetInChild);

}  // namespace

pid_t OwnProcessId() noexcept {
    pid_t pid = gOwnPid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = ::getpid();
        gOwnPid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

}  // namespace tolma
