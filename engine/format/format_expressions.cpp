/*
 * Evaluates the expressions of format programs by recursive descent, from condition through
 * conjunction, relation, sum and product down to factor. Every value lives on the run's number
 * stack: a number or truth value takes one entry, and a text takes two, its start in the output
 * buffer and then its length, with the text itself written there by the operand. Sum, relation and
 * condition save the output position, column and line width and restore them at the end, so
 * operand text lies past the restored position and later output writes over it. A right operand of
 * the wrong kind raises the wrong-kind error and is dropped, and evaluation goes on.
 */
#include "engine/format/format_expressions.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/format/field_selectors.h"
#include "engine/format/format_functions.h"
#include "engine/format/format_output.h"
#include "engine/format/format_scanner.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

// Relation operators and what each answers for a three-way comparison r.
struct RelationEntry {
    std::string_view Word;
    // Maps the three-way result r (-1, 0 or 1) to the relation's truth; it is null only for ":",
    // which EvalRelation answers separately.
    bool (*Holds)(int r);
};
constexpr RelationEntry kRelations[] = {
    {"=", [](int r) { return r == 0; }},
    {"<>", [](int r) { return r != 0; }},
    {"<", [](int r) { return r < 0; }},
    {">", [](int r) { return r > 0; }},
    {"<=", [](int r) { return r <= 0; }},
    {">=", [](int r) { return r >= 0; }},
    {":", nullptr},  // contains, ignoring case (texts); equality for numbers
};

// Matches the current symbol's word against kRelations; null when none matches, which EvalRelation
// reports as the wrong-kind error.
const RelationEntry* FindRelation(const TFormatRun& run) {
    const std::string_view word(run.Word, static_cast<size_t>(run.WordLength));
    for (const RelationEntry& entry : kRelations) {
        if (entry.Word == word) return &entry;
    }
    return nullptr;
}

// A non-finite result, such as 1e308 * 10, throws NumericFailure instead of reaching the stack.
inline double Checked(double value) {
    if (!std::isfinite(value)) throw NumericFailure{};
    return value;
}

// Saved output state of the evaluators that give operand text back.
struct TSavedOutput {
    int32_t OutPos;
    int64_t Column;
    int32_t LineWidth;
};
// Lifting the line width to the output limit keeps operand text from being broken into lines while
// it is written.
TSavedOutput SaveOutput(TFormatRun& run) {
    TSavedOutput saved{run.OutPos, run.Column, run.LineWidth};
    run.LineWidth = kFormatOutputLimit;
    return saved;
}
void RestoreOutput(TFormatRun& run, const TSavedOutput& saved) {
    run.OutPos = saved.OutPos;
    run.Column = saved.Column;
    run.LineWidth = saved.LineWidth;
}

// A right operand of another kind than the left one (or a text under an
// operator that has no meaning for texts): error 26; the right operand is
// dropped and the left one stays as the result.
void RejectRightOperand(TFormatRun& run, int32_t rightKind) {
    // The right operand's entries (two for a text, none for no value) are popped so that the left
    // operand's entries are again on top.
    RaiseFormatError(run, kFmtWrongKind);
    DropValue(run, rightKind);
}

// The text of a span of the output, as UTF-16 upper case; malformed UTF-8
// gives the empty text.
std::u16string UpperSpanText(const TFormatRun& run, const TOutputSpan& span) {
    // The span is already clamped by PopSpan to the output buffer.
    const std::string_view bytes(run.Context->OutputText + span.Start, static_cast<size_t>(span.Length));
    // The empty result makes OutputSpanContains treat a malformed needle as empty, so it then
    // matches only empty text.
    if (!IsValidUtf8(bytes)) return {};
    std::u16string text = Utf8ToUtf16(bytes);
    UpperCaseUtf16(text);
    return text;
}

int32_t EvalFactor(TFormatRun& run, int32_t k);

// literal-operand -> number | "'" text "'"
int32_t PushLiteralOperand(TFormatRun& run) {
    // A number pushes its value. A literal copies its program text (from run.Number, LiteralLength
    // bytes) to the output and pushes its start and the count of bytes written.
    int32_t kind = kValueNumber;
    if (run.Kind == kSymNumber) {
        PushNumber(run, run.NumberValue);
    } else {
        kind = kValueText;
        const int32_t start = run.OutPos;
        PushNumber(run, start);
        EmitProgramText(run, run.Number, run.LiteralLength);
        PushNumber(run, run.OutPos - start);
    }
    // Moves past the operand so the caller sees the operator after it.
    NextFormatSymbol(run);
    return kind;
}

