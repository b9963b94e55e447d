/*
 * Implements selectors that read or reorder the fields of the record in call.Slot of call.Context:
 * an RTF listing ("0"), a field reference given as text ("A"), distinct subfield values ("P") and
 * sorting a field's occurrences ("M"). "A", "P" and "M" first upper-case call.Argument in place
 * and then parse it. They read fields through FieldValue, and "A" and "P" cut their results with
 * Utf16Cut. Only "M" changes the slot.
 */
#include "engine/format/unifor/unifor_fields.h"

#include <algorithm>

#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_helpers.h"
#include "engine/foundation/unicode_case.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

constexpr size_t kMaxWrittenBack = 32000;  // bytes of the upper-cased argument written back

// Upper-cases the argument as UTF-8 and writes it back (at most 32000 bytes).
void UpperCaseArgumentBack(UniforCall& call) {
    // Case mapping can change the byte length, so the limit is applied to the upper-cased result.
    std::string upper = Utf8UpperCase(call.Argument);
    if (upper.size() > kMaxWrittenBack) upper.resize(kMaxWrittenBack);
    call.Argument = std::move(upper);
}

std::string FieldValue(UniforCall& call, int32_t index, char code) {
    // Code 0 asks for the whole field, and "*" is passed as the code text "^*". Any other byte
    // asks for that one subfield code.
    if (code == 0) return TextOrEmpty(SlotField(*call.Context, call.Slot, index, ""));
    if (code == '*') return TextOrEmpty(SlotField(*call.Context, call.Slot, index, "^*"));
    const char codes[2] = {code, '\0'};
    return TextOrEmpty(SlotField(*call.Context, call.Slot, index, codes));
}

// "0": every field as "\b #tag/occ:_\b0 text\par ", then the sizes.
void RecordAsRtf(UniforCall& call) {
    if (call.Context == nullptr) return;
    TDbSpace& space = *call.Context;
    const int32_t n = SlotFieldCount(space, call.Slot);
    int64_t dataSize = 0;
    std::vector<std::pair<int32_t, int32_t>> seen;  // tag, occurrences so far
    std::string& out = call.Result;
    for (int32_t i = 1; i <= n; ++i) {
        const std::string text = TextOrEmpty(SlotField(space, call.Slot, i, ""));
        dataSize += static_cast<int64_t>(text.size());
        const int32_t tag = SlotFieldTag(space, call.Slot, i);
        // seen counts occurrences per tag in field order, so the n-th field with tag 200 is shown
        // as #200/n.
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& p) { return p.first == tag; });
        if (it == seen.end()) it = seen.insert(seen.end(), {tag, 0});
        const int32_t occ = ++it->second;
        out += "\\b #" + std::to_string(tag) + "/" + std::to_string(occ) + ":_\\b0 ";
        // Field 953 is shown as a marker, but its text still counts toward the data size.
        out += tag == 953 ? std::string("[Internal Resource]") : text;
        out += "\\par ";
    }
    // The record size is 12 bytes per field plus the data plus 32. For example, 3 fields holding
    // 40 bytes give 108.
    out += "\\par fields: " + std::to_string(n) + "  data size: " + std::to_string(dataSize) +
           "  record size: " + std::to_string(static_cast<int64_t>(n) * 12 + dataSize + 32);
}

// Occurrence of a reference of "A" and "P": "#*" the last, a number, or the
// repeat number.
int32_t ReferenceOccurrence(const TFieldRefText& ref, int32_t count, int32_t repeat) {
    // With no occurrence in the reference, the call's repeat number is used. A text starting with
    // "*" gives the count, that is the last occurrence. Otherwise its number is used, falling back
    // to the repeat number.
    if (!ref.HasOccurrence) return repeat;
    if (!ref.OccurrenceText.empty() && ref.OccurrenceText[0] == '*') return count;
    return DecimalOr(ref.OccurrenceText, repeat);
}

std::string GlobalLineValue(int32_t item, int32_t occurrence, char code) {
    const std::vector<std::string>& globals = FormatUnit().GlobalVariableList;
    if (item < 0 || static_cast<size_t>(item) >= globals.size()) return {};
    // For a global variable, its lines are the 1-based occurrences. An occurrence out of range
    // gives an empty text.
    const std::vector<std::string> lines = TextLines(globals[static_cast<size_t>(item)]);
    if (occurrence < 1 || static_cast<size_t>(occurrence) > lines.size()) return {};
    const std::string& line = lines[static_cast<size_t>(occurrence) - 1];
    return code == 0 ? line : SubfieldOf(line, code);
}

