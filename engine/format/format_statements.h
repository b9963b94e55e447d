// The statement level of the format interpreter: the item loop and the
// dispatch of one item by its first symbol, IF ... THEN ... ELSE ... FI,
// repeat groups with BREAK, MFN, the function statement, spacing and control
// commands, and the column primitives they share with field output.
#pragma once
#include <cstdint>

#include "engine/format/format_run.h"

namespace tolma {

constexpr int32_t kMaxRepeatPasses = 5000;

// item-list -> item { item } (ended by the end symbol or the closing
// character: 0 for a whole program, ')' for REF's list). Runs on the record
// in the run's slot.
void ExecuteFormatItems(TFormatRun& run, uint8_t closing);

// Executes the item that begins at the current symbol with pass number k
// (0 outside repeat groups) and leaves the scanner after it.
void ExecuteFormatItem(TFormatRun& run, int32_t k);

// Column primitives.
void OutputSpaces(TFormatRun& run, int64_t n);           // Xn
void TabToColumn(TFormatRun& run, int64_t n);            // Cn
void TrimTrailingNewLines(TFormatRun& run);              // %
void OutputEscapeLiteral(TFormatRun& run, int32_t start, int32_t length);  // !d..d

}  // namespace tolma
