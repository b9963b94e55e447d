// Context operators: same field (G), same field occurrence (F), and the
// distance operators (near in any order, adjacent in order). A step's candidate
// records are checked against the posting tuples of its terms.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/foundation/int_list.h"
#include "engine/foundation/key_lists.h"
#include "engine/search/term_source.h"

namespace tolma {

// Step codes of the context operators.
inline constexpr int32_t kSameField = 3;
inline constexpr int32_t kSameOccurrence = 4;
inline constexpr int32_t kNear = 5;
inline constexpr int32_t kAdjacent = 6;

// Sets tuples to every posting of term whose MFN bit is set in candidates and,
// when given, whose tag bit is set in tags and occurrence bit in occurrences
// (quotes, qualifier, "$" and "@" as the term evaluator reads them; a range is
// read as the single key written; word forms from the first record only),
// sorted, without duplicates. Each tuple gathered is a unit of the search
// budget's work: when they do not all fit in the work left, tuples is left
// empty. Always 0.
int32_t EvaluateContextTerm(const TSearchBuild& build, TDbSpace& space, std::string_view term,
                            const TBitList& candidates, const TBitList* tags, const TBitList* occurrences,
                            TIntList& tuples);

// The tuples of accepted (postings a term evaluation took, in reading order)
// that EvaluateContextTerm would gather for the same plain term (no word
// forms, no range) over candidates, tags and occurrences: those in the sets,
// sorted, without duplicates.
void FilterContextTuples(const std::vector<TPostingTuple>& accepted, const TBitList& candidates, const TBitList* tags,
                         const TBitList* occurrences, TIntList& tuples);

// Sets bits for the tuples with the given (MFN, tag, occurrence) prefix (a 0
// field ends the prefix): the value is the tuple's next field (its MFN when mfn
// is 0); a value above limit (unless -1) ends the walk; limit 0 does nothing.
// Without an occurrence: bit value - 1. With one: code 5 sets the k bits
// value - 1 .. value - k, another code bit value - 1 - k. No bit below 0.
// Answers the work done: the tuples walked (times k when each sets k bits).
int32_t MarkPostingBits(const TIntList& tuples, TBitList& bits, int32_t limit, int32_t mfn, int32_t tag,
                        int32_t occurrence, int32_t k, int32_t code);

// Work sets of the per-record check, kept across the records of one step.
struct TContextWork {
    TBitList Work{1000};
    TBitList Tags{1000};
    TBitList Occurrences{256};
    TBitList Positions{256};
    std::vector<int32_t> At, End;  // per term: its tuples of the record
    std::vector<int32_t> From;     // per term: where the last record's tuples ended
    int64_t Done = 0;              // work of the checks: tuples walked, bytes of bit sets combined
};

// True when record mfn passes the context check of code (3..6) over the
// tuple lists of the step's terms, in step order: one common tag (3), and in
// it one common occurrence (4), and in it positions within a window of as
// many positions as there are terms (5) or in step order one after the other
// (6). Adds the check's work to work.Done.
bool RecordPassesContext(const std::vector<TIntList*>& tuples, int32_t mfn, int32_t code, TContextWork& work);

}  // namespace tolma
