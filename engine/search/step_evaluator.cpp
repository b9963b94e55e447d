// The step evaluator: step results first, then the terms, then for the
// context codes the per-record check.
#include "engine/search/step_evaluator.h"

#include <memory>

#include "engine/foundation/key_lists.h"
#include "engine/search/committed_search.h"
#include "engine/search/context_operators.h"
#include "engine/search/result_sets.h"
#include "engine/search/term_evaluator.h"
#include "engine/search/term_state.h"

namespace tolma {

namespace {

bool IsStepResult(const TStepOperand& op) { return !op.Text.empty() && op.Text[0] == '#'; }

// The working state of one step.
struct TStepState {
    TStepState(int32_t capacity) : Accumulator(capacity), Current(capacity) {}
    TBitList Accumulator;
    TBitList Current;
    std::unique_ptr<TBitList> TagAccumulator, TermTags, OccAccumulator, TermOccs;
    int32_t MaxMfn = -1, MaxTag = -1, MaxOcc = -1;
    int32_t Combined = 0;
    // Context codes: per operand, the postings its evaluation accepted, kept
    // for plain terms so that the context check need not read them again.
    std::vector<std::unique_ptr<std::vector<TPostingTuple>>> Accepted;
};

// A term of a context step whose context tuples are exactly the postings its
// evaluation accepts: both read it as one key (a range mark is no range
// there), so only word forms (read from the first morphology record only by
// the context check) differ.
bool PlainContextTerm(const std::string& term) {
    return !ParseSearchTerm(term, false, SearchState().MorphologyInstalled()).WordForms;
}

// Combines the step-result operands. True when the step's result is then
// settled (the accumulator).
bool CombineStepResults(const std::vector<TStepOperand>& ops, int32_t code, TStepState& s) {
    const bool firstIsStep = IsStepResult(ops[0]);
    bool allSteps = true;
    for (size_t j = 0; j < ops.size(); ++j) {
        if (!IsStepResult(ops[j])) {
            allSteps = false;
            continue;
        }
        ++s.Combined;
        MfnListToBits(*ops[j].List, s.Current);
        if (code == kOpOr) {
            BitsOr(s.Accumulator, s.Current);
        } else if (code == kOpAnd) {
            LowerBound(s.MaxMfn, s.Current.Count);
            if (s.Combined == 1) AssignBits(s.Accumulator, s.Current);
            else BitsAnd(s.Accumulator, s.Current);
            if (BitsEmpty(s.Accumulator)) return true;
        } else if (j == 0) {
            s.MaxMfn = s.Current.Count;
            AssignBits(s.Accumulator, s.Current);
        } else if (firstIsStep || ops[0].Text.empty()) {
            BitsAndNot(s.Accumulator, s.Current);
        } else {
            // Subtracted from the first term once it is evaluated.
            BitsOr(s.Accumulator, s.Current);
        }
    }
    const bool empty = s.Combined > 0 && BitsEmpty(s.Accumulator);
    return allSteps || s.MaxMfn == 0 || (code == kOpAnd && empty) || (code == kOpAndNot && firstIsStep && empty);
}

// The records a term operand's postings are merged with: for AND, AND NOT
// after the first operand and the context codes, the accumulator once it holds
// the records still possible (a posting of another record cannot change the
// result); null for OR and for the operand that starts the accumulator.
const TBitList* MergeSet(int32_t code, size_t j, const TStepState& s) {
    if (code == kOpOr) return nullptr;
    if (code == kOpAndNot) return j == 0 ? nullptr : &s.Accumulator;
    return s.Combined == 0 && j == 0 ? nullptr : &s.Accumulator;
}

// Evaluates the term operands into the accumulator (and the tag and
// occurrence accumulators of the context codes).
void CombineTerms(const TSearchBuild& build, TDbSpace& space, const std::vector<TStepOperand>& ops, int32_t code,
                  TStepState& s) {
    for (size_t j = 0; j < ops.size(); ++j) {
        if (IsStepResult(ops[j])) continue;
        ResetBits(s.Current);
        if (s.TermTags) ResetBits(*s.TermTags);
        if (s.TermOccs) ResetBits(*s.TermOccs);
        std::vector<TPostingTuple>* accepted = nullptr;
        if (code >= kSameField && PlainContextTerm(ops[j].Text)) {
            s.Accepted[j] = std::make_unique<std::vector<TPostingTuple>>();
            accepted = s.Accepted[j].get();
        }
        EvaluateSearchTerm(build, space, ops[j].Text, static_cast<uint8_t>(code), s.Current, s.TermTags.get(),
                           s.TermOccs.get(), s.MaxMfn, s.MaxTag, s.MaxOcc, accepted, MergeSet(code, j, s));
        // Combining the operand's sets: a unit per 64 records.
        if (build.Budget != nullptr) build.Budget->Spend(1 + s.Accumulator.Count / 64 + s.Current.Count / 64);
        if (code == kOpOr) {
            BitsOr(s.Accumulator, s.Current);
            continue;
        }
        if (code == kOpAndNot) {
            if (j == 0) {
                LowerBound(s.MaxMfn, s.Current.Count);
                BitsAndNot(s.Current, s.Accumulator);
                AssignBits(s.Accumulator, s.Current);
            } else {
                BitsAndNot(s.Accumulator, s.Current);
            }
            continue;
        }
        if (s.Combined == 0 && j == 0) {
            AssignBits(s.Accumulator, s.Current);
            if (s.TagAccumulator) AssignBits(*s.TagAccumulator, *s.TermTags);
            if (s.OccAccumulator) AssignBits(*s.OccAccumulator, *s.TermOccs);
        } else {
            BitsAnd(s.Accumulator, s.Current);
            if (s.TagAccumulator) BitsAnd(*s.TagAccumulator, *s.TermTags);
            if (s.OccAccumulator) BitsAnd(*s.OccAccumulator, *s.TermOccs);
        }
        if ((s.OccAccumulator && BitsEmpty(*s.OccAccumulator)) || (s.TagAccumulator && BitsEmpty(*s.TagAccumulator)) ||
            BitsEmpty(s.Accumulator)) {
            ResetBits(s.Accumulator);
            return;
        }
        LowerBound(s.MaxMfn, s.Current.Count);
        if (s.TermTags) LowerBound(s.MaxTag, s.TermTags->Count);
        if (s.TermOccs) LowerBound(s.MaxOcc, s.TermOccs->Count);
    }
}

// Drops from result the records that fail the context check.
void CheckContext(const TSearchBuild& build, TDbSpace& space, const std::vector<TStepOperand>& ops, int32_t code,
                  TStepState& s, TIntList& result) {
    TSearchBudget* budget = build.Budget;
    std::vector<std::unique_ptr<TIntList>> owned;
    std::vector<TIntList*> tuples;
    TBitList* occurrences = code > kSameField ? s.OccAccumulator.get() : nullptr;
    for (size_t j = 0; j < ops.size(); ++j) {
        owned.push_back(std::make_unique<TIntList>());
        tuples.push_back(owned.back().get());
        // Tuples that the work left cannot gather check no record.
        if (budget != nullptr && (budget->WorkExhausted() ||
                                  (s.Accepted[j] && !budget->Afford(static_cast<int64_t>(s.Accepted[j]->size()))))) {
            result.Count = 0;
            return;
        }
        if (s.Accepted[j]) {
            FilterContextTuples(*s.Accepted[j], s.Accumulator, s.TagAccumulator.get(), occurrences, *owned.back());
        } else {
            EvaluateContextTerm(build, space, ops[j].Text, s.Accumulator, s.TagAccumulator.get(), occurrences,
                                *owned.back());
        }
    }
    // Records are checked while the budget lasts; those it leaves unchecked
    // are dropped, so the result stays a part of the full one.
    TContextWork work;
    int32_t kept = 0;
    for (int32_t i = 0; i < result.Count; ++i) {
        if (budget != nullptr && budget->WorkExhausted()) break;
        const int32_t mfn = result.Items[i];
        if (RecordPassesContext(tuples, mfn, code, work)) result.Items[kept++] = mfn;
        if (budget != nullptr) budget->Spend(work.Done);
        work.Done = 0;
    }
    result.Count = kept;
}

// One step as EvaluateSearchStep evaluates it, at whatever state it reads.
int32_t EvaluateStep(const TSearchBuild& build, TDbSpace* space, const std::vector<TStepOperand>& operands,
                     uint8_t codeIn, int32_t capacity, TIntList& result) {
    result.Clear();
    // The working copy: "#" operands without a list are dropped.
    std::vector<TStepOperand> ops;
    ops.reserve(operands.size());
    bool anyStep = false;
    for (const TStepOperand& op : operands) {
        if (IsStepResult(op)) {
            anyStep = true;
            if (op.List == nullptr) continue;
        }
        ops.push_back(op);
    }
    if (ops.empty()) return 0;
    int32_t code = codeIn > kAdjacent ? kAdjacent : codeIn;
    // A context operator needs terms on both sides; with an earlier step's
    // result as an operand it means that both hold the record: AND.
    if (anyStep && code > kOpAndNot) code = kOpAnd;
    TStepState s(capacity);
    s.Accepted.resize(ops.size());
    const bool settled = CombineStepResults(ops, code, s);
    if (!settled) {
        if (space == nullptr) return kFail;
        if (code > kOpAndNot) {
            s.TagAccumulator = std::make_unique<TBitList>(1000);
            s.TermTags = std::make_unique<TBitList>(1000);
        }
        if (code > kSameField) {
            s.OccAccumulator = std::make_unique<TBitList>(256);
            s.TermOccs = std::make_unique<TBitList>(256);
        }
        CombineTerms(build, *space, ops, code, s);
    }
    BitsToMfnList(s.Accumulator, result);
    if (build.Budget != nullptr) build.Budget->Spend(result.Count);
    if (result.Count > 0 && code >= kSameField && ops.size() >= 2) CheckContext(build, *space, ops, code, s, result);
    return 0;
}

}  // namespace

int32_t EvaluateSearchStep(const TSearchBuild& build, TDbSpace* space, const std::vector<TStepOperand>& operands,
                           uint8_t code, int32_t capacity, TIntList& result) {
    int32_t answer = kOk;
    if (EvaluateAtOneCommit(build, space, answer,
                            [&] { return EvaluateStep(build, space, operands, code, capacity, result); }))
        return answer;
    result.Clear();
    return kFail;
}

}  // namespace tolma