// factor -> number | literal | V-selector | G-selector | MFN | function
//         | "(" condition ")"
int32_t EvalFactor(TFormatRun& run, int32_t k) {
    if (run.Kind == kSymNumber || run.Kind == kSymLiteral) return PushLiteralOperand(run);
    // A selector writes its field item to the output, and the bytes written become a text value.
    if (run.Kind == kSymSelectorV || run.Kind == kSymSelectorG) {
        const int32_t start = run.OutPos;
        PushNumber(run, start);
        ExecuteFieldItem(run, k);
        PushNumber(run, run.OutPos - start);
        return kValueText;
    }
    if (WordIs(run, "MFN")) {
        PushNumber(run, CurrentMfn(run));
        NextFormatSymbol(run);
        return kValueNumber;
    }
    // The scanner's FunctionKind decides the result: a text function is bracketed by start and
    // length like a selector, while for the other kinds the entry count is kept to check that
    // exactly one value was pushed.
    if (run.Kind == kSymFunction) {
        const int32_t kind = run.FunctionKind;
        const int32_t start = run.OutPos;
        const int32_t entries = run.Stack.Count;
        if (kind == kValueText) PushNumber(run, start);
        ExecuteFormatFunction(run, false, run.FunctionCode, kind, k);
        if (kind == kValueText) {
            PushNumber(run, run.OutPos - start);
        } else if (run.Stack.Count != entries + 1) {
            // A number or truth function word without its argument pushes
            // nothing: its value is 0, so the stack keeps one entry per value.
            while (run.Stack.Count > entries) PopNumber(run);
            PushNumber(run, 0);
        }
        return kind;
    }
    // A parenthesised condition keeps its own kind; when the ")" is missing the error is raised
    // but the kind is still returned.
    if (FirstWordChar(run) == '(') {
        NextFormatSymbol(run);
        const int32_t kind = EvalCondition(run, k);
        if (FirstWordChar(run) == ')') {
            NextFormatSymbol(run);
        } else {
            RaiseFormatError(run, kFmtParenExpected);
        }
        return kind;
    }
    // No operand: nothing is pushed and the kind is none, so DropValue pops nothing for it.
    RaiseFormatError(run, kFmtOperandMissing);
    return kValueNone;
}

// product -> factor { ("*" | "/") factor }
int32_t EvalProduct(TFormatRun& run, int32_t k) {
    const int32_t kind = EvalFactor(run, k);
    while (FirstWordChar(run) == '*' || FirstWordChar(run) == '/') {
        const char op = FirstWordChar(run);
        NextFormatSymbol(run);
        const int32_t right = EvalFactor(run, k);
        // Only two numbers may be multiplied or divided; a text, no value or a mix is rejected.
        if (right != kind || kind == kValueText || kind == kValueNone) {
            RejectRightOperand(run, right);
            continue;
        }
        if (op == '*') {
            const double b = PopNumber(run);
            const double a = PopNumber(run);
            PushNumber(run, Checked(a * b));
        } else {
            const double d = PopNumber(run);
            // The divisor is already popped, so the numerator stays as the result: 6/0 raises the
            // error and leaves 6.
            if (d == 0) {
                RaiseFormatError(run, kFmtDivisionByZero);
            } else {
                const double n = PopNumber(run);
                PushNumber(run, Checked(n / d));
            }
        }
    }
    return kind;
}

// sum -> [ "+" | "-" ] product { ("+" | "-") product }
int32_t EvalSum(TFormatRun& run, int32_t k) {
    const TSavedOutput saved = SaveOutput(run);
    int32_t kind;
    // A leading sign applies to the first product only, after it is evaluated: -2*3 gives -6.
    // After a sign, an operand that is not a number raises the error but keeps its entries.
    if (FirstWordChar(run) == '+' || FirstWordChar(run) == '-') {
        const char sign = FirstWordChar(run);
        NextFormatSymbol(run);
        kind = EvalProduct(run, k);
        if (kind != kValueNumber) {
            RaiseFormatError(run, kFmtWrongKind);
        } else if (sign == '-') {
            PushNumber(run, -PopNumber(run));
        }
    } else {
        kind = EvalProduct(run, k);
    }
    while (FirstWordChar(run) == '+' || FirstWordChar(run) == '-') {
        const char op = FirstWordChar(run);
        NextFormatSymbol(run);
        const int32_t right = EvalProduct(run, k);
        if (right != kind || kind == kValueText || kind == kValueNone) {
            RejectRightOperand(run, right);
            continue;
        }
        const double b = PopNumber(run);
        const double a = PopNumber(run);
        PushNumber(run, Checked(op == '+' ? a + b : a - b));
    }
    RestoreOutput(run, saved);
    return kind;
}

