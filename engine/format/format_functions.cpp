#include "engine/format/format_functions.h"

#include <string>

#include "engine/format/field_selectors.h"
#include "engine/format/format_expressions.h"
#include "engine/format/format_scanner.h"
#include "engine/format/format_state.h"
#include "engine/format/format_statements.h"
#include "engine/storage/record_codec.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

// P(selector) and A(selector): whether the field, or its subfield, is
// present (P) or absent (A).
// field-test -> ("A" | "P") "(" (V | G) tag [ "^" code ] ")"
void TestFieldPresence(TFormatRun& run, int32_t code, int32_t k) {
    if (run.Kind != kSymSelectorV && run.Kind != kSymSelectorG) {
        RaiseFormatError(run, kFmtSelectorExpected);
        PushBoolean(run, code == kFnA);
        return;
    }
    TItemList* list = run.Items;
    const int32_t fieldCount = SlotFieldCount(*run.Context, run.Slot);
    if (list != nullptr) list->FieldCount = fieldCount;
    const bool global = run.Kind == kSymSelectorG;
    const int32_t tag = run.Number;
    NextFormatSymbol(run);
    uint8_t subfield = ' ';
    if (run.Kind == kSymSubfield) {
        subfield = static_cast<uint8_t>(run.Word[1]);
        NextFormatSymbol(run);
    }

    TDbSpace* space = global ? FormatUnit().PrivateContext : run.Context;
    const int32_t slot = global ? 0 : run.Slot;
    const TShelf* shelf = space != nullptr ? ShelfAt(*space, slot) : nullptr;
    const int32_t count = shelf != nullptr ? static_cast<int32_t>(shelf->Directory.size()) : 0;

    // Whether occurrence text holds the subfield (a "^" before its last byte
    // whose next byte upper-cases to the code).
    auto holds = [subfield](std::string_view text) {
        if (subfield == ' ' || subfield == '*') return true;
        for (size_t j = 0; j + 1 < text.size(); ++j) {
            if (text[j] == '^' && UpCaseFormatChar(static_cast<uint8_t>(text[j + 1])) == subfield) return true;
        }
        return false;
    };

    bool found = false;
    int32_t occurrence = 0;
    for (int32_t i = 0; i < count && !found; ++i) {
        const TDirectoryEntry& entry = shelf->Directory[static_cast<size_t>(i)];
        if (entry.Tag != tag || (!global && entry.Length == 0)) continue;
        ++occurrence;
        if (k > 0 && occurrence != k) continue;
        const std::string_view text = FieldText(*shelf, i + 1);
        if (k > 0) {
            if (list != nullptr) list->RepeatFlag = true;
            found = holds(text);
            break;
        }
        found = holds(text);
    }
    PushBoolean(run, code == kFnP ? found : !found);
}

// An "&" call: &name(argument) [ indentation ]. The argument's text goes to
// the function library named, whose result is written in its place.
void ExecuteExtensionCall(TFormatRun& run, const char* name, int32_t k) {
    int32_t n = 0;
    int32_t m = 0;
    const TFunctionArgument argument = RunFunctionArgument(run, k);
    NextFormatSymbol(run);  // past the closing parenthesis, whatever it is
    ParseFieldIndent(run, n, m);
    TRunBuffers& buffers = *run.Buffers;
    buffers.CallArg.assign(run.Context->OutputText + argument.Start, static_cast<size_t>(argument.Length));
    DiscardFunctionArgument(run, argument);
    buffers.CallResult.clear();
    if (run.HasCallerName) {
        CallFormatExtension(run, name, run.LineWidth, k, buffers.CallArg.c_str(), buffers.CallResult);
    }
    if (run.Items != nullptr) run.Items->FieldCount = SlotFieldCount(*run.Context, run.Slot);
    // Writing a non-empty result (indented by n, m, in the current mode)
    // comes with the function libraries; until then every result is empty.
    (void)n;
    (void)m;
}

// A function whose evaluation is not part of the engine yet: its argument is
// passed over unrun; a number gives 0 and a text nothing.
void PassOverFunction(TFormatRun& run, int32_t kind) {
    SkipFunctionArgument(run);
    if (kind == kValueNumber || kind == kValueBoolean) PushNumber(run, 0);
}

}  // namespace

TFunctionArgument RunFunctionArgument(TFormatRun& run, int32_t k) {
    TFunctionArgument argument;
    argument.Start = run.OutPos;
    argument.SavedColumn = run.Column;
    argument.SavedLineWidth = run.LineWidth;
    run.LineWidth = kFormatOutputLimit;
    while (FirstWordChar(run) != ')' && run.Kind != kSymEnd) ExecuteFormatItem(run, k);
    // A "%" in the argument may have trimmed line ends written before it:
    // the argument then has no text of its own.
    argument.Length = run.OutPos > argument.Start ? run.OutPos - argument.Start : 0;
    return argument;
}

void DiscardFunctionArgument(TFormatRun& run, const TFunctionArgument& argument) {
    run.OutPos = argument.Start;
    run.Column = argument.SavedColumn;
    run.LineWidth = argument.SavedLineWidth;
}

void SkipFunctionArgument(TFormatRun& run) {
    int32_t depth = 1;
    for (;;) {
        if (FirstWordChar(run) == '(') ++depth;
        NextFormatSymbol(run);
        if (run.Kind == kSymEnd) return;
        if (FirstWordChar(run) == ')' && --depth == 0) return;
    }
}

// function -> function-word "(" argument ")"
void ExecuteFormatFunction(TFormatRun& run, bool /*statement*/, int32_t code, int32_t kind, int32_t k) {
    char name[41] = {};
    if (code == kFnCall) {
        for (int32_t j = 1; j < run.WordLength && j <= 40; ++j) {
            name[j - 1] = static_cast<char>(UpCaseFormatChar(static_cast<uint8_t>(run.Word[j])));
        }
    }
    NextFormatSymbol(run);
    if (FirstWordChar(run) != '(') return;
    if (!EnterDepth(run)) return;
    NextFormatSymbol(run);
    switch (code) {
        case kFnA:
        case kFnP: TestFieldPresence(run, code, k); break;
        case kFnCall: ExecuteExtensionCall(run, name, k); break;
        default: PassOverFunction(run, kind); break;
    }
    if (code != kFnCall) {
        if (FirstWordChar(run) == ')') {
            NextFormatSymbol(run);
        } else {
            RaiseFormatError(run, kFmtParenExpected);
        }
    }
    LeaveDepth(run);
}

}  // namespace tolma
