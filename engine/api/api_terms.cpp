// Exported calls of the inverted file: opening and closing, dictionary lookup
// and browsing, posting reading and term insertion. Each is a guarded wrapper
// over the storage units.
#include <string>

#include "engine/actualize/update_context.h"
#include "engine/foundation/guard.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "engine/storage/writer_lock.h"
#include "include/tolma64.h"

using tolma::GuardedCall;
using tolma::GuardedVoid;
using tolma::kFail;
using tolma::kInvertedFileError;
using tolma::kWriteFailed;

namespace {

tolma::TPosting ToPosting(const TTolmaPosting& p) noexcept { return {p.Mfn, p.Tag, p.Occ, p.Pos}; }

// The database's writer lock that an insertion holds: named after the master
// file, or after the inverted file when the context has no master file (the
// same name for a database whose two paths share their file name).
std::string InsertionMutexName(const TDbSpace& space) {
    if (space.MasterFile != nullptr || space.InvPath == nullptr) return tolma::DatabaseMutexName(space);
    return tolma::DatabaseMutexName(std::string_view(space.InvPath));
}

}  // namespace

extern "C" TOLMA_API int32_t Tolmainitterm(TDbSpace* space, const char* path) {
    if (space == nullptr) return kInvertedFileError;
    return GuardedCall<int32_t>(kInvertedFileError,
                                [&] { return tolma::OpenInvertedFile(*space, path, tolma::kInvModeRead); });
}

extern "C" TOLMA_API void Tolmacloseterm(TDbSpace* space) {
    if (space == nullptr) return;
    GuardedVoid([&] { tolma::CloseInvertedFile(*space); });
}

extern "C" TOLMA_API int32_t Tolmafind(TDbSpace* space, char* key) {
    if (space == nullptr || key == nullptr) return kInvertedFileError;
    return GuardedCall<int32_t>(kInvertedFileError, [&] { return tolma::FindTerm(*space, key, true); });
}

extern "C" TOLMA_API int32_t Tolmanxtterm(TDbSpace* space, char* buffer) {
    if (space == nullptr || buffer == nullptr) return kInvertedFileError;
    return GuardedCall<int32_t>(kInvertedFileError, [&] { return tolma::NextTerm(*space, buffer); });
}

extern "C" TOLMA_API int32_t Tolmaprevterm(TDbSpace* space, char* buffer) {
    if (space == nullptr || buffer == nullptr) return kInvertedFileError;
    return GuardedCall<int32_t>(kInvertedFileError, [&] { return tolma::PrevTerm(*space, buffer); });
}

extern "C" TOLMA_API int32_t Tolmainitpost(TDbSpace* space) {
    if (space == nullptr) return kInvertedFileError;
    return GuardedCall<int32_t>(kInvertedFileError, [&] { return tolma::InitPostings(*space); });
}

extern "C" TOLMA_API int32_t Tolmanxtpost(TDbSpace* space) {
    if (space == nullptr) return kInvertedFileError;
    return GuardedCall<int32_t>(kInvertedFileError, [&] { return tolma::NextPosting(*space); });
}

extern "C" TOLMA_API int32_t Tolmaposting(TDbSpace* space, int16_t field) {
    if (space == nullptr) return kInvertedFileError;
    return GuardedCall<int32_t>(kInvertedFileError, [&] { return tolma::PostingField(*space, field); });
}

extern "C" TOLMA_API int32_t Tolmanposts(TDbSpace* space) {
    if (space == nullptr) return kInvertedFileError;
    return GuardedCall<int32_t>(kInvertedFileError, [&] { return tolma::PostingTotal(*space); });
}

extern "C" TOLMA_API int32_t TolmaFindPosting(TDbSpace* space, const char* term, const TTolmaPosting* posting) {
    if (space == nullptr || posting == nullptr) return kInvertedFileError;
    return GuardedCall<int32_t>(kInvertedFileError,
                                [&] { return tolma::FindPosting(*space, term, ToPosting(*posting)); });
}

extern "C" TOLMA_API int32_t InsertTerm(TDbSpace* space, const char* term, const TTolmaPosting* posting) {
    if (space == nullptr) return kInvertedFileError;
    if (posting == nullptr) return kFail;
    return GuardedCall<int32_t>(kWriteFailed, [&] {
        // Writers of other processes (actualization, other hosts) change the
        // same files: the insertion runs under the database's writer lock.
        const std::string name = InsertionMutexName(*space);
        tolma::TWriterLock lock(name, tolma::kPlainCallWait, tolma::DatabaseJournalPath(*space));
        if (!lock.Locked()) return static_cast<int32_t>(kWriteFailed);
        // Not marked clean while it changes: a stopped insertion is repaired
        // by the next update session.
        tolma::DropCleanMarker(space->InvPath);
        const auto rc = static_cast<int32_t>(tolma::InsertTermPosting(*space, term, ToPosting(*posting)));
        if (!lock.Unlock() && rc == tolma::kOk) return static_cast<int32_t>(kWriteFailed);
        return rc;
    });
}