// "A": V field, G global line, I/D sorted occurrences.
void FieldReference(UniforCall& call) {
    UpperCaseArgumentBack(call);
    if (call.Argument.size() < 2 || call.Context == nullptr) return;
    // Argument[0] is the selector letter and [1] the kind. The reference text starts at index 2.
    const char kind = call.Argument[1];
    const TFieldRefText ref = ParseFieldRefText(std::string_view(call.Argument).substr(2), true);
    TDbSpace& space = *call.Context;
    const int32_t count = SlotOccurrences(space, call.Slot, ref.Tag);
    const int32_t occurrence = ReferenceOccurrence(ref, count, call.RepeatNumber);
    switch (kind) {
        case 'V': {
            const int32_t index = SlotFieldIndex(space, call.Slot, ref.Tag, occurrence);
            // A missing occurrence gives an index below 1 and leaves the result empty.
            if (index < 1) return;
            const std::string text = FieldValue(call, index, ref.Code);
            call.Result = Utf16Cut(text, ref.Offset, ref.Length);
            return;
        }
        case 'G':
            // For "G", the reference's tag is the index of the global variable and the occurrence
            // is its line.
            call.Result = Utf16Cut(GlobalLineValue(ref.Tag, occurrence, ref.Code), ref.Offset, ref.Length);
            return;
        case 'I':
        case 'D': {
            std::vector<std::string> values;
            // All occurrences are read and sorted case-insensitively before the range check. "I"
            // then takes the k-th smallest and "D" the k-th largest: with values b, A and c,
            // occurrence 1 gives A for "I" and c for "D".
            for (int32_t i = 1; i <= count; ++i) {
                values.push_back(FieldValue(call, SlotFieldIndex(space, call.Slot, ref.Tag, i), ref.Code));
            }
            std::stable_sort(values.begin(), values.end(),
                             [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
            if (occurrence < 1 || occurrence > count) return;
            const int32_t k = kind == 'I' ? occurrence : count - occurrence + 1;
            // The offset is lowered by one before cutting, so offsets 0 and 1 both start at the
            // first character.
            const int32_t from = ref.Offset > 1 ? ref.Offset - 1 : 0;
            call.Result = Utf16Cut(values[static_cast<size_t>(k) - 1], from, ref.Length);
            return;
        }
        default:
            return;
    }
}

// "P": distinct non-empty subfield values in record order.
void DistinctValues(UniforCall& call) {
    UpperCaseArgumentBack(call);
    if (call.Argument.size() < 2 || call.Context == nullptr) return;
    const TFieldRefText ref = ParseFieldRefText(std::string_view(call.Argument).substr(2), true);
    TDbSpace& space = *call.Context;
    const int32_t count = SlotOccurrences(space, call.Slot, ref.Tag);
    const int32_t occurrence = ReferenceOccurrence(ref, count, call.RepeatNumber);
    std::vector<std::string> values;
    std::vector<std::string> folded;
    for (int32_t i = 1; i <= count; ++i) {
        std::string value = FieldValue(call, SlotFieldIndex(space, call.Slot, ref.Tag, i), ref.Code);
        if (value.empty()) continue;
        // Duplicates are judged on the case-folded value and the first spelling met is kept, so
        // "Paris" then "PARIS" gives "Paris".
        std::string key = FoldCaseUtf8(value);
        if (std::find(folded.begin(), folded.end(), key) != folded.end()) continue;
        folded.push_back(std::move(key));
        values.push_back(std::move(value));
    }
    // Occurrence 0 joins all the values with ", ", so x and y give "x, y". Occurrences 1..n pick
    // one value, and anything else gives nothing.
    if (occurrence < 0 || static_cast<size_t>(occurrence) > values.size()) return;
    std::string text;
    if (occurrence == 0) {
        for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + values[i];
    } else {
        text = values[static_cast<size_t>(occurrence) - 1];
    }
    call.Result = Utf16Cut(text, ref.Offset, ref.Length);
}

// "M": order letter, tag, optional "^" and sort codes.
void SortOccurrences(UniforCall& call) {
    UpperCaseArgumentBack(call);
    if (call.Argument.size() < 3 || call.Context == nullptr) return;
    // Any letter other than D sorts ascending.
    const bool descending = call.Argument[1] == 'D';
    const std::string_view spec = std::string_view(call.Argument).substr(2);
    const size_t caret = spec.find('^');
    // A non-numeric tag reads as 0. The codes after "^" build the key by joining those subfields
    // in their order. Without codes, the whole field is the key.
    const int32_t tag = DecimalOr(spec.substr(0, caret), 0);
    const std::string_view codes = caret == std::string_view::npos ? std::string_view() : spec.substr(caret + 1);
    TDbSpace& space = *call.Context;
    const int32_t count = SlotOccurrences(space, call.Slot, tag);
    if (count == 0) return;
    std::vector<std::pair<std::string, std::string>> items;  // key, whole text
    for (int32_t i = 1; i <= count; ++i) {
        const int32_t index = SlotFieldIndex(space, call.Slot, tag, i);
        std::string whole = FieldValue(call, index, 0);
        std::string key;
        if (codes.empty()) {
            key = whole;
        } else {
            for (char code : codes) key += SubfieldOf(whole, code);
        }
        items.emplace_back(std::move(key), std::move(whole));
    }
    // Keys compare by bytes, so case matters. The sort is stable, so reversing for D puts equal
    // keys in reverse record order.
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (descending) std::reverse(items.begin(), items.end());
    // The items already hold copies of every text. Each pass calls SlotReplaceField with an empty
    // text on whatever index occurrence 1 of tag has at that moment, count times. The sorted texts
    // are then added as occurrences of tag.
    for (int32_t i = 0; i < count; ++i) SlotReplaceField(space, call.Slot, SlotFieldIndex(space, call.Slot, tag, 1), "");
    for (const auto& item : items) SlotAddField(space, call.Slot, tag, 0, item.second.c_str());
}

constexpr UniforSelector kRows[] = {
    {"0", RecordAsRtf},      // the record as RTF text with sizes
    {"A", FieldReference},   // value of a field reference given as text
    {"P", DistinctValues},   // distinct values of a subfield
    {"M", SortOccurrences},  // sort the occurrences of a field in the slot
};

}  // namespace

UniforSelectorTable FieldSelectors() { return kRows; }

}  // namespace tolma
