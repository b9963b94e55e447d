// Clean-up passes over a format call's output, on their own and as the end
// of a format run that asked for them.
#include <gtest/gtest.h>

#include <string>

#include "engine/format/output_cleanup.h"
#include "format/format_fixture.h"

namespace tolma_test {
namespace {

// One input for a clean-up pass and the text the pass should leave.
struct PassCase {
    const char* In;
    const char* Out;
};

// Each pass rewrites the NUL-terminated buffer in place and may shorten it.
std::string Apply(void (*pass)(char*), const char* in) {
    std::string text = in;
    pass(text.data());
    // Building the result through c_str() ends it at the pass's new terminator instead of at the
    // input's length.
    return text.c_str();
}

// The expected outputs show that a control word and one following space are dropped, as are bare
// braces. Escaped braces and backslashes keep their character, and a trailing backslash is
// dropped.
TEST(OutputCleanup, StripRtfControlWords) {
    const PassCase cases[] = {
        {"{\\b bold} and \\{x\\}", "bold and {x}"},
        {"a\\\\b", "a\\b"},
        {"end\\", "end"},
        {"\\par Next", "Next"},
        {"\\b\\i x", "x"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const PassCase& c : cases) EXPECT_EQ(Apply(tolma::StripRtfControlWords, c.In), c.Out) << c.In;
}

// The expected outputs show that a stray "." after a closing tag goes, a ". - " before a line
// break goes, and a doubled dot is cut to one. Three dots stay as they are, while four become two.
TEST(OutputCleanup, CleanPunctuation) {
    const PassCase cases[] = {
        {"Title.</b>. Next", "Title.</b> Next"},
        {"Title.\\b0 . Next", "Title.\\b0  Next"},
        {"A. - . - B", "A. - B"},
        {"A. - <br>B", "A<br>B"},
        {"A. - \\parB", "A\\parB"},
        {"A. - \rB", "A\rB"},
        {"End..", "End."},
        {"Wait...", "Wait..."},
        {"A.. B", "A. B"},
        {"Four....", "Four.."},
        {"nothing here", "nothing here"},
    };
    for (const PassCase& c : cases) EXPECT_EQ(Apply(tolma::CleanPunctuation, c.In), c.Out) << c.In;
}

// A span runs from the first [[ to the first ]] after it, so [[[x]]] leaves one ], and an unclosed
// [[ is kept.
TEST(OutputCleanup, RemoveDoubleBracketSpans) {
    const PassCase cases[] = {
        {"a[[x]]b[[y", "ab[[y"},
        {"[[a]][[b]]c", "c"},
        {"x]]y", "x]]y"},
        {"[[[x]]]", "]"},
        {"", ""},
    };
    for (const PassCase& c : cases) EXPECT_EQ(Apply(tolma::RemoveDoubleBracketSpans, c.In), c.Out) << c.In;
}

class CleanupRunTest : public FormatFixture {};

// Each &uf request adds its pass to the end of the same run. Only text after the &&&&& marker is
// cleaned, and a run that makes no request is left alone.
TEST_F(CleanupRunTest, RequestedPassesRunAtTheEndOfTheCall) {
    SetRecord(1, {});
    const PassCase cases[] = {
        {"&uf('!') 'head..&&&&&tail..'", "head..&&&&&tail."},
        {"&uf('[') 'a[[x]]b'", "ab"},
        {"&uf('+f') 'x\\par y'", "xy"},
        {"&uf('+F') &uf('!') &uf('[') '{A..}[[z]]'", "A."},
        {"'keep..[[z]]'", "keep..[[z]]"},
    };
    for (const PassCase& c : cases) EXPECT_EQ(Run(c.In).Text, c.Out) << c.In;
    // The requests end with the call that ran them.
    EXPECT_EQ(Run("'again..'").Text, "again..");
}

}  // namespace
}  // namespace tolma_test
