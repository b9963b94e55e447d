// Expressions and conditions of the formatting language: the value stack and
// the recursive-descent evaluators (condition, conjunction, relation, sum,
// product, factor). Text operands are spans of the output buffer, written
// where output would go and given back when the expression is done.
#pragma once
#include <cstdint>

#include "engine/format/format_run.h"

namespace tolma {

// Kinds of values (TValueKind).
enum TValueKind : int32_t {
    kValueNone = 0,     // no value: a factor that failed; nothing on the stack
    kValueNumber = 1,   // one entry
    kValueText = 2,     // two entries: start, then length (on top)
    kValueBoolean = 3,  // one entry: 1 or 0
};

// Thrown when arithmetic gives no finite number (overflow, invalid
// operation): the run ends as an internal failure.
struct NumericFailure {};

void PushNumber(TFormatRun& run, double value);
// Pops the top entry; on an empty stack raises error 102 and answers 0.
double PopNumber(TFormatRun& run);
inline void PushBoolean(TFormatRun& run, bool value) { PushNumber(run, value ? 1.0 : 0.0); }
inline bool PopBoolean(TFormatRun& run) { return PopNumber(run) == 1.0; }
// Removes the entries of a value of the given kind (two for a text).
void DropValue(TFormatRun& run, int32_t kind);

// A text span taken from the stack, clamped to the output buffer.
struct TOutputSpan {
    int32_t Start = 0;
    int32_t Length = 0;
};
TOutputSpan PopSpan(TFormatRun& run);

// condition -> [ NOT ] conjunction { OR conjunction }
// The scanner stands on the first symbol of the expression; on return it
// stands after it and the value is on the stack. k: pass number of the item
// that holds the expression (for the field selectors inside). Answers the
// kind. Output position, column and line width are as before.
int32_t EvalCondition(TFormatRun& run, int32_t k);

// Byte-wise comparison of two text operands (pops both): -1, 0 or 1.
int32_t CompareOutputSpans(TFormatRun& run);
// Whether the right text operand occurs in the left one, ignoring case
// (pops both).
bool OutputSpanContains(TFormatRun& run);

// A double made a whole number toward zero and kept within int32.
int32_t TruncateToInt32(double value);

}  // namespace tolma
