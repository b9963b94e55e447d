// The loader's progress line on standard error: records written, and, once
// enough of the load lies behind to measure it, records per second and the
// time left at that pace.
#pragma once
#include <cstdint>
#include <string>

namespace tolma_load {

// A rate measured over less time than this says nothing of the load's pace
// (the first record alone, before the files are warm).
inline constexpr double kMeasuredSeconds = 1.0;

// The line after seconds of work, records written and share (0 to 1) of the
// input read: "N records" alone while seconds is below kMeasuredSeconds;
// then with ", R records/s" and, while input is left (share below 1, above
// 0), ", S s left". The final line (last) gives the rate of the whole load
// and no time left.
std::string ProgressLine(int64_t records, double seconds, double share, bool last);

// value with `decimals` digits after a "." (none for 0), as "%.*f" writes it
// in the C locale: the host's locale changes nothing ("?" for a value no
// buffer holds, which no load reaches).
std::string FixedNumber(double value, int decimals);

}  // namespace tolma_load
