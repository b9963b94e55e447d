// Format functions of the formatting language: the common executor and its
// dispatch table by function code, the running and skipping of function
// arguments, the field tests A and P, and the "&" call-outs to the function
// libraries (through CallFormatExtension).
#pragma once
#include <cstdint>

#include "engine/format/format_run.h"

namespace tolma {

// The record of a function argument run by RunFunctionArgument.
struct TFunctionArgument {
    int32_t Start = 0;        // output position where the argument's text begins
    int64_t SavedColumn = 1;
    int32_t SavedLineWidth = 0;
    int32_t Length = 0;       // bytes the argument's items wrote
};

// function -> function-word "(" argument ")" [ indentation ]
// The current symbol is the function word. statement: the function stands as
// a statement (1) or is an operand (0); k: pass number of the item. A number
// or truth function pushes one value; a text function writes its text at the
// output position. A word not followed by "(" is consumed and does nothing.
// Error 19 when the closing parenthesis is missing.
void ExecuteFormatFunction(TFormatRun& run, bool statement, int32_t code, int32_t kind, int32_t k);

// argument -> { item } up to the ")" that matches the function's "(": runs
// the items with pass number k and records where their text went.
TFunctionArgument RunFunctionArgument(TFormatRun& run, int32_t k);

// Gives an argument's text back: output position, column and line width as
// recorded when the argument began.
void DiscardFunctionArgument(TFormatRun& run, const TFunctionArgument& argument);

// Advances to the ")" that closes the current argument without running it.
void SkipFunctionArgument(TFormatRun& run);

}  // namespace tolma
