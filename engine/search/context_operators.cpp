// Context operators: posting tuples of the candidate records and the
// per-record check by tags, occurrences and positions.
#include "engine/search/context_operators.h"

#include <algorithm>
#include <tuple>

#include "engine/search/result_sets.h"
#include "engine/search/term_evaluator.h"
#include "engine/search/term_state.h"

namespace tolma {

namespace {

// Posting acceptance of the context evaluator: the postings in the sets, in
// reading order (sorted once at the end: several keys' postings interleave,
// and putting each in its place at once would move the tuples after it).
class TTupleCollector final : public TPostingSink {
public:
    TTupleCollector(const TParsedTerm& term, const TBitList& candidates, const TBitList* tags,
                    const TBitList* occurrences, std::vector<TPostingTuple>& tuples)
        : Term_(term), Candidates_(candidates), Tags_(tags), Occurrences_(occurrences), Tuples_(tuples) {}

    bool Take(const TPostingTuple& p) override {
        // Postings of a key ascend by MFN: none past the candidates can be taken.
        if (p.Mfn > Candidates_.Count) return false;
        if (!Term_.QualifierTags.empty() && !HasTag(p.Tag)) return true;
        if (!Candidates_.GetBit(p.Mfn - 1)) return true;
        if (Tags_ != nullptr && !Tags_->GetBit(p.Tag - 1)) return true;
        if (Occurrences_ != nullptr && !Occurrences_->GetBit(p.Occ - 1)) return true;
        Tuples_.push_back(p);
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
    std::vector<TPostingTuple>& Tuples_;
};

bool TupleLess(const TPostingTuple& a, const TPostingTuple& b) {
    return std::tie(a.Mfn, a.Tag, a.Occ, a.Pos) < std::tie(b.Mfn, b.Tag, b.Occ, b.Pos);
}

bool TupleEqual(const TPostingTuple& a, const TPostingTuple& b) {
    return a.Mfn == b.Mfn && a.Tag == b.Tag && a.Occ == b.Occ && a.Pos == b.Pos;
}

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
// common; false as soon as it is empty. Adds the tuples walked and the bytes
// of the sets to done.
bool Intersect(const std::vector<TIntList*>& tuples, TBitList& common, TBitList& work, int32_t m, int32_t t,
               int32_t o, int32_t code, int64_t& done) {
    const int32_t n = static_cast<int32_t>(tuples.size());
    const bool positions = o >= 1;
    int32_t limit = -1;
    for (int32_t j = 0; j < n; ++j) {
        ResetBits(work);
        const int32_t k = positions && code == kNear ? n : j;
        done += MarkPostingBits(*tuples[static_cast<size_t>(j)], work, limit, m, t, o, k, code) + work.Count / 8;
        if (j == 0) AssignBits(common, work);
        else BitsAnd(common, work);
        if (BitsEmpty(common)) return false;
        LowerBound(limit, work.Count + (positions ? n : 0));
    }
    return true;
}

}  // namespace

int32_t EvaluateContextTerm(const TSearchBuild& build, TDbSpace& space, std::string_view term,
                            const TBitList& candidates, const TBitList* tags, const TBitList* occurrences,
                            TIntList& tuples) {
    TParsedTerm parsed = ParseSearchTerm(term, false, SearchState().MorphologyInstalled(), space.LetterFolding);
    std::vector<TPostingTuple> read;
    TTupleCollector collector(parsed, candidates, tags, occurrences, read);
    bool scanned = false;
    if (parsed.WordForms) {
        std::vector<std::string> forms;
        if (LookupWordForms(build, parsed.Key, true, forms)) {
            ScanWordForms(build, space, forms, collector);
            scanned = true;
        } else {
            parsed.WordForms = false;
            ApplyStemRule(build, parsed, build.MinContextStemmedLength);
        }
    }
    if (!scanned) ScanKeys(build, space, parsed, collector);
    // Tuples that the work left cannot sort are not gathered.
    if (build.Budget != nullptr && !build.Budget->Afford(static_cast<int64_t>(read.size()))) read.clear();
    FilterContextTuples(read, candidates, tags, occurrences, tuples);
    return 0;
}

void FilterContextTuples(const std::vector<TPostingTuple>& accepted, const TBitList& candidates,
                         const TBitList* tags, const TBitList* occurrences, TIntList& tuples) {
    auto wanted = [&](const TPostingTuple& t) {
        return candidates.GetBit(t.Mfn - 1) && (tags == nullptr || tags->GetBit(t.Tag - 1)) &&
               (occurrences == nullptr || occurrences->GetBit(t.Occ - 1));
    };
    // One pass counts the tuples kept and tells whether they ascend already.
    size_t count = 0;
    bool ordered = true;
    const TPostingTuple* last = nullptr;
    for (const TPostingTuple& t : accepted) {
        if (!wanted(t)) continue;
        if (last != nullptr && !TupleLess(*last, t)) ordered = false;
        last = &t;
        ++count;
    }
    tuples.Clear();
    if (count * 4 > static_cast<size_t>(tuples.Capacity)) tuples.SetCapacity(static_cast<int32_t>(count * 4));
    // The list holds count groups now: each is written in place.
    auto append = [&](const TPostingTuple& t) {
        int32_t* group = tuples.Items + tuples.Count;
        group[0] = t.Mfn;
        group[1] = t.Tag;
        group[2] = t.Occ;
        group[3] = t.Pos;
        tuples.Count += 4;
    };
    if (ordered) {
        for (const TPostingTuple& t : accepted) {
            if (wanted(t)) append(t);
        }
        return;
    }
    // Several keys (truncation): postings of each key ascend, the whole does not.
    std::vector<TPostingTuple> kept;
    kept.reserve(count);
    for (const TPostingTuple& t : accepted) {
        if (wanted(t)) kept.push_back(t);
    }
    std::sort(kept.begin(), kept.end(), TupleLess);
    kept.erase(std::unique(kept.begin(), kept.end(), TupleEqual), kept.end());
    for (const TPostingTuple& t : kept) append(t);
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
    int32_t i = lo;
    for (; i < groups; ++i) {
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
    // Near with an occurrence sets k bits a tuple.
    return (i - lo) * (n == 3 && code == kNear ? std::max(k, 1) : 1);
}

namespace {

// The groups of record mfn in a tuple list: [first, last). from is where the
// groups of the record asked before ended: records asked in ascending order
// (a step's candidates) are found by walking on from there; a lower record, or
// one far on, is bisected. from becomes last.
void RecordRange(const TIntList& tuples, int32_t mfn, int32_t& from, int32_t& first, int32_t& last) {
    constexpr int32_t kWalk = 16;
    const int32_t groups = tuples.Count / 4;
    const int32_t* items = tuples.Items;
    int32_t lo = 0;
    int32_t hi = groups;
    if (from > 0 && from <= groups && items[4 * (from - 1)] < mfn) {
        lo = from;
        const int32_t stop = std::min(groups, from + kWalk);
        while (lo < stop && items[4 * lo] < mfn) ++lo;
        if (lo < stop || lo == groups) hi = lo;  // found; else bisect the rest
    }
    while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        if (items[4 * mid] < mfn) lo = mid + 1;
        else hi = mid;
    }
    first = lo;
    last = first;
    while (last < groups && items[4 * last] == mfn) ++last;
    from = last;
}

// Same field (fields 1) or same field occurrence (fields 2): whether every
// term has a tuple of record mfn with one common tag (and occurrence), all
// of them 1 or more. A merge of the terms' sorted tuples of the record; it
// answers what the bit intersections by tag and occurrence answer.
bool CommonFieldByMerge(const std::vector<TIntList*>& tuples, int32_t mfn, int fields, TContextWork& work) {
    const size_t n = tuples.size();
    std::vector<int32_t>& at = work.At;
    std::vector<int32_t>& end = work.End;
    at.resize(n);
    end.resize(n);
    work.From.resize(n);
    work.Done += static_cast<int64_t>(n);
    bool all = true;
    for (size_t j = 0; j < n; ++j) {
        // Every term's cursor moves on to this record, also past a term without it.
        RecordRange(*tuples[j], mfn, work.From[j], at[j], end[j]);
        if (at[j] == end[j]) all = false;
    }
    if (!all) return false;
    for (size_t j = 0; j < n; ++j) work.Done += end[j] - at[j];
    auto key = [&](size_t j, int32_t g) {
        const int32_t* group = tuples[j]->Items + 4 * g;
        return std::pair<int32_t, int32_t>(group[1], fields == 2 ? group[2] : 0);
    };
    for (int32_t g = at[0]; g < end[0]; ++g) {
        const auto wanted = key(0, g);
        if (wanted.first < 1 || (fields == 2 && wanted.second < 1)) continue;
        bool everywhere = true;
        for (size_t j = 1; j < n && everywhere; ++j) {
            while (at[j] < end[j] && key(j, at[j]) < wanted) ++at[j];
            if (at[j] == end[j]) return false;
            everywhere = key(j, at[j]) == wanted;
        }
        if (everywhere) return true;
    }
    return false;
}

}  // namespace

bool RecordPassesContext(const std::vector<TIntList*>& tuples, int32_t mfn, int32_t code, TContextWork& work) {
    if (code == kSameField || code == kSameOccurrence) return CommonFieldByMerge(tuples, mfn, code == kSameField ? 1 : 2, work);
    if (!Intersect(tuples, work.Tags, work.Work, mfn, 0, 0, code, work.Done)) return false;
    return AnySetBit(work.Tags, [&](int32_t t) {
        if (!Intersect(tuples, work.Occurrences, work.Work, mfn, t, 0, code, work.Done)) return false;
        return AnySetBit(work.Occurrences, [&](int32_t o) {
            return Intersect(tuples, work.Positions, work.Work, mfn, t, o, code, work.Done);
        });
    });
}

}  // namespace tolma
