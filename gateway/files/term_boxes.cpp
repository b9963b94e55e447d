#include "gateway/files/term_boxes.h"

#include <cstring>
#include <unordered_set>

#include "engine/foundation/status.h"
#include "engine/foundation/unicode_case.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/search/walk_budget.h"

namespace tolma::gateway {

namespace {

constexpr size_t kTermLimit = 253;

// Tolmafind into rc, then on to the next term while the current one has no
// postings; each term reached is charged to the walk first. False when the
// budget ended the walk.
bool SeekTermWithPostings(TDbSpace* space, char* term, TBudgetedWalk& walk, int32_t& rc) {
    if (!walk.TakeKey()) return false;
    rc = Tolmafind(space, term);
    while (rc == 0 && Tolmanposts(space) <= 0) {
        if (!walk.TakeKey()) return false;
        rc = Tolmanxtterm(space, term);
    }
    return true;
}

// Adds the boxes of the current term's postings for mfn; false when the
// budget ended the walk.
bool AddTermBoxes(TDbSpace* space, int32_t mfn, std::vector<std::string>& boxes, TBudgetedWalk& walk) {
    const int32_t count = Tolmanposts(space);
    for (int32_t i = 0; i < count; ++i) {
        if (!walk.TakePosting()) return false;
        if (Tolmanxtpost(space) != 0) break;
        const int32_t posting = Tolmaposting(space, 1);
        if (posting < mfn) continue;
        if (posting > mfn) break;
        const uint32_t tag = 0u - static_cast<uint32_t>(Tolmaposting(space, 2));
        const uint32_t occurrence = 0u - static_cast<uint32_t>(Tolmaposting(space, 3));
        boxes.push_back(BoxText(tag, occurrence));
    }
    return true;
}

// The boxes of one word (upper-cased, truncated when it ended with "$");
// false when the budget ended its walk.
bool CollectWordBoxes(TDbSpace* space, const std::string& item, bool truncation, int32_t mfn,
                      std::vector<std::string>& boxes, TSearchBudget* budget) {
    TBudgetedWalk walk(budget);
    char term[256] = {};
    std::memcpy(term, item.data(), item.size());
    int32_t rc = 0;
    if (!SeekTermWithPostings(space, term, walk, rc)) return false;
    if (!(rc == kOk || (truncation && (rc == kTermNotFound || rc == kBeginOfDictionary)))) return true;
    for (;;) {
        if (std::strncmp(term, item.c_str(), item.size()) != 0) return true;
        if (!AddTermBoxes(space, mfn, boxes, walk)) return false;
        if (!truncation) return true;
        if (!walk.TakeKey()) return false;
        if (Tolmanxtterm(space, term) != 0) return true;
    }
}

}  // namespace

std::string BoxText(uint32_t tag, uint32_t occurrence) {
    return std::to_string(tag & 0xFFFF) + "," + std::to_string(tag >> 16) + "," + std::to_string(occurrence & 0xFFFF) +
           "," + std::to_string(occurrence >> 16);
}

void CollectTermPostings(TDbSpace* space, std::string_view words, std::string_view prefix,
                         std::string_view separator, std::vector<std::string>& boxes, int32_t mfn,
                         TSearchBudget* budget) {
    boxes.clear();
    if (space == nullptr || separator.empty()) return;
    // Each different word once, at most MaxQueryWords of them.
    std::unordered_set<std::string> seen;
    for (size_t start = 0;;) {
        const size_t end = words.find(separator, start);
        std::string item = Trim(std::string(prefix) + Trim(words.substr(start, end - start)));
        if (end == std::string_view::npos) start = std::string_view::npos;
        else start = end + separator.size();
        const size_t dollar = item.find('$');
        const bool truncation = dollar != std::string::npos;
        if (truncation) item.resize(dollar);
        if (item.size() <= kTermLimit) item = Utf8UpperCase(item);
        if (item.size() <= kTermLimit && !seen.contains((truncation ? "$" : "=") + item)) {
            if (budget != nullptr && budget->MaxQueryWords > 0 &&
                static_cast<int64_t>(seen.size()) >= budget->MaxQueryWords) {
                budget->Cut = true;
                return;
            }
            seen.insert((truncation ? "$" : "=") + item);
            if (!CollectWordBoxes(space, item, truncation, mfn, boxes, budget)) return;
        }
        if (start == std::string_view::npos) return;
    }
}

}  // namespace tolma::gateway
