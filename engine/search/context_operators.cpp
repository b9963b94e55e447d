// Context operators: posting tuples of the candidate records and the
// per-record check by tags, occurrences and positions.
#include "engine/search/context_operators.h"

#include "engine/search/result_sets.h"
#include "engine/search/term_evaluator.h"
#include "engine/search/term_state.h"

namespace tolma {

namespace {

// Posting acceptance of the context evaluator.
class TTupleCollector final : public TPostingSink {
public:
    TTupleCollector(const TParsedTerm& term, const TBitList& candidates, const TBitList* tags,
                    const TBitList* occurrences, TIntList& tuples)
        : Term_(term), Candidates_(candidates), Tags_(tags), Occurrences_(occurrences), Tuples_(tuples) {}

    bool Take(const TPostingTuple& p) override {
        // Postings of a key ascend by MFN: none past the candidates can be taken.
        if (p.Mfn > Candidates_.Count) return false;
        if (!Term_.QualifierTags.empty() && !HasTag(p.Tag)) return true;
        if (!Candidates_.GetBit(p.Mfn - 1)) return true;
        if (Tags_ != nullptr && !Tags_->GetBit(p.Tag - 1)) return true;
        if (Occurrences_ != nullptr && !Occurrences_->GetBit(p.Occ - 1)) return true;
        AddPostingTuple(Tuples_, p);
        return true;
    }

private:
    bool HasTag(int32_t tag) const {
        for (int32_t t : Term_.QualifierTags) {
            if (t == tag) return true;
        }
        return false;
    }

    const TParsedTerm& Term_;
    const TBitList& Candidates_;
    const TBitList* Tags_;
    const TBitList* Occurrences_;
    TIntList& Tuples_;
};

// Compares the first n fields of a tuple group with the prefix.
int ComparePrefix(const int32_t* group, const int32_t* prefix, int n) noexcept {
    for (int k = 0; k < n; ++k) {
        if (group[k] != prefix[k]) return group[k] < prefix[k] ? -1 : 1;
    }
    return 0;
}

void SetBitIfValid(TBitList& bits, int64_t bit) {
    if (bit >= 0 && bit <= INT32_MAX) bits.SetBit(static_cast<int32_t>(bit), true);
}

// Intersects the marks of every term's tuples under the prefix (m, t, o) into
// common; false as soon as it is empty.
bool Intersect(const std::vector<TIntList*>& tuples, TBitList& common, TBitList& work, int32_t m, int32_t t,
               int32_t o, int32_t code) {
    const int32_t n = static_cast<int32_t>(tuples.size());
    const bool positions = o >= 1;
    int32_t limit = -1;
    for (int32_t j = 0; j < n; ++j) {
        ResetBits(work);
        const int32_t k = positions && code == kNear ? n : j;
        MarkPostingBits(*tuples[static_cast<size_t>(j)], work, limit, m, t, o, k, code);
        if (j == 0) AssignBits(common, work);
        else BitsAnd(common, work);
        if (BitsEmpty(common)) return false;
        LowerBound(limit, work.Count + (positions ? n : 0));
    }
    return true;
}

std::vector<int32_t> SetValues(const TBitList& bits) {
    std::vector<int32_t> values;
    for (int32_t i = 0; i < bits.Count; ++i) {
        if (bits.GetBit(i)) values.push_back(i + 1);
    }
    return values;
}

}  // namespace

int32_t EvaluateContextTerm(const TSearchBuild& build, TDbSpace& space, std::string_view term,
                            const TBitList& candidates, const TBitList* tags, const TBitList* occurrences,
                            TIntList& tuples) {
    TParsedTerm parsed = ParseSearchTerm(term, false, SearchState().MorphologyInstalled());
    TTupleCollector collector(parsed, candidates, tags, occurrences, tuples);
    if (parsed.WordForms) {
        std::vector<std::string> forms;
        if (LookupWordForms(build, parsed.Key, true, forms)) {
            ScanWordForms(build, space, forms, collector);
            return 0;
        }
        parsed.WordForms = false;
        ApplyStemRule(build, parsed, build.MinContextStemmedLength);
    }
    ScanKeys(build, space, parsed, collector);
    return 0;
}

int32_t MarkPostingBits(const TIntList& tuples, TBitList& bits, int32_t limit, int32_t mfn, int32_t tag,
                        int32_t occurrence, int32_t k, int32_t code) {
    if (limit == 0) return 0;
    const int32_t prefix[3] = {mfn, tag, occurrence};
    const int n = mfn == 0 ? 0 : (tag == 0 ? 1 : (occurrence < 1 ? 2 : 3));
    const int32_t groups = tuples.Count / 4;
    const int32_t* items = tuples.Items;
    // The first group with the prefix (groups ascend).
    int32_t lo = 0;
    int32_t hi = groups;
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (ComparePrefix(items + 4 * mid, prefix, n) < 0) lo = mid + 1;
        else hi = mid;
    }
    for (int32_t i = lo; i < groups; ++i) {
        const int32_t* group = items + 4 * i;
        if (ComparePrefix(group, prefix, n) != 0) break;
        const int32_t value = group[n];
        if (limit != -1 && value > limit) break;
        if (n < 3) {
            SetBitIfValid(bits, int64_t{value} - 1);
        } else if (code == kNear) {
            for (int32_t d = 1; d <= k; ++d) SetBitIfValid(bits, int64_t{value} - d);
        } else {
            SetBitIfValid(bits, int64_t{value} - 1 - k);
        }
    }
    return 0;
}

bool RecordPassesContext(const std::vector<TIntList*>& tuples, int32_t mfn, int32_t code, TContextWork& work) {
    if (!Intersect(tuples, work.Tags, work.Work, mfn, 0, 0, code)) return false;
    if (code == kSameField) return true;
    for (int32_t t : SetValues(work.Tags)) {
        if (!Intersect(tuples, work.Occurrences, work.Work, mfn, t, 0, code)) continue;
        if (code == kSameOccurrence) return true;
        for (int32_t o : SetValues(work.Occurrences)) {
            if (Intersect(tuples, work.Positions, work.Work, mfn, t, o, code)) return true;
        }
    }
    return false;
}

}  // namespace tolma
