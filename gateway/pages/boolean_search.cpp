/*
 * Wraps the engine's search for the gateway. RunSearchExpression copies the engine's found list
 * into a vector of MFNs, and AllRecords lists MFNs from 1 up to one less than Tolmamaxmfn's value.
 */
#include "gateway/pages/boolean_search.h"

#include "engine/foundation/int_list.h"
#include "engine/search/search_driver.h"
#include "engine/search/term_source.h"

namespace tolma::gateway {

int32_t RunSearchExpression(const TSearchBuild& build, TDbSpace* space, const std::string& expression,
                            bool descending, std::vector<int32_t>& mfns) {
    mfns.clear();
    if (space == nullptr) return -1;
    TIntList found;
    const int32_t rc = tolma::RunSearchExpression(build, space, expression, found, descending);
    if (rc != 0) return rc;
    mfns.reserve(static_cast<size_t>(found.Count));
    for (int32_t i = 0; i < found.Count; ++i) mfns.push_back(found.Get(i));
    return 0;
}

std::vector<int32_t> AllRecords(TDbSpace* space) {
    std::vector<int32_t> mfns;
    const int32_t next = Tolmamaxmfn(space);
    // When next is 1 or less, no MFN is listed and the vector stays empty.
    if (next > 1) mfns.reserve(static_cast<size_t>(next - 1));
    for (int32_t mfn = 1; mfn < next; ++mfn) mfns.push_back(mfn);
    return mfns;
}

}  // namespace tolma::gateway
