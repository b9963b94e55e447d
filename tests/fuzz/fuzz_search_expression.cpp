// Fuzzes the search-expression compiler: any text compiles, within the group
// table's depth, into at most one step per character (plus one), each with a
// code of the operator table.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/search/search_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tolma::TSearchStepList steps;
    tolma::UnpackSearchExpression(text, steps, 1);
    if (steps.size() > size + 1) std::abort();
    for (const tolma::TSearchStep& step : steps) {
        if (step.Code < -1 || step.Code > 28 || (step.Code >= 5 && step.Code <= 8)) std::abort();
    }
    return 0;
}