// relation -> sum [ relation-operator sum ]
int32_t EvalRelation(TFormatRun& run, int32_t k) {
    const TSavedOutput saved = SaveOutput(run);
    int32_t kind = EvalSum(run, k);
    // EvalSum moved the output position back to the left text's start. Advancing by the length on
    // top of the stack puts the right operand's text after the left one instead of over it, but
    // only when the length is positive and fits under the output limit.
    if (kind == kValueText && run.Stack.Count > 0) {
        // The right operand's text goes after the left one's.
        const double length = (*run.Stack.Entries)[static_cast<size_t>(run.Stack.Count)];
        if (length > 0 && length <= kFormatOutputLimit - run.OutPos) run.OutPos += static_cast<int32_t>(length);
    }
    // After one relation the kind is boolean, so a chain such as 1<2<3 raises the wrong-kind error
    // at the second operator.
    while (run.Kind == kSymRelation) {
        const RelationEntry* relation = FindRelation(run);
        NextFormatSymbol(run);
        const int32_t right = EvalSum(run, k);
        bool result = false;
        if (right != kind || kind == kValueBoolean || kind == kValueNone || relation == nullptr) {
            RaiseFormatError(run, kFmtWrongKind);
            DropValue(run, right);
            DropValue(run, kind);
        } else if (kind == kValueNumber) {
            const double b = PopNumber(run);
            const double a = PopNumber(run);
            const int r = a < b ? -1 : (a > b ? 1 : 0);
            // ":" between numbers: a number holds only itself.
            result = relation->Holds != nullptr ? relation->Holds(r) : a == b;
        } else {
            // Texts compare as unsigned bytes, while ":" is a case-insensitive search of the right
            // text in the left.
            result = relation->Holds != nullptr ? relation->Holds(CompareOutputSpans(run)) : OutputSpanContains(run);
        }
        PushBoolean(run, result);
        kind = kValueBoolean;
    }
    RestoreOutput(run, saved);
    return kind;
}

// conjunction -> relation { AND relation }
int32_t EvalConjunction(TFormatRun& run, int32_t k) {
    const int32_t kind = EvalRelation(run, k);
    while (WordIs(run, "AND")) {
        NextFormatSymbol(run);
        const int32_t right = EvalRelation(run, k);
        if (right != kind || kind == kValueText || kind == kValueNone) {
            RejectRightOperand(run, right);
            continue;
        }
        const double b = PopNumber(run);
        const double a = PopNumber(run);
        // Truth entries are summed, so the result is true only when both entries sum to 2.
        PushBoolean(run, a + b == 2);
    }
    return kind;
}

}  // namespace

// The stack counts from 1: entry 0 is never used and Count indexes the top entry. Storage grows by
// ten entries when Count reaches the vector's size.
void PushNumber(TFormatRun& run, double value) {
    std::vector<double>& entries = *run.Stack.Entries;
    ++run.Stack.Count;
    if (static_cast<size_t>(run.Stack.Count) >= entries.size()) entries.resize(entries.size() + 10);
    entries[static_cast<size_t>(run.Stack.Count)] = value;
}

// An empty stack raises the error and yields 0, so evaluation of a malformed expression goes on
// with zeros.
double PopNumber(TFormatRun& run) {
    if (run.Stack.Count > 0) {
        const double value = (*run.Stack.Entries)[static_cast<size_t>(run.Stack.Count)];
        --run.Stack.Count;
        return value;
    }
    RaiseFormatError(run, kFmtStackEmpty);
    return 0;
}

void DropValue(TFormatRun& run, int32_t kind) {
    if (kind == kValueText) {
        PopNumber(run);
        PopNumber(run);
    } else if (kind != kValueNone) {
        PopNumber(run);
    }
}

