// Terms, postings and records for the library's build of the search units,
// through the storage units' own calls.
#include "engine/search/library_term_source.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/status.h"
#include "engine/foundation/text_list.h"
#include "engine/search/term_state.h"
#include "engine/format/format_loader.h"
#include "engine/format/format_run.h"
#include "engine/storage/committed_state.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/master_file.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/record_slot.h"
#include "engine/storage/term_context.h"

namespace tolma {

namespace {

// True when the cursor of a partitioned dictionary ended in a part that holds
// no following term while later parts may: a lookup past its part's last term
// (-203), or a lookup or step into an empty part (-202, buffer emptied).
bool StoppedInsideParts(const TDbSpace& space, int32_t status, const char* buffer, bool lookup) noexcept {
    if (space.Partitioned == 0 || space.BoundaryTerms == nullptr) return false;
    if (space.CurrentPart < 1 || space.CurrentPart >= kPartCount) return false;
    return (status == kTermNotFound && buffer[0] == '\0') || (lookup && status == kEndOfDictionary);
}

// Goes on to the first term of the following parts: every term of the part
// after part k sorts after boundary k, so a search for that boundary in it
// lands on its first term (-202). An empty part is passed over.
int32_t ContinueInNextParts(TDbSpace& space, char* buffer, int32_t status, bool lookup) {
    while (StoppedInsideParts(space, status, buffer, lookup) && space.CurrentPart <= space.BoundaryTerms->Count) {
        const char* boundary = space.BoundaryTerms->Get(space.CurrentPart - 1);
        const size_t n = std::min(std::strlen(boundary != nullptr ? boundary : ""), kTermBufferSize - 1);
        std::memcpy(buffer, boundary != nullptr ? boundary : "", n);
        buffer[n] = '\0';
        ++space.CurrentPart;
        status = SearchTerm(space, buffer, true);
    }
    return status;
}

class TLibraryTermSource final : public TTermSource {
public:
    // Truncation and range scans run on from a lookup or a step to the next
    // term; in a partitioned dictionary neither may stop before its last part.
    int32_t Find(TDbSpace& space, char* buffer) override {
        const int32_t status = FindTerm(space, buffer, true);
        if (!StoppedInsideParts(space, status, buffer, true)) return status;
        return ContinueInNextParts(space, buffer, status, true);
    }
    int32_t NextTerm(TDbSpace& space, char* buffer) override {
        int32_t status = tolma::NextTerm(space, buffer);
        if (!StoppedInsideParts(space, status, buffer, false)) return status;
        status = ContinueInNextParts(space, buffer, status, false);
        return status == kTermNotFound && buffer[0] != '\0' ? kOk : status;
    }
    int32_t PostingCount(TDbSpace& space) override { return PostingTotal(space); }
    int32_t NextPosting(TDbSpace& space) override { return tolma::NextPosting(space); }
    int32_t PostingField(TDbSpace& space, int32_t field) override { return tolma::PostingField(space, field); }
    int32_t NextPostings(TDbSpace& space, TPostingTuple* out, int32_t max) override {
        // Whole runs of a block at a time: the hot path of every search.
        constexpr int32_t kRun = 256;
        TPosting run[kRun];
        int32_t n = 0;
        while (n < max) {
            const int32_t wanted = std::min(kRun, max - n);
            const int32_t got = NextPostingRun(space, run, wanted);
            for (int32_t i = 0; i < got; ++i) {
                const TPosting& p = run[i];
                out[n++] = TPostingTuple{static_cast<int32_t>(p.Mfn), static_cast<int32_t>(p.Tag),
                                         static_cast<int32_t>(p.Occurrence), static_cast<int32_t>(p.Position)};
            }
            if (got < wanted) break;
        }
        return n;
    }
    int32_t MaxMfn(TDbSpace& space) override { return NextMfnOfDatabase(space); }
    int32_t ReadRecord(TDbSpace& space, int32_t slot, int32_t mfn) override {
        return ReadRecordIntoSlot(space, slot, mfn);
    }
    int32_t FieldIndex(TDbSpace& space, int32_t slot, int32_t tag, int32_t occurrence) override {
        return SlotFieldIndex(space, slot, tag, occurrence);
    }
    const char* FieldText(TDbSpace& space, int32_t slot, int32_t index) override {
        return SlotField(space, slot, index, nullptr);
    }
    int32_t LoadFormat(TDbSpace& space, const char* text) override { return LoadFormatText(space, text); }
    int32_t FormatRecord(TDbSpace& space, int32_t slot, int32_t refBase, int32_t mode,
                         const char* callerName) override {
        return RunFormat(&space, slot, refBase, mode, callerName);
    }
    int32_t AtOneCommit(TDbSpace& space, int32_t (*evaluate)(void*, int32_t), void* argument) override {
        return RunAtOneCommit(space, evaluate, argument);
    }
};

}  // namespace

TTermSource& LibraryTermSource() {
    static TLibraryTermSource source;
    return source;
}

const TSearchBuild& LibrarySearchBuild() {
    static const TSearchBuild build{&LibraryTermSource(), kEngineStemThresholds, 5, true, 5, true};
    return build;
}

}  // namespace tolma
