/*
 * Checks that TolmaDLLVersion copies at most max characters of the version text and writes the
 * terminating zero itself, giving an empty text when max is zero or negative.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "include/tolma64.h"

TEST(Version, CopiesAtMostTheMaximumLength) {
    struct Case { int32_t max; const char* expected; };
    const Case cases[] = {{10, "2017.1"}, {6, "2017.1"}, {3, "201"}, {0, ""}, {-5, ""}};
    for (const Case& c : cases) {
        char buf[16];
        std::memset(buf, 'x', sizeof buf);
        TolmaDLLVersion(buf, c.max);
        EXPECT_EQ(std::string(buf), c.expected) << "max " << c.max;
    }
}
