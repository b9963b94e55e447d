// Field items of the formatting language: parsing a selector (V, D, N, G +
// tag) with its subfield, offset, length, indentation and literals, finding
// the field's occurrences, cutting each selection, and deciding which of the
// attached literals are written.
#pragma once
#include <cstdint>

#include "engine/format/format_run.h"

namespace tolma {

// field-item -> [ prefix-commands ] [ |rep| [ "+" ] ] selector [ "^" code ]
//               [ "*" offset ] [ "." length ] [ "(" n [ "," m ] ")" ]
//               [ "+" ] [ |rep| ] [ "cond" ]
// The current symbol is a conditional or repeatable literal or a V, D, N or
// G selector. Writes the item's text at the output position (V and G) or
// only its literals (D and N) and leaves the scanner after the item. k: 0
// outside repeat groups, else the pass number: only the k-th occurrence is
// used, and the repeat flag of the item list is set when it exists.
// Errors: 19 (indentation not closed), 54 ("+" without a repeatable literal).
void ExecuteFieldItem(TFormatRun& run, int32_t k);

// indentation -> "(" n [ "," m ] ")": read straight from the program text
// when the current symbol is "("; n or m not below the line width become 0.
// Error 19 when ")" does not follow the numbers directly.
void ParseFieldIndent(TFormatRun& run, int32_t& n, int32_t& m);

// The byte span of the selection of `code` in a field text (' ' the whole
// text, '*' the first subfield or the text before the first delimiter, any
// other code the first subfield whose upper-cased code matches). first >
// last when the selection is empty.
void SelectSubfield(const char* text, int32_t length, uint8_t code, int32_t& first, int32_t& last);

// Narrows [first, last] by an offset and a length counted in UTF-16 units
// (a byte that is not UTF-8 counts as one unit of one byte).
void ApplyOffsetAndLength(const char* text, int32_t& first, int32_t& last, int32_t offset, int32_t length);

}  // namespace tolma
