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

// Makes the record mirror the whole list: for each variable N from 1
// (variable 0 is never mirrored) its non-empty lines in order as fields with
// tag N, and no other field. What it costs follows what changed: the fields
// of the lines the '+7' selectors changed (ReplaceGlobalField,
// AddGlobalField) or NoteGlobalLineChanged named are put back in place, then
// the record is compared with the list, and written whole only when it still
// differs (the list or the record changed by other means).
void RebuildGlobalRecord();

// Notes that line n of the list changed, so that the next rebuild puts its
// fields right.
void NoteGlobalLineChanged(int32_t n);

// Replaces every field with the tag by the non-empty lines of text, added at
// the end of the record. A tag below 1 only removes.
void ReplaceGlobalField(int32_t tag, std::string_view text);

// Adds the non-empty lines of text as fields with the tag before directory
// entry `position` (1-based, over all fields), or at the end when position
// is 0, negative or beyond the last field; lines put at one position end up
// in reverse order. fieldsBefore: the fields the line (already changed) has
// before the new text, when the caller knows it (else -1), so that a field
// put where the mirror has it needs no putting right at the next rebuild.
void AddGlobalField(int32_t tag, std::string_view text, int32_t position, int32_t fieldsBefore = -1);

}  // namespace tolma
