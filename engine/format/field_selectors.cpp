/*
 * Executes the field items of a format program. ExecuteFieldItem parses an item, pushing its
 * prefix literals onto the run's shared Prefixes vector and keeping its suffix literals in the
 * item, then OutputFieldData walks the field's occurrences through TFieldSource. For each
 * occurrence, SelectSubfield and ApplyOffsetAndLength narrow the field text to a byte span, and
 * the output helpers write the indentation, the literals and the selected bytes. The item's prefix
 * entries are cut off the shared vector when it returns, leaving the vector at its size on entry.
 */
#include "engine/format/field_selectors.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "engine/format/format_output.h"
#include "engine/format/format_scanner.h"
#include "engine/format/format_state.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

// A parsed field item.
struct TFieldItem {
    char Letter = 'V';      // V, D, N or G
    int32_t Tag = 0;
    uint8_t Code = ' ';     // subfield code, ' ' for none
    int32_t Offset = 0;
    int32_t Length = 0;
    int32_t FirstIndent = 0;
    int32_t NextIndent = 0;
    size_t PrefixBase = 0;  // first entry of this item in the run's prefix list
    // At most one repeatable and one conditional suffix, in that order; Kind '+' marks a
    // repeatable literal that came after "+".
    TFieldLiteral Suffix[2];
    int32_t SuffixCount = 0;
};

// The record a field item reads: the run's slot, or the global-variable
// record (slot 0 of the private context) for G.
class TFieldSource {
public:
    // For a record slot, the count is the smaller of the item list's FieldCount and the directory
    // size, and it is 0 without an item list. G reads slot 0 of the private context, and sees no
    // fields when there is none.
    TFieldSource(TFormatRun& run, bool global) : Global_(global) {
        if (global) {
            TDbSpace* privateContext = FormatUnit().PrivateContext;
            Shelf_ = privateContext != nullptr ? ShelfAt(*privateContext, 0) : nullptr;
            Count_ = Shelf_ != nullptr ? static_cast<int32_t>(Shelf_->Directory.size()) : 0;
        } else {
            Shelf_ = ShelfAt(*run.Context, run.Slot);
            const int32_t listed = run.Items != nullptr ? run.Items->FieldCount : 0;
            const int32_t present = Shelf_ != nullptr ? static_cast<int32_t>(Shelf_->Directory.size()) : 0;
            Count_ = listed < present ? listed : present;
        }
    }

    int32_t Count() const { return Count_; }

    // Whether field i (from 0) is an occurrence of tag: for V, D and N a
    // field of length 0 is passed over; for G every field counts.
    bool IsOccurrence(int32_t i, int32_t tag) const {
        const TDirectoryEntry& entry = Shelf_->Directory[static_cast<size_t>(i)];
        return entry.Tag == tag && (Global_ || entry.Length != 0);
    }

    // The text of field i (a damaged entry clamped to the data), valid while
    // the record is unchanged.
    std::string_view Text(int32_t i) const { return FieldText(*Shelf_, i + 1); }

    // Index of the next occurrence of tag at or after i, or Count().
    int32_t NextOccurrence(int32_t i, int32_t tag) const {
        while (i < Count_ && !IsOccurrence(i, tag)) ++i;
        return i;
    }

private:
    bool Global_;
    TShelf* Shelf_ = nullptr;
    int32_t Count_ = 0;
};

// A prefix entry of the current symbol (conditional literal, spacing
// command, escape literal or mode).
TFieldLiteral PrefixEntryOf(const TFormatRun& run) {
    TFieldLiteral entry;
    switch (run.Kind) {
        case kSymCondLiteral: entry = {'"', run.Number, run.LiteralLength}; break;
        case kSymEscape: entry = {'!', run.Number, run.LiteralLength}; break;
        case kSymMode: entry = {'M', run.Number, run.LiteralLength}; break;
        default: entry = {FirstWordChar(run), run.Number, 0}; break;  // C, X, #, %, /
    }
    return entry;
}

