#include "gateway/pages/boolean_search.h"

namespace tolma::gateway {

int32_t RunSearchExpression(TDbSpace* space, const std::string& expression, bool descending,
                            std::vector<int32_t>& mfns) {
    (void)space;
    (void)expression;
    (void)descending;
    mfns.clear();
    return -1;
}

}  // namespace tolma::gateway
