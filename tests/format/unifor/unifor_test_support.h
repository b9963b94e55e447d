// Calls of the universal function for the selector tests: one call on a
// context and slot with a repeat number, and tables of (argument, repeat
// number, expected result) checked one by one.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma_test {

struct UniforCase {
    std::string Argument;
    int32_t Repeat;
    std::string Expected;
};

inline std::string CallUnifor(TDbSpace* space, const std::string& argument, int32_t repeat = 0, int32_t slot = 0) {
    std::string copy;
    std::string result;
    tolma::UniforCall call(copy, result);
    call.Context = space;
    call.Slot = slot;
    call.RepeatNumber = repeat;
    tolma::RunUnifor(call, argument);
    return result;
}

inline void CheckUniforCases(TDbSpace* space, const std::vector<UniforCase>& cases) {
    for (const UniforCase& c : cases) {
        EXPECT_EQ(CallUnifor(space, c.Argument, c.Repeat), c.Expected) << c.Argument << " repeat " << c.Repeat;
    }
}

// True when the call ends the format run (a selector failure).
inline bool UniforFails(TDbSpace* space, const std::string& argument, int32_t repeat = 0) {
    try {
        CallUnifor(space, argument, repeat);
    } catch (const tolma::SelectorFailure&) {
        return true;
    }
    return false;
}

}  // namespace tolma_test
