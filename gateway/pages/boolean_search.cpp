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

}  // namespace tolma::gateway
