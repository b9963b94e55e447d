// The loader's progress line.
#include "tools/load/progress_line.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>

namespace tolma_load {

// With decimals 0, 1234.6 comes out as "1235". If to_chars fails, the caller gets "?" and never a
// partial text.
std::string FixedNumber(double value, int decimals) {
    // Room for the widest double written in full (309 digits and a sign).
    char text[400];
    const auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (written.ec != std::errc()) return "?";
    return std::string(text, written.ptr);
}

std::string ProgressLine(int64_t records, double seconds, double share, bool last) {
    char count[32];
    std::snprintf(count, sizeof count, "%" PRId64, records);
    std::string line = std::string(count) + (records == 1 ? " record" : " records");
    // A short final load still gets its rate. The seconds > 0 and records > 0 tests keep the
    // division below defined and skip a rate of nothing.
    const bool measured = seconds >= kMeasuredSeconds || (last && seconds > 0 && records > 0);
    if (!measured) return line;
    line += ", " + FixedNumber(static_cast<double>(records) / seconds, 0) + " records/s";
    // Time left scales the elapsed time by the unread share: 10 s with share 0.25 gives 10 × 0.75
    // / 0.25 = 30 s.
    if (!last && share > 0 && share < 1) line += ", " + FixedNumber(seconds * (1 - share) / share, 0) + " s left";
    return line;
}

}  // namespace tolma_load
