// ParseDecimalInt32: the strict signed decimal shared by the parameter files,
// the index definitions, the ".tab" tables and the ini files.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/foundation/text_utils.h"

using namespace tolma;

namespace {

TEST(ParseDecimalInt32Test, BothRanges) {
    struct Case {
        const char* Text;
        bool Ok;           // in the full 32-bit range
        bool SymmetricOk;  // in the symmetric range
        int32_t Value;
    };
    const Case cases[] = {
        {"0", true, true, 0},
        {"+7", true, true, 7},
        {"-12", true, true, -12},
        {"007", true, true, 7},
        {"2147483647", true, true, 2147483647},
        {"-2147483647", true, true, -2147483647},
        {"-2147483648", true, false, INT32_MIN},
        {"2147483648", false, false, 0},
        {"+2147483648", false, false, 0},
        {"-2147483649", false, false, 0},
        {"99999999999999999999", false, false, 0},
        {"", false, false, 0},
        {"-", false, false, 0},
        {"+", false, false, 0},
        {" 1", false, false, 0},
        {"1 ", false, false, 0},
        {"1a", false, false, 0},
        {"--1", false, false, 0},
        {"0x10", false, false, 0},
    };
    for (const Case& c : cases) {
        int32_t v = 55;
        EXPECT_EQ(ParseDecimalInt32(c.Text, v), c.Ok) << c.Text;
        EXPECT_EQ(v, c.Ok ? c.Value : 55) << c.Text;
        int32_t s = 55;
        EXPECT_EQ(ParseDecimalInt32(c.Text, s, DecimalRange::Symmetric), c.SymmetricOk) << c.Text;
        EXPECT_EQ(s, c.SymmetricOk ? c.Value : 55) << c.Text;
    }
}

}  // namespace
