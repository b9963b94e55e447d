// The run state of one format run (TFormatRun), shared by every routine of the
// interpreter: scanner, statements, field output, expressions and functions.
// Also the output primitives, the error model and the call-out dispatch point.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/tolma64.h"

namespace tolma {

// Format error codes: a run answers the first one raised (0 when none).
enum FormatErrorCode : int32_t {
    kFmtNestedGroup = 2,        // a repeat group begins inside a repeat group
    kFmtThenExpected = 8,       // "THEN" does not follow an IF condition
    kFmtParenExpected = 19,     // ")" expected
    kFmtOperandMissing = 20,    // an operand is missing
    kFmtWrongKind = 26,         // a value of the wrong kind
    kFmtRefArgument = 28,       // REF: first argument not a number, or no ","
    kFmtFiExpected = 53,        // "FI" expected
    kFmtPlusLiteral = 54,       // "+" after a selector not followed by a repeatable literal
    kFmtStrayFi = 55,           // "FI" met while skipping, with no IF open
    kFmtOutputLimit = 56,       // the output limit is reached
    kFmtTooManyPasses = 57,     // a repeat group repeated more than 5000 times
    kFmtNotNumber = 58,         // an argument of F is not a number
    kFmtNotText = 60,           // a function used as a statement does not give text
    kFmtSelectorExpected = 61,  // a field selector V or G is expected
    kFmtDivisionByZero = 62,    // division by zero
    kFmtBadSymbol = 99,         // a character or symbol that begins nothing
    kFmtEndReadTwice = 100,     // the end of the text read a second time (strict errors)
    kFmtStackEmpty = 102,       // a value taken from an empty value stack
    // Codes of this library beyond the language's own (also in tolma64.h):
    kFmtInternalFailure = 1000, // the run was cut short by an internal failure
    kFmtTooDeep = 1001,         // nesting of runs or of the program passed its bound
};

// Symbol kinds of the scanner (kind 18 does not occur).
enum SymbolKind : int32_t {
    kSymNone = 0,
    kSymSelectorV = 1,      // V + tag
    kSymSelectorDN = 2,     // D or N + tag
    kSymCondLiteral = 3,    // "text"
    kSymRepLiteral = 4,     // |text|
    kSymSubfield = 5,       // ^ + code
    kSymMode = 6,           // MPL, MPU, MHL, MHU, MDL, MDU
    kSymReserved = 7,       // IF THEN ELSE FI MFN BREAK
    kSymFunction = 8,       // RSUM ... S, &name
    kSymSpacing = 9,        // Cn, Xn, #, %, /
    kSymWord = 10,          // any other word
    kSymNumber = 11,        // a number
    kSymLiteral = 12,       // 'text' or `text`
    kSymEscape = 13,        // !d text d
    kSymChar = 14,          // ( ) * + , - . ; [ ]
    kSymRelation = 15,      // = < > : <> <= >=
    kSymEnd = 16,           // end of the text, or after the first error
    kSymControl = 17,       // NP, NC
    kSymSelectorG = 19,     // G + number
};

constexpr int32_t kFormatOutputLimit = 100000000;  // characters per run
constexpr int32_t kOutputGrowth = 32000;            // growth step of the output buffer
constexpr int kMaxNestedRuns = 16;                  // runs started inside runs
constexpr int kMaxProgramDepth = 256;               // recursion of expressions, functions, IF, REF
constexpr int kMaxThreadDepth = 1024;               // the same, over all runs nested on a thread

// The item-list state of one ExecuteFormatItems call (a program, or REF's list).
struct TItemList {
    int32_t FieldCount = 0;   // fields of the record being formatted
    bool RepeatFlag = false;  // an item found the occurrence of the current pass
    bool GroupFlag = false;   // a repeat group of this list is running
    uint8_t Closing = 0;      // character that ends the list: 0 or ')'
};

// The value stack of expressions: entries numbered from 1 (index 0 unused);
// the storage belongs to the run level's buffers.
struct TValueStack {
    std::vector<double>* Entries = nullptr;
    int32_t Count = 0;
};

// One entry of a field item's prefix or suffix list: Kind is '"' (conditional
// literal), '|' (repeatable), '+' (repeatable joined by "+"), 'C', 'X', '#',
// '/', '%' (spacing), '!' (escape literal) or 'M' (mode). First and Second:
// a literal's start and length in the program; a command's number; a mode's
// letter and case letter.
struct TFieldLiteral {
    char Kind = 0;
    int32_t First = 0;
    int32_t Second = 0;
};

// The optional symbol fields a scan may write (bits of
// TFormatRun::SymbolWrites); the kind, the word and the scanner's position it
// writes always.
enum SymbolFieldBits : uint8_t {
    kWroteNumber = 1,
    kWroteLiteralLength = 2,
    kWroteNumberValue = 4,
    kWroteFunctionCode = 8,
    kWroteFunctionKind = 16,
};

struct TCompiledFormat;

// Work buffers of one run level: the argument and result texts of "S" and
// the "&" calls. Each nesting level of runs has its own, so a run started
// from inside a call-out never overwrites the texts of the call in progress.
struct TRunBuffers {
    std::string Program;         // private copy of the program text
    std::string FunctionArg;     // text written by S and "&" calls
    std::string CallArg;         // argument of an "&" call
    std::string CallResult;      // result of an "&" call
    std::string NumberText;      // text of the function F
    std::vector<double> Stack;   // storage reused by the value stack
    std::vector<TFieldLiteral> Prefixes;  // prefix list of the field item in progress
    std::shared_ptr<const TCompiledFormat> Compiled;  // compiled form of Program, null: not compiled
};

// State of one Tolma_Format run. All positions are offsets (into the program
// copy or the context's output), never pointers, so they stay valid when the
// output buffer grows and moves.
struct TFormatRun {
    TDbSpace* Context = nullptr;
    int32_t Slot = 0;            // record slot being formatted (REF changes it)
    int32_t RefSlot = 0;         // highest slot in use by the run
    int32_t LastMfn = 0;         // highest MFN REF accepts
    int32_t LineWidth = kFormatOutputLimit;
    int32_t FirstError = 0;
    uint32_t ErrorCount = 0;     // errors raised, the first included
    int32_t ModeParam = 0;       // mode argument of Tolma_Format, handed to call-outs
    bool HasCallerName = false;  // callerName was not nil: "&" calls are made

