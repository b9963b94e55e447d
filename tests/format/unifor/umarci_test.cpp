// The second function library: its six selectors, through the export and
// through "&UMARCI" calls of a format.
#include <gtest/gtest.h>

#include <string>

#include "format/format_fixture.h"
#include "test_support.h"

namespace tolma_test {
namespace {

class UmarciTest : public FormatFixture {
protected:
    std::string Call(const char* argument, int32_t occurrence = 0) {
        char* result = nullptr;
        EXPECT_EQ(UMARCI(Space, 0, 0, 0, occurrence, argument, &result), 0);
        return result != nullptr ? result : "<null>";
    }
};

struct Case {
    const char* Argument;
    const char* Expected;
};

TEST_F(UmarciTest, SubfieldsCountsElementsAndEmbeddedFields) {
    SetRecord(1, {{200, "^aA1^bB^aA2"},
                  {300, "a;b;c"},
                  {301, "abc"},
                  {461, "^1200#1^aTitle^eRest^1700#1^aName"},
                  {210, "^aPlace :^cPublisher ;^d(2001)"},
                  {211, "^aPlace : ^cPublisher ; ^d2001"}});
    const Case cases[] = {
        {"1200#a,2", "A2"}, {"1200#A,2", "A2"}, {"1200#a,3", ""}, {"1200#b,0", "A1"}, {"1200#a,0", ""},
        {"1999#a,1", ""},   {"2200#^A", "2"},   {"2200#x", "0"},  {"2200", "0"},      {"2999#a", "0"},
        {"3300#1#;", "a"},  {"3300#2#;", "b"},  {"3300#3#;", "c"}, {"3300#4#;", ""},   {"3301#1#;", "abc"},
        {"3300#0#;", "a;b;c"},
        {"4461/200", "#1^aTitle^eRest"}, {"4461/200^a", "Title"}, {"4461/700^a", "Name"},
        {"4461/700^A", ""},             {"4461/210", ""},         {"4461", ""},
        {"5210", "^aPlace :^cPublisher ^d2001"}, {"5211", "^aPlace : ^cPublisher^d2001"},
        {"9200", ""}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Call(c.Argument), c.Expected) << c.Argument;
}

TEST_F(UmarciTest, RepeatPassChoosesTheOccurrence) {
    SetRecord(1, {{200, "^aA1"}, {200, "^aB1"}});
    EXPECT_EQ(Call("1200#a,1", 0), "A1");
    EXPECT_EQ(Call("1200#a,1", 2), "B1");
    // The literal is written on every pass, the last (empty) one included.
    EXPECT_EQ(Run("(&umarci('1200#a,1') '/')").Text, "A1/B1//");
}

TEST_F(UmarciTest, SelectorZeroRewritesDelimitersInFieldOrder) {
    SetRecord(1, {{200, "\x1f" "ax"}, {300, "y"}, {200, "\x1f" "bz\x1f" "c"}});
    EXPECT_EQ(Call("0"), "");
    EXPECT_EQ(Run("V300 '|' (V200 |,|)").Text, "y|^ax,^bz^c,");
    EXPECT_EQ(Run("&umarci('0')").Code, 0);
    ASSERT_EQ(Tolmanfields(Space, 0), 3);
    EXPECT_EQ(Tolmafldtag(Space, 0, 1), 200);
    EXPECT_EQ(Tolmafldtag(Space, 0, 2), 300);
    EXPECT_EQ(Tolmafldtag(Space, 0, 3), 200);
}

TEST_F(UmarciTest, CountThatIsNotANumberEndsTheRun) {
    SetRecord(1, {{200, "^aA1"}});
    const FormatResult r = Run("'before' &umarci('1200#a,x') 'after'");
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Text, "before");
    EXPECT_EQ(Call("1200#a,x"), "");  // from outside: the empty result
}

TEST_F(UmarciTest, HugeElementNumberAnswersAtOnce) {
    SetRecord(1, {{300, "a;b;c"}});
    const test_support::TCpuTimer start;
    const Case cases[] = {{"3300#2147483647#;", ""}, {"3300#1000000000#;", ""}, {"3300#3#;", "c"}};
    for (const Case& c : cases) EXPECT_EQ(Call(c.Argument), c.Expected) << c.Argument;
    EXPECT_LT(start.Seconds(), 2.0);
}

}  // namespace
}  // namespace tolma_test
