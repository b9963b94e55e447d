// Terms, postings and records for the gateway's build of the search units,
// through the exported calls of include/tolma64.h, and the parameters in which
// that build differs from the library's.
#include "engine/search/exported_term_source.h"

namespace tolma {

namespace {

// Each override forwards to one exported call, passing the context's address and its other
// arguments unchanged; the class holds no state of its own.
class TExportedTermSource final : public TTermSource {
public:
    int32_t Find(TDbSpace& space, char* buffer) override { return Tolmafind(&space, buffer); }
    int32_t NextTerm(TDbSpace& space, char* buffer) override { return Tolmanxtterm(&space, buffer); }
    int32_t PostingCount(TDbSpace& space) override { return Tolmanposts(&space); }
    int32_t NextPosting(TDbSpace& space) override { return Tolmanxtpost(&space); }
    int32_t PostingField(TDbSpace& space, int32_t field) override {
        // The field number is narrowed to 16 bits to match the exported call's parameter.
        return Tolmaposting(&space, static_cast<int16_t>(field));
    }
    int32_t MaxMfn(TDbSpace& space) override { return Tolmamaxmfn(&space); }
    int32_t ReadRecord(TDbSpace& space, int32_t slot, int32_t mfn) override { return TolmaRecord(&space, slot, mfn); }
    int32_t FieldIndex(TDbSpace& space, int32_t slot, int32_t tag, int32_t occurrence) override {
        return Tolmafieldn(&space, slot, tag, occurrence);
    }
    const char* FieldText(TDbSpace& space, int32_t slot, int32_t index) override {
        return Tolmafield(&space, slot, index, nullptr);
    }
    int32_t LoadFormat(TDbSpace& space, const char* text) override { return Tolma_InitPFT(&space, text); }
    int32_t FormatRecord(TDbSpace& space, int32_t slot, int32_t refBase, int32_t mode,
                         const char* callerName) override {
        // The exported call is given a fixed 32000 besides the arguments the interface passes on.
        return Tolma_Format(&space, slot, refBase, mode, 32000, callerName);
    }
    int32_t AtOneCommit(TDbSpace& space, int32_t (*evaluate)(void*, int32_t), void* argument) override {
        return TolmaAtOneCommit(&space, evaluate, argument);
    }
};

}  // namespace

TTermSource& ExportedTermSource() {
    // A function-local static, built on the first call; every later call gets the same instance.
    static TExportedTermSource source;
    return source;
}

const TSearchBuild& GatewaySearchBuild() {
    // Members are set in declaration order: the exported term source, the gateway's stem
    // thresholds, then 5, false, 4, false, false, where the library's build has 5, true, 5, true
    // and leaves its last member to its default.
    static const TSearchBuild build{&ExportedTermSource(), kGatewayStemThresholds, 5, false, 4, false, false};
    return build;
}

}  // namespace tolma
