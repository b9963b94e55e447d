// Numeric format functions: RSUM, RMIN, RMAX, RAVR and VAL (numbers found in
// the text of format items) and F (a number written in exponent or fixed
// form).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/format/format_functions.h"
#include "engine/format/format_run.h"

namespace tolma {

// A number text of the numeric functions: an optional "-", digits and at
// most one "." among or after them ("12." is 12, "-.5" is -0.5). Answers
// false (value untouched) for anything else, "-" alone and "+5" included.
bool ParseNumberText(std::string_view text, double& value);

// Scans the argument's text in the output for numbers and pushes them (the
// first only when firstOnly); answers how many values were pushed.
int32_t ExtractNumbers(TFormatRun& run, const TFunctionArgument& argument, bool firstOnly);

// RSUM, RMIN, RMAX, RAVR (k is ignored: their argument sees all occurrences)
// and VAL: the current symbol is the first of the argument; pushes the value
// and gives the argument's text back.
void ExecuteNumberFunction(TFormatRun& run, int32_t code, int32_t k);

// F(value [, width [, decimals]]): the current symbol is the first of the
// argument; writes the text of FormatFNumber at the output position.
// Errors: 58 for an argument that is not a number.
void ExecuteFFunction(TFormatRun& run, int32_t k);

// The text F writes for value with argCount (1..3) arguments. The digits are
// those of the value's decimal expansion rounded half up, at most 18
// significant digits (later ones written as 0; digits past the 15th
// significant digit are not promised). A row of asterisks is cut at one byte
// beyond the output limit. Throws NumericFailure for a value that is not
// finite.
std::string FormatFNumber(double value, int argCount, int32_t width, int32_t decimals);

}  // namespace tolma
