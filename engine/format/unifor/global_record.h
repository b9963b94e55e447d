// The record of global variables: slot 0 of the library's private context
// mirrors the list of global variables (line j of variable N is a field with
// tag N), so that format programs read variables through "G" selectors.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolma {

// The lines of a text as a string list cuts them: a line ends at CR LF, LF
// or CR; a last line without an end counts; no empty line follows a final
// line end; an empty text has none.
std::vector<std::string_view> SplitTextLines(std::string_view text);

// Makes the record mirror the whole list: every field removed, then for each
// variable N from 1 (variable 0 is never mirrored) its non-empty lines added
// in order as fields with tag N.
void RebuildGlobalRecord();

// Replaces every field with the tag by the non-empty lines of text, added at
// the end of the record. A tag below 1 only removes.
void ReplaceGlobalField(int32_t tag, std::string_view text);

// Adds the non-empty lines of text as fields with the tag before directory
// entry `position` (1-based, over all fields), or at the end when position
// is 0, negative or beyond the last field; lines put at one position end up
// in reverse order.
void AddGlobalField(int32_t tag, std::string_view text, int32_t position);

}  // namespace tolma
