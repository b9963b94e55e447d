// Field output of a format run: output modes (MPL ... MDU) and the upper-case
// form, unconditional literals, the literals and commands attached to a field
// item, subfield punctuation, the data-mode end of a field, and the line
// break of field output.
#pragma once
#include <cstdint>

#include "engine/format/format_run.h"

namespace tolma {

// Line state of the field item being written.
struct TFieldLine {
    int32_t LineStart = 0;      // output position where the current line began
    int32_t LastBreak = 0;      // position of the last blank of the line, 0 for none
    bool IndentPending = false; // the first-line indent has not been written
    bool MoreToCome = false;    // text of the occurrence still follows
    int32_t FirstIndent = 0;    // n of the indentation (n,m)
    int32_t NextIndent = 0;     // m
};

// Mode command: flushes a pending upper case, stores the mode and case
// letters ('P', 'H', 'D'; 'L', 'U') and starts the mode at the output position.
void SetFormatMode(TFormatRun& run, int32_t modeLetter, int32_t caseLetter);

// In the "U" case, upper-cases (simple Unicode mapping) the UTF-8 text
// written since the mode began. The upper-case form may be longer or shorter
// than the text: the output position moves with it (cut at the output limit,
// error 56). Bytes that are not valid UTF-8 stay as they are.
void FlushCaseMode(TFormatRun& run);

// Writes count bytes of src at the output position (the column is not
// touched), as EmitByte would one by one at the output limit.
void EmitBytes(TFormatRun& run, const char* src, int64_t count);

// Writes the program bytes [start, start + length), cut to the program text,
// as EmitBytes does; nothing for an empty or outside span.
void EmitProgramText(TFormatRun& run, int32_t start, int32_t length);

// The unconditional literal item (symbol kind 12): a new line first when it
// would pass the line width; advances the scanner past it.
void OutputLiteral(TFormatRun& run);

// Runs a field item's prefix list (phase 0 or 1) or suffix list (phase 2).
// occurrence: c, the occurrence count (1 for the first); isLast: the
// occurrence is the last (phase 2).
void OutputFieldLiterals(TFormatRun& run, TFieldLine& line, const TFieldLiteral* list, int32_t count,
                         int32_t phase, int32_t occurrence, bool isLast);

// Writes the program bytes [start, start + length) of a literal entry, as
// field text (line breaks, last break). suffix: written in phase 2.
void OutputLiteralEntry(TFormatRun& run, TFieldLine& line, int32_t start, int32_t length, bool suffix);

// Writes the punctuation of a subfield code ("; " for A and "<", ", " for
// B..I, ". " otherwise); a blank becomes lastBreak while the column is
// within the line width.
void OutputSubfieldPunctuation(TFormatRun& run, uint8_t code, int32_t& lastBreak);

// The end of an occurrence in mode "D": "." unless the text already ends in
// punctuation, then two blanks when the column is above 1.
void EndFieldPunctuation(TFormatRun& run, TFieldLine& line);

// The line break of field output while the column is past the line width.
void BreakFieldLine(TFormatRun& run, TFieldLine& line);
inline void WrapFieldLine(TFormatRun& run, TFieldLine& line) {
    if (run.Column > run.LineWidth) BreakFieldLine(run, line);
}

// First-line indent of an occurrence: n blanks when the column is 1 and n is
// above 0 (the selection is not empty; the caller checks).
void WriteFirstLineIndent(TFormatRun& run, TFieldLine& line);

// The data writer: writes the bytes [first, last] of data, one occurrence's
// selection, in the current mode. suffixFollows: a suffix literal is written
// after the occurrence.
void WriteFieldSelection(TFormatRun& run, TFieldLine& line, const char* data, int32_t first, int32_t last,
                         bool suffixFollows);

}  // namespace tolma
