// The loader's progress line.
#include "tools/load/progress_line.h"

#include <cinttypes>
#include <cstdio>

namespace tolma_load {

std::string ProgressLine(int64_t records, double seconds, double share, bool last) {
    char text[128];
    int n = std::snprintf(text, sizeof text, "%" PRId64 " %s", records, records == 1 ? "record" : "records");
    const bool measured = seconds >= kMeasuredSeconds || (last && seconds > 0 && records > 0);
    if (measured && n > 0) {
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %.0f records/s",
                           static_cast<double>(records) / seconds);
    }
    if (measured && !last && share > 0 && share < 1 && n > 0) {
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %.0f s left", seconds * (1 - share) / share);
    }
    return text;
}

}  // namespace tolma_load
