#include "engine/format/format_scanner.h"

#include <array>
#include <charconv>

#include "engine/config/library_config.h"

namespace tolma {
namespace {

// Reserved words of the language.
struct KeywordEntry {
    std::string_view Word;
};
constexpr KeywordEntry kKeywords[] = {
    {"IF"},  {"THEN"}, {"ELSE"}, {"FI"},  {"MFN"}, {"MDL"}, {"MDU"},
    {"MPL"}, {"MPU"},  {"MHL"},  {"MHU"}, {"NP"},  {"NC"},  {"BREAK"},
};

// Function words and their codes ("&" + name is code 18, recognised apart).
struct FunctionEntry {
    std::string_view Word;
    int32_t Code;
};
constexpr FunctionEntry kFunctions[] = {
    {"RSUM", kFnRsum}, // sum of the numbers in a text
    {"RMIN", kFnRmin}, // smallest of them
    {"RMAX", kFnRmax}, // largest of them
    {"RAVR", kFnRavr}, // their average
    {"VAL", kFnVal},   // first number of a text
    {"F", kFnF},       // number formatting
    {"A", kFnA},       // field absent
    {"P", kFnP},       // field present
    {"L", kFnL},       // first MFN of a dictionary term
    {"REF", kFnRef},   // format another record
    {"S", kFnS},       // text written again in the current mode
};

// Character classes of the bytes that begin a symbol other than a word (words
// are told by the upper-cased character, everything else by the byte itself).
enum CharClass : uint8_t {
    kClassOther = 0,    // begins no symbol: error 99
    kClassDigit,        // a number
    kClassQuote,        // " ' ` |: a literal
    kClassCaret,        // ^: subfield code
    kClassBang,         // !: escape literal
    kClassSpacing,      // # % /: spacing command
    kClassChar,         // ( ) * + , - . ; [ ]: character symbol
    kClassRelation,     // : < = >: relation
    kClassEnd,          // the zero byte
};

constexpr auto kCharClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c = '0'; c <= '9'; ++c) t[c] = kClassDigit;
    for (char c : std::string_view("\"'`|")) t[static_cast<uint8_t>(c)] = kClassQuote;
    t['^'] = kClassCaret;
    t['!'] = kClassBang;
    for (char c : std::string_view("#%/")) t[static_cast<uint8_t>(c)] = kClassSpacing;
    for (char c : std::string_view("()*+,-.;[]")) t[static_cast<uint8_t>(c)] = kClassChar;
    for (char c : std::string_view(":<=>")) t[static_cast<uint8_t>(c)] = kClassRelation;
    t[0] = kClassEnd;
    return t;
}();

inline bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Word comparison of the table lookups: the first byte and the length are
// compared before the rest (most words differ there).
inline bool SameWord(std::string_view entry, std::string_view word) {
    return entry.size() == word.size() && entry[0] == word[0] && entry == word;
}
inline bool IsWordChar(uint8_t c) { return IsDigit(c) || (c >= 'A' && c <= 'Z'); }

// Appends the upper-cased current character to the word (at most 10 kept),
// then advances. A character the upper-case table has no image for (every
// character, before the tables are loaded) is kept as it is, so that quotes,
// punctuation and relations are recognised whether or not tables are loaded.
inline void AppendWordChar(TFormatRun& run) {
    if (run.WordLength < 10) {
        const uint8_t upper = UpCaseFormatChar(run.Ch);
        run.Word[run.WordLength++] = static_cast<char>(upper != 0 ? upper : run.Ch);
        run.Word[run.WordLength] = 0;
    }
    NextFormatChar(run);
}

// Literal body: moves on to the closing character (or the end of the text);
// the caller records the span and skips the closing character.
void ScanLiteralBody(TFormatRun& run, uint8_t closing) {
    while (run.Ch != closing && run.Ch != 0) NextFormatChar(run);
}

}  // namespace

// number -> skip to a digit, then digit { digit }
int32_t ReadFormatNumber(TFormatRun& run) {
    while (run.Ch != 0 && !IsDigit(run.Ch)) NextFormatChar(run);
    uint32_t value = 0;
    while (IsDigit(run.Ch)) {
        value = value * 10u + static_cast<uint32_t>(run.Ch - '0');
        NextFormatChar(run);
    }
    return static_cast<int32_t>(value);
}

bool LookupFormatFunction(TFormatRun& run) {
    run.FunctionCode = 0;
    run.SymbolWrites |= kWroteFunctionCode;
    if (run.Word[0] == '&') {
        run.FunctionCode = kFnCall;
    } else {
        const std::string_view word(run.Word, static_cast<size_t>(run.WordLength));
        for (const FunctionEntry& f : kFunctions) {
            if (SameWord(f.Word, word)) {
                run.FunctionCode = f.Code;
                break;
            }
        }
    }
    if (run.FunctionCode == 0) return false;
    run.FunctionKind = kFunctionKindTable[static_cast<size_t>(run.FunctionCode) - 1] - '0';
    run.SymbolWrites |= kWroteFunctionKind;
    return true;
}

bool LookupFormatKeyword(const TFormatRun& run) {
    const std::string_view word(run.Word, static_cast<size_t>(run.WordLength));
    for (const KeywordEntry& k : kKeywords) {
        if (SameWord(k.Word, word)) return true;
    }
    return false;
}

