// Term generation: format runs over a record, segments, methods, normalisation.
#include "engine/actualize/term_generation.h"

#include <algorithm>
#include <new>
#include <string>

#include "engine/foundation/letter_forms.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/word_splitter.h"
#include "engine/format/format_loader.h"
#include "engine/format/format_run.h"
#include "engine/config/config_calls.h"
#include "engine/config/library_config.h"
#include "engine/storage/db_context.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

constexpr int32_t kDefaultImageTag = 953;

void AddItem(TPList& list, std::string_view text, int32_t value) {
    if (list.AddString(text) != 0) throw std::bad_alloc();
    list.Items[list.Count - 1].Value = value;
}

// Upper-cases text in place (the simple mapping never makes it longer).
void UpperCaseInPlace(std::string& text) { text.resize(UpperCaseUtf8InPlace(text.data(), text.size())); }

// Bytes up to 0x20 (blanks and control characters) removed at both ends.
std::string_view TrimControls(std::string_view text) noexcept {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

// Where the terms of one line go.
struct TTermTarget {
    TPList& Terms;
    TIfpPostingList& Postings;
    int32_t PostingValue;
    const TPList* StopWords;
    uint8_t Folding;  // the database's letter folding (letter_forms.h)
    // The texts of the item being made, kept for the record's next items:
    // an item costs no allocation once they are long enough.
    std::string Upper;
    std::string Term;
};

// Normalises item (prefix, length limit, upper case, trimming, stop words,
// optionally the UTF-8 test) and records it with posting p. False when the
// item gives no term.
bool RecordItem(TTermTarget& target, std::string_view prefix, std::string_view item, const TPosting& p,
                bool utf8Test) {
    if (target.StopWords != nullptr && target.StopWords->Count > 0) {
        std::string& upper = target.Upper;
        upper.assign(item);
        UpperCaseInPlace(upper);
        NormalizeLettersInPlace(upper, target.Folding);
        int32_t index = 0;
        if (target.StopWords->Find(upper.c_str(), index)) return false;
    }
    std::string& term = target.Term;
    term.assign(prefix).append(item);
    if (static_cast<int64_t>(term.size()) > kMaxTermBytes) term = TruncateUtf8(term, kMaxTermBytes);
    UpperCaseInPlace(term);
    NormalizeLettersInPlace(term, target.Folding);
    if (static_cast<int64_t>(term.size()) > kMaxTermBytes) term = TruncateUtf8(term, kMaxTermBytes);
    const std::string_view trimmed = TrimControls(term);
    if (trimmed.empty()) return false;
    if (utf8Test && !IsWellFormedTerm(trimmed)) return false;
    if (target.Postings.AddWithValue(p, target.PostingValue) != 0) throw std::bad_alloc();
    AddItem(target.Terms, trimmed, target.Postings.Count - 1);
    return true;
}

// Cuts an output into segments: every "%" ends one; the text after the last
// "%" is one more when not empty. Without "%" the whole output is one
// segment, or, for method 9, each of its lines.
void CutSegments(std::string_view output, bool linesAreSegments, TPList& segments) {
    segments.Clear();
    try {
        if (output.find('%') == std::string_view::npos) {
            if (linesAreSegments) {
                segments.SetText(output);
            } else {
                AddItem(segments, output, 0);
            }
            return;
        }
        size_t start = 0;
        for (size_t at = output.find('%'); at != std::string_view::npos; at = output.find('%', start)) {
            AddItem(segments, output.substr(start, at - start), 0);
            start = at + 1;
        }
        if (start < output.size()) AddItem(segments, output.substr(start), 0);
    } catch (const std::bad_alloc&) {
        // The segments cut so far are used.
    }
}

// True when the segment names a ".JPG" file (any letter case): the text from
// its last "." on, with no "\" or ":" after that point.
bool NamesJpegFile(std::string_view segment) noexcept {
    const size_t dot = segment.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = segment.substr(dot);
    if (ext.find_first_of("\\:") != std::string_view::npos || ext.size() != 4) return false;
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    return upper(ext[1]) == 'J' && upper(ext[2]) == 'P' && upper(ext[3]) == 'G';
}

void RecordImageTerms(TDbSpace& space, int32_t slot, TTermTarget& target, std::string_view prefix,
                      uint32_t mfn) {
    TPList words;
    TPList rectangles;
    AddFullTextImageTerms(space, slot, words, rectangles);
    for (int32_t i = 0; i < words.Count; ++i) {
        const std::string_view word = words.Get(i);
        if (word.empty()) continue;
        TPosting p{mfn, 0, 0, static_cast<uint32_t>(i) + 1};
        const char* rectangle = rectangles.Get(i);
        ImageRectangleWords(rectangle != nullptr ? rectangle : "", p.Tag, p.Occurrence);
        RecordItem(target, prefix, word, p, false);
    }
}

// Fills items with the terms of one segment (an item of the work list: its
// bytes end with a NUL) by the method.
void SplitSegment(TDbSpace& space, int32_t method, const char* segment, TPList& items) {
    items.Clear();
    switch (method) {
        case 0:
            SplitLinesToTerms(segment, items);
            break;
        case 2:
        case 6:
            SplitAngleTerms(segment, items);
            break;
        case 3:
        case 7:
            SplitSlashTerms(segment, items);
            break;
        case 4:
        case 8:
            SplitTextIntoWords(segment, space.StopWords, &items, space.AlphabetTable, space.InvContextFlag != 0,
                               kEngineStemThresholds, space.LetterFolding);
            break;
        default:
            break;  // methods 1, 5 and 9 cut no items
    }
}

// One index-definition line over the record.
void GenerateLineTerms(TDbSpace& space, int32_t slot, int32_t line, TTermTarget& target, TTermWorkLists& work,
                       uint32_t mfn) {
    const int32_t method = space.FstMethods->GetValue(line);
    const uint32_t lineId = static_cast<uint32_t>(space.FstFormats->GetValue(line));
    work.FormatLines.Clear();
    LoadFormatText(space, space.FstFormats->Get(line));
    RunFormat(&space, slot, slot + 1, 0, "TOLMA64");
    if (space.OutputText == nullptr || space.OutputText[0] == '\0') return;
    std::string_view output(space.OutputText);

    std::string prefix;
    if (method >= 5) {
        if (output.size() < 3) return;
        const size_t close = output.find(output[0], 1);
        if (close == std::string_view::npos) return;
        prefix.assign(output.substr(1, close - 1));
        output.remove_prefix(close + 1);
    }
    CutSegments(output, method == 9, work.FormatLines);

    for (int32_t s = 0; s < work.FormatLines.Count; ++s) {
        const char* segment = work.FormatLines.Get(s);
        if (method == 9 && NamesJpegFile(segment)) {
            work.LineTerms.Clear();
            RecordImageTerms(space, slot, target, prefix, mfn);
            continue;
        }
        SplitSegment(space, method, segment, work.LineTerms);
        for (int32_t k = 0; k < work.LineTerms.Count; ++k) {
            const TPosting p{mfn, lineId, static_cast<uint32_t>(s) + 1,
                             static_cast<uint32_t>(work.LineTerms.GetValue(k))};
            RecordItem(target, prefix, work.LineTerms.Get(k), p, true);
        }
    }
}

// The tables the indexing reads: the library's (the built-in defaults in a
// process that never loaded any), and the context's; a context without a
// single letter in its alphabet table never had tables copied into it (a
// loaded table always holds the codes 129 to 255), and takes the library's.
void EnsureIndexingTables(TDbSpace& space) noexcept {
    EnsureCharacterTables();
    for (int i = 0; i < 255; ++i)
        if (space.AlphabetTable[i] != 0) return;
    CopyGlobalTables(space);
}

}  // namespace

