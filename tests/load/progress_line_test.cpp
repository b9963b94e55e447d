// The loader's progress line: no rate and no time left before the first
// second of a load, both once it is measured, the whole load's rate at the end.
#include "tools/load/progress_line.h"

#include <gtest/gtest.h>

namespace {

using tolma_load::ProgressLine;

TEST(LoadProgressLine, RateAndTimeLeftOnlyOnceMeasured) {
    struct Case {
        int64_t Records;
        double Seconds, Share;
        bool Last;
        const char* Line;
    } cases[] = {
        // The first record, a millisecond in: a rate would say 1000/s and
        // the time left would be read from a sliver of the input.
        {1, 0.001, 0.00005, false, "1 record"},
        {40, 0.9, 0.01, false, "40 records"},
        {500, 2.0, 0.25, false, "500 records, 250 records/s, 6 s left"},
        {500, 2.0, 0.0, false, "500 records, 250 records/s"},  // nothing read yet to judge by
        {2000, 8.0, 1.0, false, "2000 records, 250 records/s"},
        // The end: the whole load's rate, even a short one, and no time left.
        {3, 0.2, 1.0, true, "3 records, 15 records/s"},
        {0, 0.0, 1.0, true, "0 records"},
    };
    for (const Case& c : cases) EXPECT_EQ(ProgressLine(c.Records, c.Seconds, c.Share, c.Last), c.Line) << c.Line;
}

}  // namespace
