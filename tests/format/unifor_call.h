// Calls the universal function's dispatch directly, with the context, slot
// and repeat number a format run would pass, and answers the result text.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format/unifor_frame.h"

namespace tolma_test {

inline std::string CallUnifor(TDbSpace* space, std::string_view argument, int32_t repeat = 0, int32_t slot = 0) {
    std::string text;
    std::string result;
    tolma::UniforCall call(text, result);
    call.Context = space;
    call.Slot = slot;
    call.RepeatNumber = repeat;
    tolma::RunUnifor(call, argument);
    return result;
}

}  // namespace tolma_test
