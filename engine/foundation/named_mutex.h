// Named system mutexes: a lock file in one lock folder held with flock, shared
// by every process of the host; re-entrant per thread (counted); a timed wait
// polls until its deadline, an unlimited one blocks in the kernel; the kernel
// releases the lock when its process dies, and a thread that ends releases the
// mutexes it still holds (as its process would by dying). After every take (a
// re-entrant one too) the locked file is compared with the file now at the path (inode): a
// lock file removed or replaced, while nobody held it or while this thread held
// it, is noticed there, and the hold moves to the file now at the path, so a
// newcomer that locked the new file is waited for.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/status.h"

namespace tolma {

// The lock folder (default "/run/lock/tolma"); created on first use with mode
// 0770 (and its missing parents). Set it before mutexes are taken.
void SetLockFolder(std::string_view folder);
std::string LockFolder();
// Changes with every SetLockFolder.
uint64_t LockFolderGeneration() noexcept;
// The path of a file in the lock folder (the folder is created when missing);
// empty when the name or the folder is unusable.
std::string LockFilePath(std::string_view fileName);

// The lock file's name for a mutex name: the name with every "/" and "\" removed.
std::string MutexFileName(std::string_view name);

// Takes the mutex without waiting. True when this thread now holds it (a
// thread that holds it already just counts one more hold). False when another
// thread or process holds it, or the lock file cannot be created (the name is
// empty, ".", "..", holds a NUL, or the folder is not writable).
bool TryLockNamedMutex(std::string_view name);

// Wait argument of LockNamedMutex: wait as long as it takes.
inline constexpr int32_t kWaitForever = -1;

// Takes the mutex, waiting at most waitMs milliseconds (polling every few
// milliseconds); waitMs == 0 tries once; kWaitForever (any negative value)
// waits without a limit (blocked in the kernel, so the lock passes on at once).
// Answers kOk (0), or kLocked (-300) on time-out or when the mutex cannot be
// created. A thread that holds the mutex takes it again at once, unless its
// lock file was replaced meanwhile: it then takes the new file as well (with
// the same wait; kLocked, and the holds unchanged, when another holder has it).
int32_t LockNamedMutex(std::string_view name, int32_t waitMs);

// Gives up one hold of this thread; the last one releases the lock (the thread
// keeps its lock file open for the next hold, so a hot writer pays four system
// calls per hold: lock, the two checks that the file is still the one at its
// path, unlock; a re-entrant take pays the two checks). A mutex that this thread does not hold is ignored.
void UnlockNamedMutex(std::string_view name);

// Holds taken by this thread on the mutex (0 when not held).
int32_t NamedMutexHolds(std::string_view name);

// Holds a named mutex for a scope. A forked child process holds none of its
// parent's mutexes (its own unlock of them is ignored).
class TNamedMutexGuard {
public:
    // Takes the mutex with LockNamedMutex(name, waitMs); check Locked().
    TNamedMutexGuard(std::string_view name, int32_t waitMs);
    ~TNamedMutexGuard();
    TNamedMutexGuard(const TNamedMutexGuard&) = delete;
    TNamedMutexGuard& operator=(const TNamedMutexGuard&) = delete;

    bool Locked() const noexcept { return Locked_; }
    // LockNamedMutex's answer: kOk or kLocked.
    int32_t Result() const noexcept { return Locked_ ? kOk : kLocked; }
    // Gives the mutex up before the end of the scope.
    void Unlock();

private:
    std::string Name_;
    bool Locked_ = false;
};

}  // namespace tolma
