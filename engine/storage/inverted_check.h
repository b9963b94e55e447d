// The invariants of an inverted file, checked in one place for the tests and
// the dump tool: tree shape and key order, the leaf chain, node counts within
// the control header, and for every term its posting chain or big list
// (posting order, first-block totals equal to the sum of used slots, blocks
// inside the logical end, no block shared or overlapping another).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/posting.h"
#include "engine/storage/term_context.h"

namespace tolma {

struct TInvertedCheckReport {
    std::vector<std::string> Problems;  // one line per broken invariant
    int64_t Terms = 0;
    int64_t Postings = 0;
    int64_t Leaves = 0;
    int64_t IndexNodes = 0;
    int64_t Blocks = 0;

    bool Ok() const noexcept { return Problems.empty(); }
    // All problems, one per line (empty when none).
    std::string Text() const;
};

// What a caller sees of the postings the check reads: each block's used
// postings in chain order, with the term of the chain (a check of the
// postings against the records rides on the same walk).
class TPostingVisitor {
public:
    virtual ~TPostingVisitor() = default;
    virtual void Visit(std::string_view term, const TPosting* postings, int32_t count) = 0;
};

// Checks the inverted file of one term context (one part, or the single
// file). Reads only; the context's cursors are not touched. At most
// maxProblems problems are collected before the check stops. visitor (when
// given) sees every posting of every chain walked.
TInvertedCheckReport CheckInvertedFile(TTermContext& ctx, size_t maxProblems = 50, TPostingVisitor* visitor = nullptr);

// Checks every open part of the context's inverted file (slot 0 and, when
// partitioned, slots 1..10, where each part's terms must also route to it).
TInvertedCheckReport CheckInvertedFile(TDbSpace& space, size_t maxProblems = 50, TPostingVisitor* visitor = nullptr);

}  // namespace tolma
