// Format functions that reach beyond the record or write a text of their
// own: REF (format another record of the database), L (first MFN of a
// dictionary term), S (text written again, indented, in the current mode) and
// the "&" call-outs to the function libraries, with the writer of their text.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/format/format_run.h"

namespace tolma {

// REF(mfn-expression, items): the current symbol is the first of the
// argument; leaves the scanner on the closing ")" (not consumed). Error 28
// when the first argument is not a number or no "," follows it.
void ExecuteRefFunction(TFormatRun& run, int32_t k);

// L(items): pushes the MFN of the first posting of the argument's text as a
// term of the run's inverted file (0 when empty, not found, or no file).
void ExecuteLookupFunction(TFormatRun& run, int32_t k);

// S(items) [ (n,m) ]: consumes its ")" and indentation. As a statement the
// argument's text is written again through OutputFunctionText; as an operand
// it stays where the items wrote it. Error 56 (statement) when the argument's
// start plus three times its length reaches the output limit.
void ExecuteTextFunction(TFormatRun& run, bool statement, int32_t k);

// &name(items) [ (n,m) ]: consumes its ")" and indentation; hands the
// argument's text to the function library named ("UNIFOR", "UF", "UMARCI")
// and writes its result through OutputFunctionText. Error 19 when the
// indentation is not closed right after its numbers.
void ExecuteExtensionCall(TFormatRun& run, const char* name, int32_t k);

// Writes text at the output position in the current mode with first-line
// indent n and further-line indent m: outside the mode "P" the markup
// "<", ">", "<...=...>" is dropped and "^"+code becomes the subfield
// punctuation (dropped at the very start). With k > 0 sets the repeat flag.
void OutputFunctionText(TFormatRun& run, std::string_view text, int32_t n, int32_t m, int32_t k);

}  // namespace tolma
