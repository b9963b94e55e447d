#include "engine/format/format_statements.h"

#include <charconv>
#include <cstring>
#include <string_view>

#include "engine/format/field_selectors.h"
#include "engine/format/format_compiled.h"
#include "engine/format/format_expressions.h"
#include "engine/format/format_functions.h"
#include "engine/format/format_output.h"
#include "engine/format/format_scanner.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

inline bool KindIs(const TFormatRun& run, int32_t kind) { return run.Kind == kind; }
inline void EmptyWord(TFormatRun& run) {
    run.WordLength = 0;
    run.Word[0] = 0;
}

// if-stat -> IF condition THEN items [ ELSE items ] FI
// skipping: whole symbols up to this IF's ELSE (mode 0) or FI (modes 1, 2);
// over the compiled symbols in one step where they hold the skip's end.
void SkipToElseOrFi(TFormatRun& run, int32_t mode, int32_t& depth) {
    if (SkipCompiledBranch(run, mode == 0, depth)) return;
    for (;;) {
        NextFormatSymbol(run);
        if (WordIs(run, "IF")) {
            ++depth;
        } else if (WordIs(run, "FI")) {
            if (depth == 0) {
                RaiseFormatError(run, kFmtStrayFi);
            } else {
                --depth;
                if (depth > 0) EmptyWord(run);  // the FI of a nested IF
            }
        }
        if (mode == 0 && WordIs(run, "ELSE") && depth > 1) EmptyWord(run);  // a nested IF's ELSE
        if (WordIs(run, "FI") || (mode == 0 && WordIs(run, "ELSE")) || KindIs(run, kSymEnd)) return;
    }
}

// branch -> { item } up to ELSE (when stopAtElse), FI or BREAK
void ExecuteIfBranch(TFormatRun& run, int32_t k, bool stopAtElse, int32_t& depth) {
    while (!(stopAtElse && WordIs(run, "ELSE")) && !WordIs(run, "FI") && !WordIs(run, "BREAK") &&
           !KindIs(run, kSymEnd)) {
        ExecuteFormatItem(run, k);
    }
    if (WordIs(run, "BREAK")) {
        SkipToElseOrFi(run, 2, depth);
        if (k > 0) {
            run.Items->RepeatFlag = false;  // the enclosing group ends after this pass
        } else {
            run.Kind = kSymEnd;  // the run ends
        }
    }
}

// if-stat -> IF condition THEN items [ ELSE items ] FI
void ExecuteIf(TFormatRun& run, int32_t k) {
    if (!EnterDepth(run)) return;
    NextFormatSymbol(run);
    const int32_t kind = EvalCondition(run, k);
    bool condition = false;
    if (kind == kValueBoolean) {
        condition = PopBoolean(run);
    } else {
        RaiseFormatError(run, kFmtWrongKind);
        DropValue(run, kind);
    }
    int32_t depth = 1;
    if (!WordIs(run, "THEN")) {
        RaiseFormatError(run, kFmtThenExpected);
    } else {
        if (!condition) {
            SkipToElseOrFi(run, 0, depth);
        } else {
            NextFormatSymbol(run);
            ExecuteIfBranch(run, k, true, depth);
        }
        if (WordIs(run, "ELSE")) {
            if (condition) {
                SkipToElseOrFi(run, 1, depth);
            } else {
                NextFormatSymbol(run);
                ExecuteIfBranch(run, k, false, depth);
            }
        }
    }
    if (!WordIs(run, "FI")) {
        RaiseFormatError(run, kFmtFiExpected);
    } else if (!KindIs(run, kSymEnd)) {
        NextFormatSymbol(run);
    }
    LeaveDepth(run);
}

