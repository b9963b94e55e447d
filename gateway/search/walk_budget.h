// The gateway's own walks along a dictionary (the word boxes of a page image,
// the dictionary page filtered by a search) charged to the request's search
// budget, as the engine's truncation scans are: each walk is one scan.
#pragma once
#include <cstdint>

#include "engine/search/term_source.h"

namespace tolma::gateway {

// One walk. Each key visited counts as a key of this walk (at most
// MaxKeysPerScan) and of the whole search (MaxKeys) and one unit of work;
// each posting read as a posting (MaxPostings) and one unit of work
// (MaxWork). A charge that the budget does not allow is not made: the
// budget is marked Cut and the charge answers false, and the walk should
// end there. Without a budget every charge is allowed.
class TBudgetedWalk {
public:
    explicit TBudgetedWalk(TSearchBudget* budget) noexcept : Budget_(budget) {}

    // One more key visited.
    bool TakeKey() noexcept;
    // One more posting read.
    bool TakePosting() noexcept;

private:
    TSearchBudget* Budget_;
    int64_t Keys_ = 0;
};

}  // namespace tolma::gateway
