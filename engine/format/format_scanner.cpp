#include "engine/format/format_scanner.h"

#include <array>
#include <charconv>
#include <cstring>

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
    return true;
}

bool LookupFormatKeyword(const TFormatRun& run) {
    const std::string_view word(run.Word, static_cast<size_t>(run.WordLength));
    for (const KeywordEntry& k : kKeywords) {
        if (SameWord(k.Word, word)) return true;
    }
    return false;
}

namespace {

// symbol -> selector | word | literal | subfield | number | escape | spacing
//         | character | relation | end
void ScanFormatSymbol(TFormatRun& run) {
    while (run.Ch == ' ') NextFormatChar(run);
    run.WordLength = 0;
    run.Word[0] = run.Word[1] = run.Word[2] = 0;
    const uint8_t c = UpCaseFormatChar(run.Ch);

    // selector -> (C | D | G | N | V | X) digit { digit }
    if ((c == 'C' || c == 'D' || c == 'G' || c == 'N' || c == 'V' || c == 'X') && IsDigit(run.Look)) {
        AppendWordChar(run);
        run.Number = ReadFormatNumber(run);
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
                } else {
                    // MFN | NP | NC, each with an optional "(" number ")"
                    run.Number = 0;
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

// Programs longer than this are scanned without a memo (its index takes four
// bytes per program byte).
constexpr int32_t kMaxMemoText = 1 << 20;

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Sets every symbol field of a copy of the run to the byte `fill`, so that
// two copies filled differently and scanned alike show which fields the scan
// wrote (those agree afterwards).
void FillSymbolFields(TFormatRun& run, uint8_t fill) {
    std::memset(run.Word, fill, sizeof run.Word);
    std::memset(&run.Number, fill, sizeof run.Number);
    std::memset(&run.LiteralLength, fill, sizeof run.LiteralLength);
    std::memset(&run.FunctionCode, fill, sizeof run.FunctionCode);
    std::memset(&run.FunctionKind, fill, sizeof run.FunctionKind);
    std::memset(&run.NumberValue, fill, sizeof run.NumberValue);
}

// Scans the symbol at the run's position and keeps it in the memo when it
// was read without an error and is not the end.
void ScanAndRemember(TFormatRun& run, TSymbolMemo& memo, int32_t start) {
    const uint8_t startCh = run.Ch;
    const uint8_t startLook = run.Look;
    TFormatRun a = run;
    TFormatRun b = run;
    const uint32_t errors = run.ErrorCount;
    ScanFormatSymbol(run);
    if (run.ErrorCount != errors || run.Kind == kSymEnd) return;
    FillSymbolFields(a, 0x00);
    FillSymbolFields(b, 0xFF);
    a.Memo = b.Memo = nullptr;
    ScanFormatSymbol(a);
    ScanFormatSymbol(b);
    if (a.ErrorCount != errors || b.ErrorCount != errors) return;

    TScannedSymbol s;
    s.StartCh = startCh;
    s.StartLook = startLook;
    s.EndCh = run.Ch;
    s.EndLook = run.Look;
    s.EndPos = run.ScanPos;
    s.Kind = run.Kind;
    s.WordLength = run.WordLength;
    // The scan writes a prefix of the word; anything else is not kept.
    while (s.WordBytes < static_cast<int32_t>(sizeof run.Word) && a.Word[s.WordBytes] == b.Word[s.WordBytes]) {
        ++s.WordBytes;
    }
    for (int32_t i = s.WordBytes; i < static_cast<int32_t>(sizeof run.Word); ++i) {
        if (a.Word[i] == b.Word[i]) return;
    }
    std::memcpy(s.Word, run.Word, static_cast<size_t>(s.WordBytes));
    s.WroteNumber = a.Number == b.Number;
    s.WroteLiteralLength = a.LiteralLength == b.LiteralLength;
    s.WroteNumberValue = SameBits(a.NumberValue, b.NumberValue);
    s.WroteFunctionCode = a.FunctionCode == b.FunctionCode;
    s.WroteFunctionKind = a.FunctionKind == b.FunctionKind;
    s.Number = run.Number;
    s.LiteralLength = run.LiteralLength;
    s.NumberValue = run.NumberValue;
    s.FunctionCode = run.FunctionCode;
    s.FunctionKind = run.FunctionKind;
    memo.Symbols.push_back(s);
    memo.Index[static_cast<size_t>(start)] = static_cast<int32_t>(memo.Symbols.size());
}

}  // namespace

void ScanNextFormatSymbol(TFormatRun& run) {
    TSymbolMemo* memo = run.Memo;
    const int32_t start = run.ScanPos;
    if (memo == nullptr || start < 0 || static_cast<size_t>(start) >= memo->Index.size()) {
        ScanFormatSymbol(run);
    } else if (memo->Index[static_cast<size_t>(start)] == 0) {
        ScanAndRemember(run, *memo, start);
    } else {
        ScanFormatSymbol(run);  // entered in another state (after an error)
    }
}

TSymbolMemo* UseSymbolMemo(TSymbolMemo& memo, bool sameText, int32_t textLength) {
    if (!sameText) {
        memo.Index.clear();
        memo.Symbols.clear();
        return nullptr;
    }
    if (textLength > kMaxMemoText) return nullptr;
    const uint8_t* table = LibrarySettings().UpperCaseTable();
    const size_t size = static_cast<size_t>(textLength) + 3;
    if (memo.Index.size() != size || std::memcmp(memo.UpperCase.data(), table, memo.UpperCase.size()) != 0) {
        std::memcpy(memo.UpperCase.data(), table, memo.UpperCase.size());
        memo.Index.assign(size, 0);
        memo.Symbols.clear();
    }
    return &memo;
}

bool SymbolMemoCurrent(const TSymbolMemo& memo) {
    return std::memcmp(memo.UpperCase.data(), LibrarySettings().UpperCaseTable(), memo.UpperCase.size()) == 0;
}

}  // namespace tolma
