// Exported calls of the record slots and the field API: thin guarded wrappers
// over the slot unit. An error inside an operation answers -400 (NULL for
// Tolmafield); a NULL context counts as one without a master file.
#include "engine/foundation/guard.h"
#include "engine/foundation/status.h"
#include "engine/storage/record_slot.h"
#include "include/tolma64.h"

using tolma::GuardedCall;
using tolma::kNoMasterFile;

extern "C" TOLMA_API int32_t Tolmanewrec(TDbSpace* space, int32_t slot) {
    if (space == nullptr) return kNoMasterFile;
    // The answer for a NULL context and the answer when an operation fails inside are the same
    // code, so a caller cannot tell them apart.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotNewRecord(*space, slot); });
}

extern "C" TOLMA_API int32_t Tolmamfn(TDbSpace* space, int32_t slot) {
    if (space == nullptr) return kNoMasterFile;
    // Reports the mfn held by the given record slot.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotMfn(*space, slot); });
}

extern "C" TOLMA_API int32_t Tolmachangemfn(TDbSpace* space, int32_t slot, int32_t mfn) {
    if (space == nullptr) return kNoMasterFile;
    // Sets the slot's mfn to the given value, and the new number is passed on unchecked.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotChangeMfn(*space, slot, mfn); });
}

extern "C" TOLMA_API int32_t Tolmanfields(TDbSpace* space, int32_t slot) {
    if (space == nullptr) return kNoMasterFile;
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotFieldCount(*space, slot); });
}

// index selects a field by its position in the slot, the same kind of index that Tolmafieldn
// answers.
extern "C" TOLMA_API int32_t Tolmafldtag(TDbSpace* space, int32_t slot, int32_t index) {
    if (space == nullptr) return kNoMasterFile;
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotFieldTag(*space, slot, index); });
}

// Counts the fields of the slot that carry the given tag.
extern "C" TOLMA_API int32_t Tolmanocc(TDbSpace* space, int32_t slot, int32_t tag) {
    if (space == nullptr) return kNoMasterFile;
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotOccurrences(*space, slot, tag); });
}

// Turns a tag and its occurrence into a field index, which Tolmafield and Tolmafldrep then use.
extern "C" TOLMA_API int32_t Tolmafieldn(TDbSpace* space, int32_t slot, int32_t tag, int32_t occurrence) {
    if (space == nullptr) return kNoMasterFile;
    return GuardedCall<int32_t>(kNoMasterFile,
                                [&] { return tolma::SlotFieldIndex(*space, slot, tag, occurrence); });
}

extern "C" TOLMA_API const char* Tolmafield(TDbSpace* space, int32_t slot, int32_t index, const char* subfields) {
    if (space == nullptr) return nullptr;
    // NULL stands both for a NULL context and for a failure inside, and subfields is handed on as
    // it is.
    return GuardedCall<const char*>(nullptr, [&] { return tolma::SlotField(*space, slot, index, subfields); });
}

extern "C" TOLMA_API int32_t Tolmafldadd(TDbSpace* space, int32_t slot, int32_t tag, int32_t position,
                                         const char* text) {
    if (space == nullptr) return kNoMasterFile;
    // position is handed to SlotAddField unchecked, and any check of its range is left to that
    // function.
    return GuardedCall<int32_t>(kNoMasterFile,
                                [&] { return tolma::SlotAddField(*space, slot, tag, position, text); });
}

extern "C" TOLMA_API int32_t Tolmafldrep(TDbSpace* space, int32_t slot, int32_t index, const char* text) {
    if (space == nullptr) return kNoMasterFile;
    // Replaces the field at index, the same kind of index as in Tolmafield.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotReplaceField(*space, slot, index, text); });
}

extern "C" TOLMA_API int32_t Tolmafldempty(TDbSpace* space, int32_t slot) {
    if (space == nullptr) return kNoMasterFile;
    // Removes every field of the slot at once.
    return GuardedCall<int32_t>(kNoMasterFile, [&] { return tolma::SlotEmptyFields(*space, slot); });
}
