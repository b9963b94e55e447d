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
    void CurrentPosting(TDbSpace& space, int32_t fields[4]) override {
        // One context selection for the four fields: the hot path of every search.
        const TTermContext* ctx = SelectTermContext(space);
        if (ctx == nullptr || ctx->PostingIndex <= 0) {
            for (int32_t k = 0; k < 4; ++k) fields[k] = kInvertedFileError;
            return;
        }
        fields[0] = static_cast<int32_t>(ctx->Current.Mfn);
        fields[1] = static_cast<int32_t>(ctx->Current.Tag);
        fields[2] = static_cast<int32_t>(ctx->Current.Occurrence);
        fields[3] = static_cast<int32_t>(ctx->Current.Position);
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
