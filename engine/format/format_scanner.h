// The scanner of the formatting language: reads the run's program one byte at
// a time and classifies the next symbol on demand (kind, upper-cased word,
// number, literal span, function code), or takes it from the program's
// compiled form. Its tables are the language's symbols, reserved words and
// functions.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/config/library_config.h"
#include "engine/format/format_compiled.h"
#include "engine/format/format_run.h"

namespace tolma {

// Function codes of the format functions (code 18: an "&" call).
enum FormatFunctionCode : int32_t {
    kFnRsum = 1, kFnRmin = 2, kFnRmax = 3, kFnRavr = 4,
    kFnVal = 11, kFnF = 12, kFnA = 13, kFnP = 14, kFnL = 15,
    kFnRef = 16, kFnS = 17, kFnCall = 18,
};

// Kind of the value a function gives (index: function code): 1 number,
// 2 text, 3 truth value, 0 for the unused codes 5 to 10.
inline constexpr std::string_view kFunctionKindTable = "111100000012331222";

// Moves one character on: the lookahead becomes the current character and
// the next byte of the program the lookahead. Nothing moves once the current
// character is the zero byte; the lookahead never reads past the terminator.
// The scan position keeps counting past the terminator, so that the span of
// a literal left open at the end of the text covers the rest of the text.
inline void NextFormatChar(TFormatRun& run) {
    if (run.Ch == 0) return;
    run.Ch = run.Look;
    if (run.Look != 0) run.Look = static_cast<uint8_t>(run.Text[run.ScanPos]);
    ++run.ScanPos;
}

// The program byte at index i; 0 outside the text (the terminator included).
inline uint8_t ProgramByteAt(const TFormatRun& run, int64_t i) {
    return i >= 0 && i < run.TextLength ? static_cast<uint8_t>(run.Text[i]) : 0;
}

// The upper-case form of a character through the library's upper-case table
// (0 gives 0; all zeros until the tables are loaded). Byte k of the table
// holds the image of code k + 1; the table itself never moves.
inline uint8_t UpCaseFormatChar(uint8_t ch) {
    static const uint8_t* const table = LibrarySettings().UpperCaseTable();
    return ch == 0 ? 0 : table[ch - 1];
}

// Skips to the next digit and reads a decimal number (32-bit, wrapping);
// 0 when the text ends first.
int32_t ReadFormatNumber(TFormatRun& run);

// Whether the word names a function; sets the function code and kind.
bool LookupFormatFunction(TFormatRun& run);

// Whether the word is a reserved word.
bool LookupFormatKeyword(const TFormatRun& run);

// Scans the next symbol from the program text, setting the symbol fields of
// the run and SymbolWrites (the optional fields it wrote).
void ScanNextFormatSymbol(TFormatRun& run);

// Recognises the next symbol and sets the symbol fields of the run. Errors:
// 99 for a character that begins no symbol, 19 for "MFN(", "NP(" or "NC("
// not closed right after the number, 100 for the end read twice when strict
// format errors are on. A symbol the run's compiled form holds for this
// position and state is taken from it.
inline void NextFormatSymbol(TFormatRun& run) {
    const int32_t compiled = NextCompiledSymbol(run);
    if (compiled >= 0) {
        ApplyScannedSymbol(run, run.Compiled->Symbols[static_cast<size_t>(compiled)]);
    } else {
        ScanNextFormatSymbol(run);
    }
}

// Tests on the current symbol.
inline bool WordIs(const TFormatRun& run, std::string_view word) {
    return std::string_view(run.Word, static_cast<size_t>(run.WordLength)) == word;
}
inline char FirstWordChar(const TFormatRun& run) { return run.Word[0]; }

}  // namespace tolma
