// Post-processing of a format run's output: style tags ("[[b]]", "[[/b]]",
// colour and size tags ...) into HTML or RTF markup, and record-link markers
// ("[[12]]") into links. Both work on the text after the first "&&&&&".
#pragma once
#include <cstdint>
#include <string_view>

namespace tolma {

// HTML colour texts of the colour tag, index 0 to 16.
extern const std::string_view kHtmlColourNames[17];
// The RTF colour-table group whose entry N is kHtmlColourNames[N].
extern const std::string_view kRtfColourTable;

// Converts the style tags of a NUL-terminated output text. text has room for
// capacity + 1 bytes and is malloc-allocated (a context's OutputText); when
// the converted text does not fit, text is reallocated and capacity raised
// (both may change). The kind is taken from the text after the first "&&&&&"
// (or the start): RTF when it has at least 5 characters and begins with "{"
// or "\", HTML when it has at least 5 characters and begins with "</>";
// otherwise nothing changes. In RTF, a colour tag puts kRtfColourTable at the
// front of the document group. Throws std::bad_alloc only (text unchanged).
void ConvertStyleTags(char*& text, int32_t& capacity);

// Replaces record-link markers "[[n]]" (n a non-zero decimal integer) of the
// text after the first "&&&&&": in HTML (text begins with "</>") by
//   <TOLMA TYPE="1" VALUE=",<recordMfn>,<n>">&nbsp;
// and in RTF (text begins with "{") by " ... ". Other markers stay. Same
// buffer rules as ConvertStyleTags. recordMfn is the MFN of the record in
// the run's slot.
void PostProcessOutput(char*& text, int32_t& capacity, int32_t recordMfn);

}  // namespace tolma
