// Terms, postings and records for the library's build of the search units,
// through the storage units' own calls.
#include "engine/search/library_term_source.h"

#include "engine/storage/dictionary_search.h"
#include "engine/storage/master_file.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/record_slot.h"
#include "engine/storage/term_context.h"

namespace tolma {

namespace {

class TLibraryTermSource final : public TTermSource {
public:
    int32_t Find(TDbSpace& space, char* buffer) override { return FindTerm(space, buffer, true); }
    int32_t NextTerm(TDbSpace& space, char* buffer) override { return tolma::NextTerm(space, buffer); }
    int32_t PostingCount(TDbSpace& space) override { return PostingTotal(space); }
    int32_t NextPosting(TDbSpace& space) override { return tolma::NextPosting(space); }
    int32_t PostingField(TDbSpace& space, int32_t field) override { return tolma::PostingField(space, field); }
    int32_t NextPostings(TDbSpace& space, TPostingTuple* out, int32_t max) override {
        // The fields are read from the cursor directly: the hot path of every search.
        int32_t n = 0;
        while (n < max && tolma::NextPosting(space) == 0) {
            const TTermContext* ctx = SelectTermContext(space);
            if (ctx == nullptr) break;
            const TPosting& p = ctx->Current;
            out[n++] = TPostingTuple{static_cast<int32_t>(p.Mfn), static_cast<int32_t>(p.Tag),
                                     static_cast<int32_t>(p.Occurrence), static_cast<int32_t>(p.Position)};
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
