/*
 * Charges a walk's keys and postings to a shared TSearchBudget. A limit of zero or less means no
 * limit. Keys_ counts this walk only, while KeysRead, PostingsRead and Cut are shared by every
 * walk on that budget.
 */
#include "gateway/search/walk_budget.h"

namespace tolma::gateway {

bool TBudgetedWalk::TakeKey() noexcept {
    if (Budget_ == nullptr) return true;
    TSearchBudget& budget = *Budget_;
    const bool walkFull = budget.MaxKeysPerScan > 0 && Keys_ >= budget.MaxKeysPerScan;
    const bool searchFull = budget.MaxKeys > 0 && budget.KeysRead >= budget.MaxKeys;
    // Afford(1) is reached only when neither key limit is already full.
    if (walkFull || searchFull || !budget.Afford(1)) {
        budget.Cut = true;
        return false;
    }
    ++budget.KeysRead;
    ++Keys_;
    return true;
}

bool TBudgetedWalk::TakePosting() noexcept {
    if (Budget_ == nullptr) return true;
    TSearchBudget& budget = *Budget_;
    // Postings have no per-walk limit, only the search-wide one and the work allowance.
    if ((budget.MaxPostings > 0 && budget.PostingsRead >= budget.MaxPostings) || !budget.Afford(1)) {
        budget.Cut = true;
        return false;
    }
    ++budget.PostingsRead;
    return true;
}

}  // namespace tolma::gateway