void GenerateRecordTerms(TDbSpace& space, int32_t slot, TPList& terms, TIfpPostingList& postings,
                         int32_t postingValue, TTermWorkLists& work) {
    work.LineTerms.Clear();
    work.FormatLines.Clear();
    if (space.FstFormats == nullptr || space.FstMethods == nullptr) return;
    EnsureIndexingTables(space);
    TTermTarget target{terms, postings, postingValue, space.StopWords, space.LetterFolding, {}, {}};
    const uint32_t mfn = static_cast<uint32_t>(SlotMfn(space, slot));
    const int32_t lines = std::min(space.FstFormats->Count, space.FstMethods->Count);
    for (int32_t line = 0; line < lines; ++line) GenerateLineTerms(space, slot, line, target, work, mfn);
}

void SplitLinesToTerms(std::string_view text, TPList& list) {
    list.SetText(text);
    for (int32_t k = 0; k < list.Count; ++k) list.Items[k].Value = k + 1;
}

void SplitAngleTerms(std::string_view text, TPList& list) {
    int32_t n = 1;
    while (!text.empty()) {
        const size_t open = text.find('<');
        const size_t close = text.find('>');
        if (open == std::string_view::npos || close == std::string_view::npos) return;
        AddItem(list, close > open ? text.substr(open + 1, close - open - 1) : std::string_view(), n++);
        text.remove_prefix(close + 1);
    }
}

