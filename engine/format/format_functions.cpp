#include "engine/format/format_functions.h"

#include <string>

#include "engine/format/field_selectors.h"
#include "engine/format/format_callouts.h"
#include "engine/format/format_expressions.h"
#include "engine/format/format_numbers.h"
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

namespace {

// What a function's executor receives.
struct TFunctionCall {
    bool Statement;
    int32_t Code;
    int32_t K;          // pass number of the item holding the function
    const char* Name;   // name of an "&" call
};

void RunNumber(TFormatRun& run, const TFunctionCall& call) { ExecuteNumberFunction(run, call.Code, call.K); }
void RunF(TFormatRun& run, const TFunctionCall& call) { ExecuteFFunction(run, call.K); }
void RunPresence(TFormatRun& run, const TFunctionCall& call) { TestFieldPresence(run, call.Code, call.K); }
void RunLookup(TFormatRun& run, const TFunctionCall& call) { ExecuteLookupFunction(run, call.K); }
void RunRef(TFormatRun& run, const TFunctionCall& call) { ExecuteRefFunction(run, call.K); }
void RunS(TFormatRun& run, const TFunctionCall& call) { ExecuteTextFunction(run, call.Statement, call.K); }
void RunCall(TFormatRun& run, const TFunctionCall& call) { ExecuteExtensionCall(run, call.Name, call.K); }

// The executors by function code; ClosesItself: the function consumes its
// own ")" (and the indentation after it).
struct FunctionRow {
    int32_t Code;
    void (*Execute)(TFormatRun&, const TFunctionCall&);
    bool ClosesItself;
};
constexpr FunctionRow kFunctionRows[] = {
    {kFnRsum, RunNumber, false},   // sum of the numbers of a text
    {kFnRmin, RunNumber, false},   // smallest of them
    {kFnRmax, RunNumber, false},   // largest of them
    {kFnRavr, RunNumber, false},   // their average
    {kFnVal, RunNumber, false},    // the first of them
    {kFnF, RunF, false},           // a number written as text
    {kFnA, RunPresence, false},    // field absent
    {kFnP, RunPresence, false},    // field present
    {kFnL, RunLookup, false},      // first MFN of a term
    {kFnRef, RunRef, false},       // another record formatted
    {kFnS, RunS, true},            // a text written again
    {kFnCall, RunCall, true},      // a function library call
};

}  // namespace

// function -> function-word "(" argument ")"
void ExecuteFormatFunction(TFormatRun& run, bool statement, int32_t code, int32_t kind, int32_t k) {
    char name[41] = {};
    if (code == kFnCall) {
        for (int32_t j = 1; j < run.WordLength && j <= 40; ++j) {
            name[j - 1] = run.Word[j];  // upper-cased by the scanner
        }
    }
    NextFormatSymbol(run);
    if (FirstWordChar(run) != '(') return;
    const FunctionRow* row = nullptr;
    for (const FunctionRow& r : kFunctionRows) {
        if (r.Code == code) row = &r;
    }
    if (!EnterDepth(run)) return;
    NextFormatSymbol(run);
    if (row != nullptr) {
        row->Execute(run, TFunctionCall{statement, code, k, name});
    } else {
        // A code without a function (the scanner never gives one).
        SkipFunctionArgument(run);
        if (kind == kValueNumber || kind == kValueBoolean) PushNumber(run, 0);
    }
    if (row == nullptr || !row->ClosesItself) {
        if (FirstWordChar(run) == ')') {
            NextFormatSymbol(run);
        } else {
            RaiseFormatError(run, kFmtParenExpected);
        }
    }
    LeaveDepth(run);
}

}  // namespace tolma