// group -> "(" { item } ")"   (no group inside a group; at most 5000 passes)
void ExecuteRepeatGroup(TFormatRun& run, int32_t /*k*/) {
    TItemList& list = *run.Items;
    if (list.GroupFlag) {
        RaiseFormatError(run, kFmtNestedGroup);
        NextFormatSymbol(run);
        return;
    }
    const int32_t bodyPos = run.ScanPos;
    list.GroupFlag = true;
    list.RepeatFlag = true;
    int32_t pass = 0;
    // Every pass scans the body afresh, also after an error: the group goes
    // on while its fields find occurrences (later errors change nothing, or
    // end the run under strict format errors), at most kMaxRepeatPasses times.
    while (list.RepeatFlag) {
        run.ScanPos = bodyPos;
        run.Ch = ProgramByteAt(run, static_cast<int64_t>(bodyPos) - 2);
        run.Look = ProgramByteAt(run, static_cast<int64_t>(bodyPos) - 1);
        ++pass;
        NextFormatSymbol(run);
        list.RepeatFlag = false;
        while (FirstWordChar(run) != ')' && !KindIs(run, kSymEnd)) ExecuteFormatItem(run, pass);
        if (pass > kMaxRepeatPasses) {
            RaiseFormatError(run, kFmtTooManyPasses);
            list.RepeatFlag = false;
        }
        if (WordIs(run, "BREAK")) {
            list.RepeatFlag = false;
        } else if (FirstWordChar(run) != ')') {
            RaiseFormatError(run, kFmtParenExpected);
        }
    }
    list.GroupFlag = false;
    if (FirstWordChar(run) == ')') NextFormatSymbol(run);
}

// mfn -> MFN [ "(" n ")" ]: the MFN in n digits, zero-padded (n 1..10)
void OutputMfn(TFormatRun& run, int32_t /*k*/) {
    int32_t n = run.Number;
    if (n == 0 || n > 10) n = 10;
    if (n > run.LineWidth) n = run.LineWidth;
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, CurrentMfn(run)).ptr;
    const int32_t length = static_cast<int32_t>(end - digits);
    if (n > 0) {
        if (length < n) {
            EmitRepeated(run, '0', n - length);
            EmitBytes(run, digits, length);
        } else {
            EmitBytes(run, digits, n);
        }
    }
    run.Column += n;
    NextFormatSymbol(run);
}

// function-stat -> text-function "(" argument ")"
void ExecuteFunctionItem(TFormatRun& run, int32_t k) {
    if (run.FunctionKind != kValueText) RaiseFormatError(run, kFmtNotText);
    ExecuteFormatFunction(run, true, run.FunctionCode, run.FunctionKind, k);
}

// spacing -> "/" | "#" | "%" | C n | X n | "!" d text d
void ExecuteSpacingCommand(TFormatRun& run, int32_t /*k*/) {
    switch (FirstWordChar(run)) {
        case '/':
            if (run.Column != 1) OutputNewLine(run);
            break;
        case '#': OutputNewLine(run); break;
        case '%': TrimTrailingNewLines(run); break;
        case 'C': TabToColumn(run, run.Number); break;
        case 'X': OutputSpaces(run, run.Number); break;
        case '!': OutputEscapeLiteral(run, run.Number, run.LiteralLength); break;
        default: break;
    }
    NextFormatSymbol(run);
}

// control -> NP [ "(" n ")" ] | NC [ "(" n ")" ]: byte 12 or 11, then n
void OutputControlCode(TFormatRun& run, int32_t /*k*/) {
    EmitByte(run, run.Word[1] == 'P' ? 12 : 11);
    EmitByte(run, static_cast<uint8_t>(run.Number & 0xFF));
    NextFormatSymbol(run);
}

void ExecuteModeItem(TFormatRun& run, int32_t /*k*/) {
    SetFormatMode(run, run.Number, run.LiteralLength);
    NextFormatSymbol(run);
}

void SkipComma(TFormatRun& run, int32_t /*k*/) { NextFormatSymbol(run); }
void ExecuteBreak(TFormatRun& run, int32_t /*k*/) { run.Kind = kSymEnd; }
void ExecuteLiteralItem(TFormatRun& run, int32_t /*k*/) { OutputLiteral(run); }
void ExecuteNothing(TFormatRun&, int32_t) {}
void RejectItem(TFormatRun& run, int32_t /*k*/) {
    RaiseFormatError(run, kFmtBadSymbol);
    NextFormatSymbol(run);
}