// NaN gives 0, and values outside int32 saturate (3e9 gives INT32_MAX); others truncate toward
// zero, so -2.7 gives -2.
int32_t TruncateToInt32(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

TOutputSpan PopSpan(TFormatRun& run) {
    // The length is popped first because it was pushed last.
    const int32_t length = TruncateToInt32(PopNumber(run));
    const int32_t start = TruncateToInt32(PopNumber(run));
    // Spans address bytes of the output buffer only.
    const int32_t capacity = run.Context->OutputCapacity;
    TOutputSpan span;
    // The start is clamped to 0 through capacity and the length to what room is left: with
    // capacity 100, start 90 and length 20, the length becomes 10.
    span.Start = start < 0 ? 0 : (start > capacity ? capacity : start);
    const int32_t room = capacity - span.Start;
    span.Length = length < 0 ? 0 : (length > room ? room : length);
    return span;
}

int32_t CompareOutputSpans(TFormatRun& run) {
    const TOutputSpan right = PopSpan(run);
    const TOutputSpan left = PopSpan(run);
    const unsigned char* text = reinterpret_cast<const unsigned char*>(run.Context->OutputText);
    // On a common prefix the shorter span is less, so "AB" against "ABC" gives -1.
    const int32_t shorter = left.Length < right.Length ? left.Length : right.Length;
    for (int32_t i = 0; i < shorter; ++i) {
        const unsigned char a = text[left.Start + i];
        const unsigned char b = text[right.Start + i];
        if (a != b) return a < b ? -1 : 1;
    }
    if (left.Length == right.Length) return 0;
    return left.Length < right.Length ? -1 : 1;
}

namespace {

bool IsAsciiText(std::string_view text) noexcept {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Only a to z are folded; other bytes compare as they are.
char AsciiUpperChar(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

// Whether needle occurs in text, ASCII letters compared ignoring case: the
// answer of the case-insensitive search below for texts of ASCII alone.
bool AsciiContainsNoCase(std::string_view text, std::string_view needle) noexcept {
    // An empty needle matches only an empty text, the same rule the UTF-16 path applies below.
    if (needle.empty()) return text.empty();
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
        size_t i = 0;
        while (i < needle.size() && AsciiUpperChar(text[at + i]) == AsciiUpperChar(needle[i])) ++i;
        if (i == needle.size()) return true;
    }
    return false;
}

}  // namespace

bool OutputSpanContains(TFormatRun& run) {
    const TOutputSpan right = PopSpan(run);
    const TOutputSpan left = PopSpan(run);
    // A needle longer than the text cannot occur in it.
    if (right.Length > left.Length) return false;
    // Most operands are ASCII: compared in place, without the UTF-16 copies.
    const std::string_view leftBytes(run.Context->OutputText + left.Start, static_cast<size_t>(left.Length));
    const std::string_view rightBytes(run.Context->OutputText + right.Start, static_cast<size_t>(right.Length));
    if (IsAsciiText(leftBytes) && IsAsciiText(rightBytes)) return AsciiContainsNoCase(leftBytes, rightBytes);
    const std::u16string leftText = UpperSpanText(run, left);
    const std::u16string rightText = UpperSpanText(run, right);
    if (rightText.empty()) return leftText.empty();
    return leftText.find(rightText) != std::u16string::npos;
}

// condition -> [ NOT ] conjunction { OR conjunction }
int32_t EvalCondition(TFormatRun& run, int32_t k) {
    // When EnterDepth refuses, nothing is pushed and no value is returned; LeaveDepth is paired
    // only with a successful EnterDepth.
    if (!EnterDepth(run)) return kValueNone;
    const TSavedOutput saved = SaveOutput(run);
    int32_t kind;
    // NOT binds to the first conjunction only, so NOT a OR b means (NOT a) OR b.
    if (WordIs(run, "NOT")) {
        NextFormatSymbol(run);
        kind = EvalConjunction(run, k);
        if (kind != kValueBoolean) {
            RaiseFormatError(run, kFmtWrongKind);
        } else {
            PushBoolean(run, PopNumber(run) == 0);
        }
    } else {
        kind = EvalConjunction(run, k);
    }
    while (WordIs(run, "OR")) {
        NextFormatSymbol(run);
        const int32_t right = EvalConjunction(run, k);
        if (right != kValueBoolean || kind == kValueText || kind == kValueNone) {
            RejectRightOperand(run, right);
            continue;
        }
        const double b = PopNumber(run);
        const double a = PopNumber(run);
        // Either true entry makes the sum positive, and so the result true.
        PushBoolean(run, a + b > 0);
    }
    RestoreOutput(run, saved);
    LeaveDepth(run);
    return kind;
}

}  // namespace tolma
