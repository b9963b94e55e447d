// Style tags into HTML and RTF, and record-link markers into links.
#include "engine/format/output_post.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/format/format_state.h"
#include "format_fixture.h"

namespace tolma {
namespace {

// A malloc-allocated output buffer like a context's OutputText.
class OutputBuffer {
public:
    // Allocates capacity + 1 zeroed bytes so capacity characters and a terminator fit. The text
    // given must not be longer than capacity.
    OutputBuffer(const std::string& text, int32_t capacity) : capacity_(capacity) {
        text_ = static_cast<char*>(std::calloc(static_cast<size_t>(capacity) + 1, 1));
        std::memcpy(text_, text.c_str(), text.size() + 1);
    }
    // Text() and Capacity() hand out references, so the converters can swap in a larger buffer.
    // The destructor frees whichever pointer is current then.
    ~OutputBuffer() { std::free(text_); }
    char*& Text() { return text_; }
    int32_t& Capacity() { return capacity_; }
    std::string Str() const { return text_; }

private:
    char* text_;
    int32_t capacity_;
};

std::string Convert(const std::string& text) {
    // With 32000 bytes of room, none of the short cases needs the buffer to grow.
    OutputBuffer out(text, 32000);
    ConvertStyleTags(out.Text(), out.Capacity());
    return out.Str();
}

// The mfn passed here shows up in each HTML link's VALUE as ",mfn,target".
std::string Links(const std::string& text, int32_t mfn) {
    OutputBuffer out(text, 32000);
    PostProcessOutput(out.Text(), out.Capacity(), mfn);
    return out.Str();
}

struct StyleCase {
    const char* name;
    std::string input;
    std::string expected;
};

// The RTF colour table that a colour tag puts into an RTF text.
const std::string kTable(kRtfColourTable);

class StyleTags : public ::testing::TestWithParam<StyleCase> {};

// Each case's name states the rule it checks.
TEST_P(StyleTags, Converts) {
    EXPECT_EQ(Convert(GetParam().input), GetParam().expected);
}

// A text is treated as HTML if it starts with </> and as RTF if it starts with { or a backslash.
// In any other text the tags stay. Only lower-case tag letters are converted. A colour outside the
// table or one that is not a number gives #000000. RTF sizes double the number given, so s10
// becomes \fs20. The colour table goes after the opening brace, or at the very front when the text
// starts with a backslash. With a marker, only the text after it is converted.
INSTANTIATE_TEST_SUITE_P(
    Cases, StyleTags,
    ::testing::Values(
        StyleCase{"HtmlBold", "</>a [[b]]word[[/b]] z", "</>a <b>word</b> z"},
        StyleCase{"RtfBold", "{\\rtf1 [[b]]word[[/b]]}", "{\\rtf1 \\b word\\b0 }"},
        StyleCase{"RtfBackslashStart", "\\pard [[i]]x[[/i]]", "\\pard \\i x\\i0 "},
        StyleCase{"HtmlAllSimple", "</>.[[u]][[/u]][[i]][[/i]][[p]][[/p]][[d]][[/d]]",
                  "</>.<u></u><i></i><sup></sup><sub></sub>"},
        StyleCase{"RtfAllSimple", "{....[[u]][[/u]][[p]][[/p]][[d]][[/d]]",
                  "{....\\ul \\ul0 \\up \\up0 \\dn \\dn0 "},
        StyleCase{"BoldWrittenOut", "</>  [[bold]]x[[/bold]]", "</>  <b>x</b>"},
        StyleCase{"CapitalsStay", "</>  [[B]]x[[/B]]", "</>  [[B]]x[[/B]]"},
        StyleCase{"NeitherKind", "plain [[b]]x[[/b]]", "plain [[b]]x[[/b]]"},
        StyleCase{"HtmlColour3", "</>  [[c3]]x[[/c]]", "</>  <font style=\"color: #00FFFF\">x</font>"},
        StyleCase{"HtmlColourOutOfRange", "</>  [[c20]]x", "</>  <font style=\"color: #000000\">x"},
        StyleCase{"HtmlColourNotNumber", "</>  [[cred]]x", "</>  <font style=\"color: #000000\">x"},
        StyleCase{"HtmlSize", "</>  [[s10]]x[[/s]]", "</>  <font style=\"font-size: 10pt\">x</font>"},
        StyleCase{"RtfSize", "{\\rtf [[s10]]x[[/s]]}", "{\\rtf \\fs20 x\\fs16 }"},
        StyleCase{"RtfColourTableFront", "{\\rtf1 [[c6]]red[[/c]]}",
                  "{" + kTable + "\\rtf1 \\cf6 red\\cf0 }"},
        StyleCase{"RtfColourBackslashDocumentKept", "\\pard [[c2]]x",
                  kTable + "\\pard \\cf2 x"},
        StyleCase{"RtfClosingColourAloneNoTable", "{\\rtf [[/c]]}", "{\\rtf \\cf0 }"},
        StyleCase{"RecordLinkSurvives", "</>  [[12]] [[b]]", "</>  [[12]] <b>"},
        StyleCase{"UnclosedTagStays", "</>  [[b]]x [[i", "</>  <b>x [[i"},
        StyleCase{"EmptyTagStays", "</>  [[]] [[/]]", "</>  [[]] [[/]]"},
        StyleCase{"BeforeMarkerUntouched", "[[b]]head&&&&&</> [[b]]x",
                  "[[b]]head&&&&&</> <b>x"},
        StyleCase{"MarkerWithRtfColour", "pre[[b]]&&&&&{\\rtf [[c1]]}",
                  "pre[[b]]&&&&&{" + kTable + "\\rtf \\cf1 }"},
        StyleCase{"TagsOnlyBeforeMarker", "[[b]]&&&&&plain text", "[[b]]&&&&&plain text"}),
    [](const ::testing::TestParamInfo<StyleCase>& info) { return std::string(info.param.name); });

// The buffer starts exactly at the input's length. The result must still hold every converted tag
// plus the colour table, with the capacity raised to at least the result's length.
TEST(StyleTagsBuffer, GrowsOutputWithoutLosingText) {
    // Every tag grows the text; the buffer starts just large enough.
    std::string input = "{\\rtf1 ";
    // s12 is expected as \fs24, twice its number, as in RtfSize.
    std::string expected = "{" + kTable + "\\rtf1 ";
    for (int i = 0; i < 500; ++i) {
        input += "[[c5]]w[[/c]][[s12]]";
        expected += "\\cf5 w\\cf0 \\fs24 ";
    }
    input += "}";
    expected += "}";
    OutputBuffer out(input, static_cast<int32_t>(input.size()));
    ConvertStyleTags(out.Text(), out.Capacity());
    EXPECT_EQ(out.Str(), expected);
    EXPECT_GE(out.Capacity(), static_cast<int32_t>(expected.size()));
}

// The 16-byte text fills its 16-byte capacity and has no tags, so the pointer and the capacity
// must stay the same.
TEST(StyleTagsBuffer, NoTagsLeavesBufferAlone) {
    OutputBuffer out("</> no tags here", 16);
    char* before = out.Text();
    ConvertStyleTags(out.Text(), out.Capacity());
    EXPECT_EQ(out.Text(), before);
    EXPECT_EQ(out.Capacity(), 16);
    EXPECT_EQ(out.Str(), "</> no tags here");
}

struct LinkCase {
    const char* name;
    std::string input;
    std::string expected;
};

class RecordLinks : public ::testing::TestWithParam<LinkCase> {};

// MFN 5 is the record number that every expected HTML link in these cases carries.
TEST_P(RecordLinks, Replaces) {
    EXPECT_EQ(Links(GetParam().input, 5), GetParam().expected);
}

// An HTML marker becomes a TOLMA tag followed by &nbsp;, while an RTF marker becomes " ... ". The
// expected outputs show that 0, words and mixed text stay. A negative number is linked, and text
// before &&&&& is untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordLinks,
    ::testing::Values(
        LinkCase{"Html", "</>see [[12]] end",
                 "</>see <TOLMA TYPE=\"1\" VALUE=\",5,12\">&nbsp; end"},
        LinkCase{"Rtf", "{see [[12]] end}", "{see  ...  end}"},
        LinkCase{"Negative", "</>[[-3]]", "</><TOLMA TYPE=\"1\" VALUE=\",5,-3\">&nbsp;"},
        LinkCase{"ZeroStays", "</>[[0]] [[x]] [[1a]]", "</>[[0]] [[x]] [[1a]]"},
        LinkCase{"ShortDocumentStillLinks", "{[[7]]", "{ ... "},
        LinkCase{"NeitherKind", "text [[12]]", "text [[12]]"},
        LinkCase{"UnclosedStays", "</>[[12", "</>[[12"},
        LinkCase{"BeforeMarkerUntouched", "[[4]]&&&&&{[[4]]", "[[4]]&&&&&{ ... "},
        LinkCase{"TwoLinks", "{[[1]][[2]]", "{ ...  ... "}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// Each 5-byte [[9]] becomes a 36-byte link, so the 503-byte input grows to 3603 bytes from a
// buffer sized exactly for the input.
TEST(RecordLinksBuffer, GrowsOutput) {
    std::string input = "</>";
    for (int i = 0; i < 100; ++i) input += "[[9]]";
    OutputBuffer out(input, static_cast<int32_t>(input.size()));
    PostProcessOutput(out.Text(), out.Capacity(), 31);
    const std::string link = "<TOLMA TYPE=\"1\" VALUE=\",31,9\">&nbsp;";
    std::string expected = "</>";
    for (int i = 0; i < 100; ++i) expected += link;
    EXPECT_EQ(out.Str(), expected);
    EXPECT_GE(out.Capacity(), static_cast<int32_t>(expected.size()));
}

// The end of a format run: a run started from inside another run leaves
// its style tags for the outer run, but still turns record-link markers into
// links carrying the MFN of the record in its slot.
class RunEndPasses : public tolma_test::FormatFixture {};

// With NestedFormatFlag at 1 the [[b]] tags survive, but [[12]] still becomes a link with the
// record's MFN 5.
TEST_F(RunEndPasses, NestedRunKeepsStyleTagsAndMakesLinks) {
    SetRecord(5, {{200, "w"}});
    const std::string program = "'</>[[b]]',V200,'[[/b]] [[12]]'";
    const std::string link = "<TOLMA TYPE=\"1\" VALUE=\",5,12\">&nbsp;";
    FormatUnit().NestedFormatFlag = 1;
    const tolma_test::FormatResult nested = Run(program);
    // Reset before the second run, so that run counts as a top-level run and converts the style
    // tags as well.
    FormatUnit().NestedFormatFlag = 0;
    EXPECT_EQ(nested.Text, "</>[[b]]w[[/b]] " + link);
    EXPECT_EQ(Run(program).Text, "</><b>w</b> " + link);
}

}  // namespace
}  // namespace tolma