void SplitSlashTerms(std::string_view text, TPList& list) {
    int32_t n = 1;
    while (!text.empty()) {
        const size_t first = text.find('/');
        if (first == std::string_view::npos) return;
        const size_t second = text.find('/', first + 1);
        if (second == std::string_view::npos) return;
        AddItem(list, text.substr(first + 1, second - first - 1), n++);
        text.remove_prefix(second + 1);
    }
}

void AddFullTextImageTerms(TDbSpace& space, int32_t slot, TPList& words, TPList& rectangles) {
    if (MainIni() == nullptr) return;
    const int32_t tag = MainIniReadInteger("Texts", "FULL_TEXT_IMAGE_TAG", kDefaultImageTag);
    if (tag < 1) return;
    const int32_t count = SlotOccurrences(space, slot, tag);
    for (int32_t j = 1; j <= count; ++j) {
        const int32_t index = SlotFieldIndex(space, slot, tag, j);
        const char* field = SlotField(space, slot, index, "");
        if (field == nullptr) continue;
        const std::string_view text(field);
        const size_t blank = text.find(' ');
        if (blank == std::string_view::npos) continue;
        AddItem(rectangles, text.substr(0, blank), 0);
        AddItem(words, text.substr(blank + 1), 0);
    }
}

void ImageRectangleWords(std::string_view rectangle, uint32_t& tag, uint32_t& occurrence) noexcept {
    uint32_t n[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const size_t comma = rectangle.find(',');
        const std::string_view piece = rectangle.substr(0, comma);
        int32_t value = 0;
        if (ParseDecimalInt32(piece, value)) n[i] = static_cast<uint32_t>(value) & 0xFFFFu;
        if (comma == std::string_view::npos) break;
        rectangle.remove_prefix(comma + 1);
    }
    // Unsigned arithmetic: the negation wraps as the 32-bit two's complement.
    tag = 0u - (n[0] + (n[1] << 16));
    occurrence = 0u - (n[2] + (n[3] << 16));
}

bool IsWellFormedTerm(std::string_view term) noexcept {
    size_t i = 0;
    while (i < term.size()) {
        const auto lead = static_cast<unsigned char>(term[i++]);
        if (lead < 0x80) continue;
        const size_t more = (lead & 0xF0) == 0xF0 ? 3 : (lead & 0x20) != 0 ? 2 : 1;
        for (size_t k = 0; k < more; ++k, ++i) {
            if (i >= term.size() || (static_cast<unsigned char>(term[i]) & 0xC0) != 0x80) return false;
        }
    }
    return true;
}

}  // namespace tolma
