// The loader's progress line.
#include "tools/load/progress_line.h"

#include <cinttypes>
#include <cstdio>

namespace tolma_load {
namespace {

// A whole number of a double, as "%.0f" writes it (at most 63 characters:
// longer ones, which no load reaches, are cut).
std::string Whole(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

}  // namespace

std::string ProgressLine(int64_t records, double seconds, double share, bool last) {
    char count[32];
    std::snprintf(count, sizeof count, "%" PRId64, records);
    std::string line = std::string(count) + (records == 1 ? " record" : " records");
    const bool measured = seconds >= kMeasuredSeconds || (last && seconds > 0 && records > 0);
    if (!measured) return line;
    line += ", " + Whole(static_cast<double>(records) / seconds) + " records/s";
    if (!last && share > 0 && share < 1) line += ", " + Whole(seconds * (1 - share) / share) + " s left";
    return line;
}

}  // namespace tolma_load
