// Status codes of the library: one namespace for every unit. Zero or a
// positive number is success; the exported functions answer these codes.
#pragma once
#include <cstdint>

namespace tolma {

enum Status : int32_t {
    kOk = 0,
    kFail = -1,
    kBadSlot = -102,
    kMfnOutOfRange = -140,
    kRecordDamaged = -141,
    kBadField = -200,
    kNoOlderVersion = -201,
    kTermNotFound = -202,      // term not found (cursor on the next one) or no posting
    kEndOfDictionary = -203,
    kBeginOfDictionary = -204,
    kLocked = -300,            // the database lock (DbLock) set, or the writer lock not had
    kNoWriteContext = -301,
    kNoMasterFile = -400,
    kInvertedFileError = -401,
    kWriteFailed = -402,
    kActualizeStopped = -403,
    kRecordLockedByOther = -602,
    kRecordDeleted = -603,
    kRecordAbsent = -605,
    kVersionConflict = -608,
};

}  // namespace tolma
