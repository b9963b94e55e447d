// The frame of the universal function: normalisation, dispatch by the
// selector table, results handed to callers inside and outside the library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_frame.h"
#include "format/format_fixture.h"

namespace tolma_test {
namespace {

// An empty string from CheckUniforTable means the selector table passed its own checks; any text
// returned names what is wrong.
TEST(UniforFrame, TableIsWellFormed) { EXPECT_EQ(tolma::CheckUniforTable(), ""); }

// The cases show trailing CR and LF being dropped (inner ones stay, as in "a\rb\r"), and the
// letter after a leading "", "+", "+9" or "++" being upper-cased, while "+3s", "3a" and "!x" are
// left as they are.
TEST(UniforFrame, NormalisesArgument) {
    struct Case {
        const char* In;
        const char* Out;
    };
    const Case cases[] = {
        {"q\r\n", "Q"},        {"abc\n\n", "Abc"}, {"+f", "+F"},   {"+9a", "+9A"}, {"++b", "++B"},
        {"+3s", "+3s"},        {"3a", "3a"},       {"\r\n", ""},   {"", ""},       {"+", "+"},
        {"a\rb\r", "A\rb"},    {"!x", "!x"},
    };
    for (const Case& c : cases) {
        std::string text = c.In;
        tolma::NormaliseUniforArgument(text);
        EXPECT_EQ(text, c.Out) << c.In;
    }
}

TEST(UniforFrame, UnassignedSelectorsFindNothing) {
    // The length starts at 99 so the test proves a miss resets it to 0.
    for (const char* argument : {"5", "N", "+", "+9", "++", "", "~x", "+3"}) {
        size_t length = 99;
        EXPECT_EQ(tolma::FindUniforSelector(argument, length), nullptr) << argument;
        EXPECT_EQ(length, 0u);
    }
    size_t length = 0;
    // A hit reports the selector's own length: two for "+F" in "+Fxyz", one for "!".
    EXPECT_NE(tolma::FindUniforSelector("+Fxyz", length), nullptr);
    EXPECT_EQ(length, 2u);
    EXPECT_NE(tolma::FindUniforSelector("!", length), nullptr);
    EXPECT_EQ(length, 1u);
}

TEST(UniforFrame, OutsideResultGrowsAndIsReturnedWhole) {
    const std::string big(40000, 'x');
    tolma::FormatTextBuffer& buffer = tolma::FormatUnit().CallResultBuffer;
    const int32_t before = buffer.Capacity;
    char* text = tolma::StoreOutsideResult(big);
    EXPECT_EQ(std::string(text), big);
    // Growth adds the old capacity and 32000 to the requested size: from 1000, a 40000-byte result
    // gives 73000; a capacity already at 40000 or more is kept.
    EXPECT_EQ(buffer.Capacity, before >= 40000 ? before : 40000 + before + 32000);
    EXPECT_STREQ(tolma::StoreOutsideResult("short"), "short");
}

class UniforCallTest : public FormatFixture {};

TEST_F(UniforCallTest, ExportAnswersInLibraryBuffer) {
    SetRecord(1, {{200, "x"}});
    // The pointer is replaced by one into the library's buffer, so the caller's eight bytes must
    // still read "keep".
    char callerBuffer[8] = "keep";
    char* result = callerBuffer;
    EXPECT_EQ(UNIFOR(Space, 0, 0, 0, 0, "5", &result), 0);  // unassigned
    ASSERT_NE(result, nullptr);
    EXPECT_NE(result, callerBuffer);
    EXPECT_STREQ(result, "");
    EXPECT_STREQ(callerBuffer, "keep");  // the caller's buffer is never written
    result = callerBuffer;
    EXPECT_EQ(UNIFOR(nullptr, 0, 0, 0, 0, "!", &result), 0);
    EXPECT_STREQ(result, "");
    EXPECT_EQ(UNIFOR(Space, 0, 0, 0, 0, "!", nullptr), 0);
    // Cleared so the "!" calls above do not carry into later tests.
    tolma::FormatUnit().PunctuationPassFlag = 0;
}

// Each spelling and a trailing line break reach "!", which here cuts the doubled period.
TEST_F(UniforCallTest, BothCallNamesReachTheSameSelector) {
    SetRecord(1, {});
    EXPECT_EQ(Run("&uf('!') 'End..'").Text, "End.");
    EXPECT_EQ(Run("&UNIFOR('!') 'End..'").Text, "End.");
    EXPECT_EQ(Run("&Unifor('!\r\n') 'End..'").Text, "End.");
    // Without the request the output stays.
    EXPECT_EQ(Run("&uf('5') 'End..'").Text, "End..");
    // A run whose callerName is nil makes no calls.
    EXPECT_EQ(Run("&uf('!') 'End..'", nullptr).Text, "End..");
}

}  // namespace
}  // namespace tolma_test
