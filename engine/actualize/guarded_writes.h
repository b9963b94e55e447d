// The guarded write calls: one write of a database (record write and its
// actualization, record lock and unlock, database lock, unlock and emptying,
// batch posting file, or a host program's own check and change) run while
// this thread holds the database's writer lock,
// awaited for a clamped number of seconds. The lock is named by the master
// file's identity and held on the database's lock file NAME.lck beside its
// journal (writer_lock.h), so the writers of every process exclude each other
// whatever lock folder each has.
#pragma once
#include <cstdint>

#include "include/tolma64.h"

namespace tolma {

inline constexpr int32_t kMinGuardSeconds = 1;
inline constexpr int32_t kMaxGuardSeconds = 300;

// The wait of a guarded call: below 1 second 1, from 300 on 300.
int32_t ClampGuardSeconds(int32_t seconds) noexcept;

// Each answers -300 when the lock is not had within the clamped wait (nothing
// runs then), else the operation's result (see include/tolma64.h).
int32_t GuardedEmptyDatabase(TDbSpace& space, int32_t seconds);
int32_t GuardedLockDatabase(TDbSpace& space, int32_t seconds);
int32_t GuardedUnlockDatabase(TDbSpace& space, int32_t seconds);
int32_t GuardedRecordUpdate(TDbSpace& space, int32_t slot, bool keepLock, uint8_t actualize, int32_t seconds,
                            int32_t* writeResult, int32_t* actualizeResult);
int32_t GuardedActualize(TDbSpace& space, int32_t slot, int32_t mfn, int32_t seconds);
int32_t GuardedActualizeList(TDbSpace& space, int32_t slot, const TIntList& mfns, int32_t seconds);
int32_t GuardedPostingFile(TDbSpace& space, int32_t seconds, const char* fileName, bool remove);
int32_t GuardedRecordLock(TDbSpace& space, int32_t slot, int32_t mfn, int32_t seconds);
int32_t GuardedRecordUnlock(TDbSpace& space, int32_t mfn, int32_t seconds);
// change(argument) within one hold: the calls it makes on the database take
// the lock again without waiting. Its answer; -402 when it answered 0 and the
// commit at the release failed with nothing of it made.
int32_t GuardedChange(TDbSpace& space, int32_t seconds, int32_t (*change)(void*), void* argument);

}  // namespace tolma