void SkipCommas(TFormatRun& run) {
    while (FirstWordChar(run) == ',') NextFormatSymbol(run);
}

bool IsSelector(const TFormatRun& run) {
    return run.Kind == kSymSelectorV || run.Kind == kSymSelectorDN || run.Kind == kSymSelectorG;
}

// The occurrence loop of a parsed item.
void OutputFieldData(TFormatRun& run, const TFieldItem& item, int32_t k) {
    TItemList* list = run.Items;
    const int32_t savedCount = list != nullptr ? list->FieldCount : 0;
    const TFieldSource source(run, item.Letter == 'G');
    const int32_t count = source.Count();
    const bool dataSelector = item.Letter == 'V' || item.Letter == 'G';
    std::vector<TFieldLiteral>& prefixes = run.Buffers->Prefixes;
    const int32_t prefixCount = static_cast<int32_t>(prefixes.size() - item.PrefixBase);

    TFieldLine line;
    line.LineStart = run.OutPos;
    int32_t c = 0;
    bool foundK = false;
    int32_t i = 0;
    for (;;) {
        i = source.NextOccurrence(i, item.Tag);
        if (i >= count) {
            // N with no occurrence at all writes its prefix literals once with occurrence count 0;
            // V, D and G then write nothing.
            if (c == 0 && item.Letter == 'N') {
                OutputFieldLiterals(run, line, prefixes.data() + item.PrefixBase, prefixCount, 0, c, false);
            }
            break;
        }
        ++c;
        // With k > 0 only the k-th occurrence is written: for k = 2 the first is counted and
        // skipped, the second is written, and the loop ends after it.
        if (k > 0 && c != k) {
            ++i;
            continue;
        }
        if (k > 0) foundK = true;

        const std::string_view text = source.Text(i);
        int32_t first = 0;
        int32_t last = -1;
        SelectSubfield(text.data(), static_cast<int32_t>(text.size()), item.Code, first, last);
        // A column already past the line width is closed with a carriage return (13) before this
        // occurrence's literals.
        if (run.Column > run.LineWidth) {
            EmitByte(run, 13);
            run.Column = 1;
        }
        if (dataSelector) ApplyOffsetAndLength(text.data(), first, last, item.Offset, item.Length);
        const bool empty = first > last;
        // Prefix literals act on a non-empty selection for V, D and G, and on an empty one for N:
        // a D item whose subfield exists writes them, while an N item in the same case does not.
        const bool prefixesAct = empty == (item.Letter == 'N');
        const TFieldLiteral* prefixList = prefixes.data() + item.PrefixBase;

        // Phase 0 literals go before the first-line indentation, and phase 1 literals go after it.
        if (prefixesAct) OutputFieldLiterals(run, line, prefixList, prefixCount, 0, c, false);
        if (!empty) {
            line.FirstIndent = item.FirstIndent;
            line.NextIndent = item.NextIndent;
            WriteFirstLineIndent(run, line);
            line.LineStart = run.OutPos;
        }
        line.MoreToCome = true;
        if (prefixesAct) OutputFieldLiterals(run, line, prefixList, prefixCount, 1, c, false);
        if (!dataSelector) break;  // D and N: one occurrence decides

        bool runSuffix = false;
        bool isLast = false;
        // A lone conditional suffix is written only after the last occurrence, a lone "+"
        // repeatable only between occurrences, and any other set after each occurrence. With
        // v200+|; | and three occurrences, "; " follows the first two only.
        if (item.SuffixCount > 0) {
            const int32_t next = source.NextOccurrence(i + 1, item.Tag);
            isLast = next >= count;
            const bool singleCond = item.SuffixCount == 1 && item.Suffix[0].Kind == '"';
            const bool singlePlus = item.SuffixCount == 1 && item.Suffix[0].Kind == '+';
            runSuffix = !((singleCond && !isLast) || (singlePlus && isLast));
        }
        if (!empty) {
            // Literals and commands never touch a record, so the text is
            // still where it was taken.
            WriteFieldSelection(run, line, text.data(), first, last, runSuffix);
            if (runSuffix) {
                OutputFieldLiterals(run, line, item.Suffix, item.SuffixCount, 2, c, isLast);
            } else if (run.ModeLetter == 'D') {
                EndFieldPunctuation(run, line);
            }
            line.LineStart = run.OutPos;
        }
        // Without suffixes, isLast stays false and the loop ends when NextOccurrence reaches
        // count.
        if (k > 0 || isLast) break;
        ++i;
    }
    if (k > 0 && foundK && list != nullptr) list->RepeatFlag = true;
    if (list != nullptr) list->FieldCount = savedCount;
}

}  // namespace

