#include "engine/format/unifor/unifor_post_requests.h"

#include "engine/format/format_state.h"

namespace tolma {
namespace {

void RequestPunctuation(UniforCall&) { FormatUnit().PunctuationPassFlag = 1; }
void RequestBracketRemoval(UniforCall&) { FormatUnit().BracketPassFlag = 1; }
void RequestRtfStrip(UniforCall&) { FormatUnit().StripRtfPassFlag = 1; }

constexpr UniforSelector kRows[] = {
    {"!", RequestPunctuation},     // tidy punctuation of the output
    {"[", RequestBracketRemoval},  // delete "[[" ... "]]" spans of the output
    {"+F", RequestRtfStrip},       // strip RTF control words from the output
};

}  // namespace

UniforSelectorTable PostPassRequestSelectors() { return kRows; }

}  // namespace tolma
