// Named system mutexes shared by every process of the host; re-entrant per
// thread (counted); a timed wait polls until its deadline, an unlimited one
// blocks in the kernel; the kernel releases a lock when its process dies, a
// thread that ends releases the mutexes it still holds (as its process would
// by dying), and a forked child holds none of its parent's. A mutex is held
// either on a lock file of the lock folder (flock), or on a byte of a file of
// its own (an open-file-description write lock, which only a user who may
// write that file can take: a database's writer lock, database_lock.h). After a
// take the locked file is compared with the file now at its path: a file
// removed or replaced is noticed there and the hold moves to the file now at
// the path, so a newcomer that locked the new file is waited for.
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
// empty when the name or the folder is unusable. A folder that belongs to
// neither root nor this user, or that every user may write, is not used (one
// line on standard error says why, once per folder and process): its
// mutexes are then never had and no counter is kept, as without a folder.
std::string LockFilePath(std::string_view fileName);

// The lock file's name for a mutex name: the name with every "/" and "\" removed.
std::string MutexFileName(std::string_view name);

// Opens a file of the lock folder for reading and writing, making it when
// missing; when this user may not write it, for reading only (enough for a
// lock file, not for a counter: readOnlyToo false answers -1 then). A file
// made here takes the folder's group and the folder's permission bits (read
// and write only), whatever the umask, so that whoever may use the folder may
// use the file whoever made it first; a file of this user found narrower than
// that is widened. Nothing is opened through a link, nor a file that is not
// regular or has another hard link; a file opened to be changed (readOnlyToo
// false) is one made here or of this user, of the folder's owner, or of its
// group when the group may write the folder (OpenSideFile,
// engine/foundation/side_file.h, names a refused file on standard error).
// -1 when it cannot be opened or was refused.
int OpenLockFolderFile(const std::string& path, bool readOnlyToo);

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

// Opens the file that a mutex is held on (LockMutexOnFile), for reading and
// writing; -1 (errno set) when it cannot be.
using TLockFileOpener = int (*)(const std::string& path);

// Takes the mutex `name` on a file of its own instead of a lock file of the
// lock folder: a write lock of the thread's own open file description
// (F_OFD_SETLK) on one byte (byte, 0 by default) of the file at path, opened
// by open; so only a user who may write that file can take it, and every
// path to the file (links, a second mount) meets one lock. Waits, answers,
// holds, threads and forks as LockNamedMutex. The descriptor is kept for the
// next hold (of the same path and byte); an outermost take checks that the
// file now at path is still the one locked (the same device and inode: one
// removed, renamed away or replaced meanwhile is let go, and the file at path
// opened and locked), a re-entrant take only counts. A thread that waits
// holds a shared lock of byte + 2 while it waits, and an outermost take by a
// thread that let the lock go less than 50 ms ago, finding such a waiter,
// first pauses 10 ms (two polls), so that a writer taking the lock again and
// again never keeps a waiting one out. *refused (when given) tells that the
// file could not be opened: waiting does not help. With heldShared given, a
// take (polling, not one blocked in the kernel) that finds the byte of the
// file at the path held shared by another description (the mutex's holders
// take it only exclusively: one that opened the file to read it) answers
// kLocked at once with *heldShared set.
int32_t LockMutexOnFile(std::string_view name, std::string_view path, int32_t waitMs, TLockFileOpener open,
                        bool* refused = nullptr, int64_t byte = 0, bool* heldShared = nullptr);

// What ConfirmMutexOnFile found.
enum class TFileHoldCheck {
    kKept,     // the file locked is the one at its path (or the mutex is not held on a file here)
    kRetaken,  // it was not: the file now at the path is locked instead
    kLost,     // it was not, and the file now at the path could not be locked
};
// For this thread's hold of the mutex `name` on a file of its own (one stat):
// a file removed, renamed away or replaced since the outermost take excludes
// nobody who opens the path now, so the file at the path is opened by open
// and locked, waiting as that take did; the old file's lock is then let go
// (kRetaken). kLost, the hold left on the old file, when it cannot be had.
TFileHoldCheck ConfirmMutexOnFile(std::string_view name, TLockFileOpener open) noexcept;

// Gives up one hold of this thread; the last one releases the lock (the thread
// keeps its lock file open for the next hold, so a hot writer pays four system
// calls per hold of a lock-folder mutex: lock, the two checks that the file is
// still the one at its path, unlock; a re-entrant take pays the two checks;
// and three per hold of a mutex on a file: lock, the check, unlock). A mutex
// that this thread does not hold is ignored.
void UnlockNamedMutex(std::string_view name);

// Holds taken by this thread on the mutex (0 when not held).
int32_t NamedMutexHolds(std::string_view name);

// True when this thread holds any mutex (for the checks of debug builds).
bool HoldsAnyNamedMutex();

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