    // Scanner.
    const char* Text = "";       // NUL-terminated program (the run's copy)
    int32_t TextLength = 0;
    uint8_t Ch = ' ';            // current character
    uint8_t Look = ' ';          // lookahead
    int32_t ScanPos = 0;         // next byte to read into the lookahead
    int32_t Kind = kSymNone;     // symbol kind
    char Word[11] = {};          // symbol text, upper-cased, NUL-terminated
    int32_t WordLength = 0;
    int32_t FunctionCode = 0;
    int32_t FunctionKind = 0;
    int32_t Number = 0;          // tag, command number, literal start, mode letter
    int32_t LiteralLength = 0;   // literal length, case letter
    double NumberValue = 0;
    uint8_t SymbolWrites = 0;    // SymbolFieldBits of the optional fields the last scan wrote
    const TCompiledFormat* Compiled = nullptr;  // the program's symbols; null: scan every symbol

    // Output.
    int32_t OutPos = 0;
    int64_t Column = 1;          // 64-bit: the language adds unbounded numbers to it
    int32_t ModeLetter = 'P';
    int32_t CaseLetter = 'L';
    int32_t ModeStart = 0;

    TValueStack Stack;
    TItemList* Items = nullptr;  // item list in progress
    int Depth = 0;               // recursion depth of the program
    TRunBuffers* Buffers = nullptr;
};

// ---- Output primitives -------------------------------------------------------

// Grows the context's output so that position pos can be written (by at
// least 32000 and at least doubling, up to the output limit, so that a long
// output is copied a bounded number of times) and sets the line width back to the output limit. Throws
// std::bad_alloc when memory cannot be had.
void GrowOutput(TFormatRun& run, int64_t pos);

// Stores ch at position pos of the output, growing the buffer first when pos
// is at or beyond its capacity.
inline void PutOutputChar(TFormatRun& run, int32_t pos, uint8_t ch) {
    if (pos >= run.Context->OutputCapacity) GrowOutput(run, pos);
    run.Context->OutputText[pos] = static_cast<char>(ch);
}

// The position after the one just written; at the output limit raises error
// 56 and answers the position unchanged.
int32_t OutputLimitReached(TFormatRun& run);
inline int32_t NextOutputPos(TFormatRun& run) {
    if (run.OutPos < kFormatOutputLimit) return run.OutPos + 1;
    return OutputLimitReached(run);
}

// Writes one byte at the output position and advances it (PutOutputChar +
// NextOutputPos); the column is not touched.
inline void EmitByte(TFormatRun& run, uint8_t ch) {
    PutOutputChar(run, run.OutPos, ch);
    run.OutPos = NextOutputPos(run);
}

// Makes room for the part of a row of count bytes that fits before the output
// limit: grows the output, advances the output position past that part and
// answers where the caller writes it; bulk receives its length. With nothing
// fitting (or count <= 0) answers null and bulk 0. The rest of the row
// (count - bulk bytes) is the caller's to emit through EmitByte.
char* ClaimOutputRow(TFormatRun& run, int64_t count, int64_t& bulk);

// Writes `count` copies of ch as EmitByte would one by one (at the output
// limit the last position is overwritten), without a per-byte loop.
void EmitRepeated(TFormatRun& run, uint8_t ch, int64_t count);

// Writes a line end (byte 13) and sets the column to 1.
void OutputNewLine(TFormatRun& run);

// Error model: the first error is stored and ends the scanning (the current
// character becomes 0, the symbol kind the end); a later one throws
// FormatErrorException when StrictFormatErrors is on, else ends the scanning
// too without being stored.
void RaiseFormatError(TFormatRun& run, int32_t code);

// The "FORMAT ERROR" exception of strict format errors; caught by the run
// and by REF.
struct FormatErrorException {
    const char* Message = "FORMAT ERROR";
};

// Whether the third option byte (strict format errors) is set.
bool StrictFormatErrorsOn();

// Enters one level of program recursion; false (and error kFmtTooDeep raised)
// when the bound is passed. Every true result must be paired with LeaveDepth.
bool EnterDepth(TFormatRun& run);
void LeaveDepth(TFormatRun& run);

// The recursion depth of the program at one point, to be put back when an
// exception has unwound items below it (REF ends only its nested items).
struct TDepthMark {
    int Run = 0;
    int Thread = 0;
};
TDepthMark MarkDepth(const TFormatRun& run);
void RestoreDepth(TFormatRun& run, const TDepthMark& mark);

// MFN of the record in the run's slot (0 for a bad slot, -400 without a
// master file).
int32_t CurrentMfn(TFormatRun& run);

// The dispatch point of "&" calls: name "UNIFOR" or "UF" calls UNIFOR,
// "UMARCI" calls UMARCI, each with (context, slot, mode, lineWidth,
// occurrence, argument, result); any other name calls nothing. result is
// emptied first.
void CallFormatExtension(TFormatRun& run, const char* name, int32_t lineWidth,
                         int32_t occurrence, const char* argument, std::string& result);

// A call-out library as the interpreter sees it: the run (context, slot
// Slot, mode ModeParam), the line width, the pass number, the argument
// text; it stores its result text in result. It may start nested runs.
using FormatExtensionHandler = void (*)(TFormatRun& run, int32_t lineWidth, int32_t occurrence,
                                        const char* argument, std::string& result);

#ifdef TOLMA_TEST_SEAMS
// Test support, built only into the tests' programs: installs a handler in
// place of the library's own for a call-out name (with nullptr, the library's
// own comes back): "UNIFOR" serves both "UNIFOR" and "UF", "UMARCI" serves
// "UMARCI". Answers false for any other name.
bool SetFormatExtensionHandler(const char* library, FormatExtensionHandler handler);
#endif

// One complete run of the program loaded in context over record `slot`
// (the body of Tolma_Format). Answers 0, the first format error code,
// kFmtInternalFailure when an internal failure (out of memory, arithmetic
// with no finite result) cut the run short with no earlier error, kFmtTooDeep
// when runs nest deeper than kMaxNestedRuns (the output is then emptied,
// unless an enclosing run is writing the same context's output) or the
// program nests deeper than kMaxProgramDepth, or -102 for a bad slot or a
// null context. Never throws.
int32_t RunFormat(TDbSpace* context, int32_t slot, int32_t refBase, int32_t mode,
                  const char* callerName) noexcept;

}  // namespace tolma