// symbol -> selector | word | literal | subfield | number | escape | spacing
//         | character | relation | end
void ScanNextFormatSymbol(TFormatRun& run) {
    while (run.Ch == ' ') NextFormatChar(run);
    run.WordLength = 0;
    run.Word[0] = run.Word[1] = run.Word[2] = 0;
    run.SymbolWrites = 0;
    const uint8_t c = UpCaseFormatChar(run.Ch);

    // selector -> (C | D | G | N | V | X) digit { digit }
    if ((c == 'C' || c == 'D' || c == 'G' || c == 'N' || c == 'V' || c == 'X') && IsDigit(run.Look)) {
        AppendWordChar(run);
        run.Number = ReadFormatNumber(run);
        run.SymbolWrites |= kWroteNumber;
        switch (c) {
            case 'V': run.Kind = kSymSelectorV; break;
            case 'G': run.Kind = kSymSelectorG; break;
            case 'D':
            case 'N': run.Kind = kSymSelectorDN; break;
            default: run.Kind = kSymSpacing; break;
        }
        return;
    }

    if (c == '&' || (c >= 'A' && c <= 'Z')) {
        // word -> (letter | "&") { letter | digit }
        AppendWordChar(run);
        while (IsWordChar(UpCaseFormatChar(run.Ch))) AppendWordChar(run);
        if (LookupFormatKeyword(run)) {
            run.Kind = kSymReserved;
            if (c == 'M' || c == 'N') {
                if (run.Word[0] == 'M' && (run.Word[1] == 'D' || run.Word[1] == 'H' || run.Word[1] == 'P')) {
                    run.Kind = kSymMode;
                    run.Number = static_cast<uint8_t>(run.Word[1]);
                    run.LiteralLength = static_cast<uint8_t>(run.Word[2]);
                    run.SymbolWrites |= kWroteNumber | kWroteLiteralLength;
                } else {
                    // MFN | NP | NC, each with an optional "(" number ")"
                    run.Number = 0;
                    run.SymbolWrites |= kWroteNumber;
                    if (run.Ch == '(') {
                        run.Number = ReadFormatNumber(run);
                        if (run.Ch == ')') {
                            NextFormatChar(run);
                        } else {
                            RaiseFormatError(run, kFmtParenExpected);
                        }
                    }
                    if (run.Word[1] != 'F') run.Kind = kSymControl;
                }
            }
        } else if (LookupFormatFunction(run)) {
            run.Kind = kSymFunction;
        } else {
            run.Kind = kSymWord;
        }
        return;
    }

    switch (kCharClasses[run.Ch]) {
        case kClassQuote: {
            // literal -> quote { any but quote } quote
            const uint8_t quote = run.Ch;
            run.Number = run.ScanPos - 1;
            AppendWordChar(run);
            ScanLiteralBody(run, quote);
            run.LiteralLength = run.ScanPos - run.Number - 2;
            run.SymbolWrites |= kWroteNumber | kWroteLiteralLength;
            NextFormatChar(run);
            run.Kind = quote == '"' ? kSymCondLiteral : quote == '|' ? kSymRepLiteral : kSymLiteral;
            return;
        }
        case kClassCaret:
            // subfield -> "^" any
            run.Kind = kSymSubfield;
            AppendWordChar(run);
            AppendWordChar(run);
            return;
        case kClassDigit: {
            // number -> digit { digit | "." } [ "E" [ "+" | "-" ] { digit } ]
            run.Kind = kSymNumber;
            while (run.Ch == '.' || IsDigit(run.Ch)) AppendWordChar(run);
            if (UpCaseFormatChar(run.Ch) == 'E') {
                AppendWordChar(run);
                if (run.Ch == '-' || run.Ch == '+') AppendWordChar(run);
                while (IsDigit(run.Ch)) AppendWordChar(run);
            }
            // A malformed number (a second ".", "E" without digits) keeps the
            // value of its longest convertible beginning, 0 when there is none.
            double value = 0;
            const char* first = run.Word;
            const char* last = run.Word + run.WordLength;
            const auto parsed = std::from_chars(first, last, value, std::chars_format::general);
            run.NumberValue = parsed.ec == std::errc() ? value : 0;
            run.SymbolWrites |= kWroteNumberValue;
            return;
        }
        case kClassBang: {
            // escape -> "!" delimiter { any but delimiter } delimiter
            run.Kind = kSymEscape;
            run.Number = run.ScanPos;
            AppendWordChar(run);
            const uint8_t delimiter = run.Ch;
            NextFormatChar(run);
            if (delimiter != 0) ScanLiteralBody(run, delimiter);
            run.LiteralLength = run.ScanPos - run.Number - 2;
            run.SymbolWrites |= kWroteNumber | kWroteLiteralLength;
            NextFormatChar(run);
            return;
        }
        case kClassSpacing:
            run.Kind = kSymSpacing;
            AppendWordChar(run);
            return;
        case kClassChar:
            run.Kind = kSymChar;
            AppendWordChar(run);
            return;
        case kClassRelation:
            // relation -> "=" | "<" | ">" | ":" | "<>" | "<=" | ">="
            run.Kind = kSymRelation;
            if ((run.Ch == '<' && (run.Look == '>' || run.Look == '=')) || (run.Ch == '>' && run.Look == '=')) {
                AppendWordChar(run);
            }
            AppendWordChar(run);
            return;
        case kClassEnd:
            if (run.Kind == kSymEnd && StrictFormatErrorsOn()) RaiseFormatError(run, kFmtEndReadTwice);
            run.Kind = kSymEnd;
            return;
        default:
            RaiseFormatError(run, kFmtBadSymbol);
            return;
    }
}

}  // namespace tolma
