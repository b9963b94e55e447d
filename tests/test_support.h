// Small helpers shared by the test programs of several areas (header-only):
// views of engine containers as standard ones, for direct comparison in
// expectations.
#pragma once
#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/text_list.h"

namespace test_support {

// The items of list, in order, as texts (values are not included).
inline std::vector<std::string> ListTexts(const TPList& list) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(list.Count));
    for (int32_t i = 0; i < list.Count; ++i) out.emplace_back(list.Get(i));
    return out;
}

// Measures the CPU time this thread spends from its making: a bound on the work
// a call does holds on a busy machine, where a bound on wall-clock time does not.
class TCpuTimer {
public:
    TCpuTimer() noexcept : Start_(Now()) {}
    double Seconds() const noexcept { return Now() - Start_; }

private:
    static double Now() noexcept {
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
    }
    double Start_;
};

}  // namespace test_support