// Works on byte indexes into text with first and last inclusive; every empty answer has first =
// last + 1.
void SelectSubfield(const char* text, int32_t length, uint8_t code, int32_t& first, int32_t& last) {
    first = 0;
    last = length - 1;
    if (code == ' ') return;
    int32_t start;
    // With "*", a text that opens with "^" gives its first subfield and any other text gives its
    // part before the first "^": "^aAB^bCD" gives 2..3 ("AB"), and "XY^aZ" gives 0..1.
    if (code == '*') {
        start = length > 0 && text[0] == '^' ? 2 : 0;
    } else {
        // The first "^" (not the last byte) whose code upper-cases to code.
        start = -1;
        for (int32_t j = 0; j + 1 < length; ++j) {
            // The search covers bytes j to length-2 only, so a "^" in the last byte has no code
            // and never matches; after a "^" with another code, the search goes on from the byte
            // after it.
            const void* mark = std::memchr(text + j, '^', static_cast<size_t>(length - 1 - j));
            if (mark == nullptr) break;
            j = static_cast<int32_t>(static_cast<const char*>(mark) - text);
            if (UpCaseFormatChar(static_cast<uint8_t>(text[j + 1])) == code) {
                start = j + 2;
                break;
            }
        }
        if (start < 0) {
            first = 1;
            last = 0;
            return;
        }
    }
    int32_t end = length;
    if (start < length) {
        const void* mark = std::memchr(text + start, '^', static_cast<size_t>(length - start));
        if (mark != nullptr) end = static_cast<int32_t>(static_cast<const char*>(mark) - text);
    }
    // A start beyond the text, as for "*" on the one-byte text "^" (start 2, length 1), becomes
    // the empty span 2..1.
    if (end < start) end = start;
    first = start;
    last = end - 1;
}

void ApplyOffsetAndLength(const char* text, int32_t& first, int32_t& last, int32_t offset, int32_t length) {
    if (offset <= 0 && length <= 0) return;
    if (first > last) return;
    const char* p = text + first;
    const char* end = text + last + 1;
    const int64_t wanted = static_cast<int64_t>(offset > 0 ? offset : 0) + (length > 0 ? length : 0);
    int64_t unit = 0;
    int32_t offsetBytes = 0;
    int32_t lengthBytes = 0;
    // Text "AB€C" with offset 1 and length 2: "A" counts toward the offset (1 byte), and "B" and
    // "€" toward the length (1 + 3 bytes), so first moves 1 byte and the span keeps 4 bytes. A
    // code point above 0xFFFF goes wholly to the offset when the offset ends between its two
    // units.
    while (p < end && unit < wanted) {
        const TUtf8Char c = DecodeUtf8(p, end);
        const int32_t units = c.CodePoint > 0xFFFF ? 2 : 1;
        if (unit < offset) {
            offsetBytes += static_cast<int32_t>(c.Length);
        } else {
            lengthBytes += static_cast<int32_t>(c.Length);
        }
        unit += units;
        p += c.Length;
    }
    if (offset > 0) first += offsetBytes;
    // An offset past the text moves first beyond last, giving an empty span; a length that covers
    // the rest leaves last as it was.
    if (length > 0 && lengthBytes > 0 && lengthBytes < last - first + 1) last = first + lengthBytes - 1;
}