bool IsFieldStart(const TFormatRun& r) {
    return r.Kind == kSymSelectorV || r.Kind == kSymSelectorDN || r.Kind == kSymCondLiteral ||
           r.Kind == kSymRepLiteral || r.Kind == kSymSelectorG;
}
bool IsComma(const TFormatRun& r) { return FirstWordChar(r) == ','; }
bool IsLiteral(const TFormatRun& r) { return r.Kind == kSymLiteral; }
bool IsFunction(const TFormatRun& r) { return r.Kind == kSymFunction; }
bool IsSpacing(const TFormatRun& r) { return r.Kind == kSymSpacing || r.Kind == kSymEscape; }
bool IsIf(const TFormatRun& r) { return WordIs(r, "IF"); }
bool IsControl(const TFormatRun& r) { return r.Kind == kSymControl; }
bool IsMfn(const TFormatRun& r) { return WordIs(r, "MFN"); }
bool IsBreak(const TFormatRun& r) { return WordIs(r, "BREAK"); }
bool IsMode(const TFormatRun& r) { return r.Kind == kSymMode; }
bool IsGroup(const TFormatRun& r) { return FirstWordChar(r) == '('; }
bool IsEnd(const TFormatRun& r) { return r.Kind == kSymEnd; }
bool Always(const TFormatRun&) { return true; }

// Item dispatch: the first rule whose test matches the current symbol decides.
struct ItemRule {
    bool (*Matches)(const TFormatRun&);
    void (*Execute)(TFormatRun&, int32_t k);
};
constexpr ItemRule kItemRules[] = {
    {IsFieldStart, ExecuteFieldItem},         // selector, or literal that begins a field item
    {IsComma, SkipComma},                     // commas separate items
    {IsLiteral, ExecuteLiteralItem},          // 'text'
    {IsFunction, ExecuteFunctionItem},        // a text function as a statement
    {IsSpacing, ExecuteSpacingCommand},       // / # % Cn Xn !d..d
    {IsIf, ExecuteIf},                        // IF ... FI
    {IsControl, OutputControlCode},           // NP, NC
    {IsMfn, OutputMfn},                       // MFN
    {IsBreak, ExecuteBreak},                  // BREAK: the list ends
    {IsMode, ExecuteModeItem},                // MPL ... MDU
    {IsGroup, ExecuteRepeatGroup},            // ( ... )
    {IsEnd, ExecuteNothing},                  // end of the text
    {Always, RejectItem},                     // anything else: error 99
};

}  // namespace

// item-list -> item { item }
void ExecuteFormatItems(TFormatRun& run, uint8_t closing) {
    if (!EnterDepth(run)) return;
    TItemList list;
    list.FieldCount = SlotFieldCount(*run.Context, run.Slot);
    list.Closing = closing;
    TItemList* outer = run.Items;
    run.Items = &list;
    ExecuteFormatItem(run, 0);
    while (!KindIs(run, kSymEnd) && static_cast<uint8_t>(FirstWordChar(run)) != closing) {
        ExecuteFormatItem(run, 0);
    }
    run.Items = outer;
    LeaveDepth(run);
}

// item -> field-item | literal | function | spacing | if-stat | control | mfn
//       | BREAK | mode | group | ","
void ExecuteFormatItem(TFormatRun& run, int32_t k) {
    for (const ItemRule& rule : kItemRules) {
        if (rule.Matches(run)) {
            rule.Execute(run, k);
            return;
        }
    }
}

void OutputSpaces(TFormatRun& run, int64_t n) {
    if (run.Column + n > run.LineWidth) {
        OutputNewLine(run);
        return;
    }
    EmitRepeated(run, ' ', n);
    run.Column += n;
}

void TabToColumn(TFormatRun& run, int64_t n) {
    const int64_t target = run.LineWidth < n ? 1 : n;
    if (run.Column > target) OutputNewLine(run);
    OutputSpaces(run, target - run.Column);
}

void TrimTrailingNewLines(TFormatRun& run) {
    const char* out = run.Context->OutputText;
    while (run.OutPos > 0 && out[run.OutPos - 1] == 13) --run.OutPos;
    run.Column = static_cast<int64_t>(run.LineWidth) + 1;
}

void OutputEscapeLiteral(TFormatRun& run, int32_t start, int32_t length) {
    EmitByte(run, 27);
    EmitProgramText(run, start, length);
    EmitByte(run, 0);
}

}  // namespace tolma
