#pragma once

#include <sys/types.h>

namespace tolma {

// The calling process's id, asked of the kernel once per process: kept after
// the first call and forgotten in a child made by fork (pthread_atfork), which
// asks again. A commit names its writer by it and checks that a database
// opened before a fork is not used by the child as its own.
pid_t OwnProcessId() noexcept;

}  // namespace tolma