void ParseFieldIndent(TFormatRun& run, int32_t& n, int32_t& m) {
    if (FirstWordChar(run) != '(') return;
    n = ReadFormatNumber(run);
    if (run.Ch == ',') m = ReadFormatNumber(run);
    if (n >= run.LineWidth) n = 0;
    if (m >= run.LineWidth) m = 0;
    if (run.Ch == ')') {
        NextFormatChar(run);
        NextFormatSymbol(run);
    } else {
        RaiseFormatError(run, kFmtParenExpected);
    }
}

// field-item -> [ prefix-commands ] [ |rep| [ "+" ] ] selector [ "^" code ]
//               [ "*" offset ] [ "." length ] [ indentation ] [ "+" ] [ |rep| ] [ "cond" ]
void ExecuteFieldItem(TFormatRun& run, int32_t k) {
    std::vector<TFieldLiteral>& prefixes = run.Buffers->Prefixes;
    TFieldItem item;
    // PrefixBase marks where this item's entries start in the run's shared Prefixes vector; both
    // returns cut the vector back to it.
    item.PrefixBase = prefixes.size();

    // prefix-commands -> "cond" { "cond" | spacing | escape | mode }
    if (run.Kind == kSymCondLiteral) {
        while (run.Kind == kSymCondLiteral || run.Kind == kSymSpacing || run.Kind == kSymEscape ||
               run.Kind == kSymMode) {
            prefixes.push_back(PrefixEntryOf(run));
            NextFormatSymbol(run);
            SkipCommas(run);
        }
    }
    // repeatable prefix -> |rep| [ "+" ]
    if (run.Kind == kSymRepLiteral) {
        prefixes.push_back({'|', run.Number, run.LiteralLength});
        NextFormatSymbol(run);
        if (FirstWordChar(run) == '+' && run.Kind == kSymChar) {
            prefixes.back().Kind = '+';
            NextFormatSymbol(run);
        }
        SkipCommas(run);
    }
    if (!IsSelector(run)) {
        prefixes.resize(item.PrefixBase);  // literals without a selector write nothing
        return;
    }

    item.Letter = FirstWordChar(run);
    item.Tag = run.Number;
    NextFormatSymbol(run);
    if (run.Kind == kSymSubfield) {
        // The subfield code is stored as written; SelectSubfield compares it with the upper-cased
        // codes of the field.
        item.Code = static_cast<uint8_t>(run.Word[1]);
        NextFormatSymbol(run);
    }
    // Offset, length, indentation and suffix literals are parsed for V and G only; a D or N item
    // ends after its selector and subfield.
    if (item.Letter == 'V' || item.Letter == 'G') {
        if (FirstWordChar(run) == '*' && run.Kind == kSymChar) {
            item.Offset = ReadFormatNumber(run);
            NextFormatSymbol(run);
        }
        if (FirstWordChar(run) == '.' && run.Kind == kSymChar) {
            item.Length = ReadFormatNumber(run);
            NextFormatSymbol(run);
        }
        if (FirstWordChar(run) == '(' && run.Kind == kSymChar) {
            ParseFieldIndent(run, item.FirstIndent, item.NextIndent);
        }
        bool plus = false;
        if (FirstWordChar(run) == '+' && run.Kind == kSymChar) {
            plus = true;
            NextFormatSymbol(run);
            if (run.Kind != kSymRepLiteral) RaiseFormatError(run, kFmtPlusLiteral);
        }
        if (run.Kind == kSymRepLiteral) {
            item.Suffix[item.SuffixCount++] = {plus ? '+' : '|', run.Number, run.LiteralLength};
            NextFormatSymbol(run);
        }
        if (run.Kind == kSymCondLiteral) {
            item.Suffix[item.SuffixCount++] = {'"', run.Number, run.LiteralLength};
            NextFormatSymbol(run);
        }
    }
    OutputFieldData(run, item, k);
    prefixes.resize(item.PrefixBase);
}

}  // namespace tolma
