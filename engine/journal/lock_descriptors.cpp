// The descriptors whose locks a forked child must not share (see
// lock_descriptors.h).
#include "engine/journal/lock_descriptors.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>

namespace tolma {
namespace {

// Noted descriptors, each as its number + 1 (0: a free slot, as the slots
// are before any constructor runs). Slots, not a list: a note and its
// removal are one compare-and-swap each, and a child's handler reads them
// without a lock another thread of the parent may have held at the fork.
constexpr int kSlots = 1024;
std::atomic<int> gSlots[kSlots];
// Slots at or beyond this were never used: scans stop there.
std::atomic<int> gUsed{0};

// "/proc/self/fd/N" into out (at least 32 bytes), without the allocation
// or locale of the library's formatting.
void FdPath(int fd, char* out) noexcept {
    static constexpr char kPrefix[] = "/proc/self/fd/";
    char* p = out;
    for (const char* q = kPrefix; *q != '\0'; ++q) *p++ = *q;
    char digits[12];
    int n = 0;
    unsigned value = static_cast<unsigned>(fd);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *p++ = digits[--n];
    *p = '\0';
}

void RenewOne(int fd) noexcept {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0) return;  // closed meanwhile: nothing shared
    const int fdFlags = ::fcntl(fd, F_GETFD);
    char path[32];
    FdPath(fd, path);
    int fresh = ::open(path, (status & O_ACCMODE) | O_CLOEXEC);
    if (fresh < 0) fresh = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fresh < 0) {
        // Not even the root folder: closing it still ends the sharing.
        ::close(fd);
        return;
    }
    if (fresh != fd) {
        ::dup3(fresh, fd, fdFlags >= 0 && (fdFlags & FD_CLOEXEC) == 0 ? 0 : O_CLOEXEC);
        ::close(fresh);
    }
}

void RenewInChild() noexcept { RenewLockDescriptorsInChild(); }

[[maybe_unused]] const int gAtForkRegistered = ::pthread_atfork(nullptr, nullptr, &RenewInChild);

}  // namespace

void NoteLockDescriptor(int fd) noexcept {
    if (fd < 0) return;
    for (int i = 0; i < kSlots; ++i) {
        int expected = 0;
        if (!gSlots[i].compare_exchange_strong(expected, fd + 1, std::memory_order_acq_rel)) continue;
        int used = gUsed.load(std::memory_order_relaxed);
        while (used <= i && !gUsed.compare_exchange_weak(used, i + 1, std::memory_order_acq_rel)) {
        }
        return;
    }
}

void ForgetLockDescriptor(int fd) noexcept {
    if (fd < 0) return;
    const int used = gUsed.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        int expected = fd + 1;
        if (gSlots[i].compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return;
    }
}

int NotedLockDescriptor(int fd) noexcept {
    NoteLockDescriptor(fd);
    return fd;
}

void CloseLockDescriptor(int fd) noexcept {
    if (fd < 0) return;
    ForgetLockDescriptor(fd);
    ::close(fd);
}

void RenewLockDescriptorsInChild() noexcept {
    const int used = gUsed.load(std::memory_order_acquire);
    for (int i = 0; i < used; ++i) {
        const int noted = gSlots[i].load(std::memory_order_acquire);
        if (noted > 0) RenewOne(noted - 1);
    }
}

}  // namespace tolma
