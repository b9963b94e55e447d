#include "engine/format/format_callouts.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/format/field_selectors.h"
#include "engine/format/format_expressions.h"
#include "engine/format/format_functions.h"
#include "engine/format/format_output.h"
#include "engine/format/format_scanner.h"
#include "engine/format/format_state.h"
#include "engine/format/format_statements.h"
#include "engine/format/unifor/unifor_frame.h"
#include "engine/foundation/unicode_case.h"
#include "engine/storage/db_context.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/master_file.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/record_slot.h"
#include "engine/storage/term_context.h"

namespace tolma {
namespace {

constexpr size_t kMaxTermBytes = 255;

// Highest MFN REF accepts: read from the master file the first time.
int32_t LastMfnOf(TFormatRun& run) {
    if (run.LastMfn < 0) {
        const int32_t next = NextMfnOfDatabase(*run.Context);
        run.LastMfn = next > 0 ? next - 1 : 0;
    }
    return run.LastMfn;
}

// Runs REF's items on the record just read into the REF slot. An exception of
// the nested items (a later error under strict format errors, a failed
// selector) ends these items only.
void RunReferencedItems(TFormatRun& run) {
    FormatUnitState& unit = FormatUnit();
    const uint8_t outerNested = unit.NestedFormatFlag;
    TItemList* const outerItems = run.Items;
    const TDepthMark depth = MarkDepth(run);
    unit.NestedFormatFlag = 1;
    try {
        ExecuteFormatItems(run, ')');
    } catch (const FormatErrorException&) {
        run.Items = outerItems;
        RestoreDepth(run, depth);
    } catch (const SelectorFailure&) {
        run.Items = outerItems;
        RestoreDepth(run, depth);
    } catch (...) {
        // Any other failure ends the whole run; the process-wide flag must
        // not stay set for the runs that follow.
        unit.NestedFormatFlag = outerNested;
        throw;
    }
    unit.NestedFormatFlag = outerNested;
}

// indentation of an "&" call -> "(" n [ "," m ] ")", read from the program
// text; error 19 when ")" does not follow the numbers.
void ParseCallIndent(TFormatRun& run, int32_t& n, int32_t& m) {
    if (FirstWordChar(run) != '(') return;
    n = ReadFormatNumber(run);
    if (run.Ch == ',') m = ReadFormatNumber(run);
    if (run.Ch == ')') {
        NextFormatChar(run);
        NextFormatSymbol(run);
    } else {
        RaiseFormatError(run, kFmtParenExpected);
    }
}

}  // namespace

// REF -> "REF" "(" expression "," items ")"
void ExecuteRefFunction(TFormatRun& run, int32_t k) {
    const int32_t kind = EvalCondition(run, k);
    if (run.FirstError != 0) {  // the run is ending: no record is read
        DropValue(run, kind);
        return;
    }
    if (kind != kValueNumber) {
        RaiseFormatError(run, kFmtRefArgument);
        DropValue(run, kind);
        return;
    }
    if (FirstWordChar(run) != ',') {
        RaiseFormatError(run, kFmtRefArgument);
        PopNumber(run);
        return;
    }
    NextFormatSymbol(run);
    const double v = PopNumber(run);
    const int32_t mfn = std::fabs(v - 1) < 2147483647.0 ? static_cast<int32_t>(v) : 0;
    TDbSpace& context = *run.Context;
    if (mfn < 1 || mfn > LastMfnOf(run) || run.RefSlot >= context.ShelfCount) {
        SkipFunctionArgument(run);
        return;
    }
    const int32_t outerSlot = run.Slot;
    ++run.RefSlot;
    const bool read = ReadRecordIntoSlot(context, run.RefSlot, mfn) == 0;
    if (read) {
        run.Slot = run.RefSlot;
        RunReferencedItems(run);
    }
    --run.RefSlot;
    // Back on the record the run came from (also when the caller's REF base
    // was not the slot after it).
    run.Slot = outerSlot;
    if (!read) SkipFunctionArgument(run);
}

// L -> "L" "(" items ")"
void ExecuteLookupFunction(TFormatRun& run, int32_t k) {
    const TFunctionArgument argument = RunFunctionArgument(run, k);
    DiscardFunctionArgument(run, argument);
    if (argument.Length <= 0) {
        PushNumber(run, 0);
        return;
    }
    // Room beyond the term: the dictionary search leaves the term it stops
    // on in the buffer.
    char term[4 * (kMaxTermBytes + 1)] = {};
    const size_t length = static_cast<size_t>(argument.Length) < kMaxTermBytes ? argument.Length : kMaxTermBytes;
    std::memcpy(term, run.Context->OutputText + argument.Start, length);
    int32_t mfn = 0;
    const char* const path = run.Context->InvPath;
    TDbSpace* lookup = path != nullptr && *path != 0 ? CreateContext() : nullptr;
    if (lookup != nullptr) {
        try {
            // The same database: its terms are folded as the run's are.
            if (OpenInvertedFile(*lookup, path, kInvModeRead, run.Context->LetterFolding) == 0) {
                UpperCaseUtf8Buffer(term);
                if (FindTerm(*lookup, term, true) == 0 && NextPosting(*lookup) == 0) {
                    mfn = PostingField(*lookup, 1);
                }
            }
        } catch (...) {
            DestroyContext(lookup);
            throw;
        }
        DestroyContext(lookup);
    }
    PushNumber(run, mfn > 0 ? mfn : 0);
}

// S -> "S" "(" items ")" [ indentation ]
void ExecuteTextFunction(TFormatRun& run, bool statement, int32_t k) {
    int32_t n = 0;
    int32_t m = 0;
    const TFunctionArgument argument = RunFunctionArgument(run, k);
    NextFormatSymbol(run);  // past the closing parenthesis, whatever it is
    ParseFieldIndent(run, n, m);
    if (!statement) return;
    if (run.FirstError != 0) {  // the run is ending: nothing more is written
        DiscardFunctionArgument(run, argument);
        return;
    }
    if (static_cast<int64_t>(argument.Start) + 3 * static_cast<int64_t>(argument.Length) >= kFormatOutputLimit) {
        RaiseFormatError(run, kFmtOutputLimit);
        return;
    }
    DiscardFunctionArgument(run, argument);
    std::string& text = run.Buffers->FunctionArg;
    text.assign(run.Context->OutputText + argument.Start, static_cast<size_t>(argument.Length));
    if (!text.empty()) OutputFunctionText(run, text, n, m, k);
}

// call -> "&" name "(" items ")" [ indentation ]
void ExecuteExtensionCall(TFormatRun& run, const char* name, int32_t k) {
    int32_t n = 0;
    int32_t m = 0;
    const TFunctionArgument argument = RunFunctionArgument(run, k);
    NextFormatSymbol(run);  // past the closing parenthesis, whatever it is
    // A run that met an error before the call is made (in its argument, say)
    // calls no library with what is left of the argument; an indentation
    // left open is an error of its own that still lets the call write.
    const bool erredBefore = run.FirstError != 0;
    ParseCallIndent(run, n, m);
    // The texts of this call live in this call's own strings: a nested run
    // started by the library on this thread uses the buffers of its own
    // level and cannot overwrite them.
    std::string callArg(run.Context->OutputText + argument.Start, static_cast<size_t>(argument.Length));
    std::string result;
    DiscardFunctionArgument(run, argument);
    if (erredBefore) return;
    if (run.HasCallerName) CallFormatExtension(run, name, run.LineWidth, k, callArg.c_str(), result);
    if (run.Items != nullptr) run.Items->FieldCount = SlotFieldCount(*run.Context, run.Slot);
    const size_t zero = result.find('\0');
    if (zero != std::string::npos) result.resize(zero);
    if (!result.empty()) OutputFunctionText(run, result, n, m, k);
}

void OutputFunctionText(TFormatRun& run, std::string_view text, int32_t n, int32_t m, int32_t k) {
    TFieldLine line;
    line.FirstIndent = n;
    line.NextIndent = m;
    if (run.Column == 1 && n > 0) {
        EmitRepeated(run, ' ', n);
        run.Column += n;
        line.IndentPending = false;
    } else {
        line.IndentPending = true;
    }
    line.LastBreak = 0;  // the indentation's blanks are no break point
    line.LineStart = run.OutPos;
    const bool markup = run.ModeLetter != 'P';
    const size_t length = text.size();
    bool inGroup = false;
    bool atStart = true;
    size_t i = 0;
    while (i < length) {
        while (markup && i < length) {
            const char b = text[i];
            if (b == '<') {
                inGroup = true;
                ++i;
            } else if (b == '=' && inGroup) {
                while (i < length && text[i] != '>') ++i;
                ++i;
                inGroup = false;
            } else if (b == '>') {
                inGroup = false;
                if (i + 1 < length && text[i + 1] == '<') {
                    OutputSubfieldPunctuation(run, '<', line.LastBreak);
                    i += 2;
                } else {
                    ++i;
                }
            } else if (b == '^') {
                // A "^" that ends the text has no code: it is dropped.
                if (!atStart && i + 1 < length) {
                    OutputSubfieldPunctuation(run, static_cast<uint8_t>(text[i + 1]), line.LastBreak);
                }
                i += 2;
            } else {
                break;
            }
        }
        atStart = false;
        if (i < length) {
            const uint8_t b = static_cast<uint8_t>(text[i]);
            if (b == ' ') line.LastBreak = run.OutPos;
            EmitByte(run, b);
            ++i;
            ++run.Column;
            line.MoreToCome = i < length;
            WrapFieldLine(run, line);
        }
    }
    if (k > 0 && run.Items != nullptr) run.Items->RepeatFlag = true;
}

}  // namespace tolma
