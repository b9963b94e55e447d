#include "engine/format/unifor/unifor_record_text.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/format/unifor/unifor_helpers.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

struct TFieldLine {
    int32_t Number;  // directory number from 1
    int32_t Tag;
    std::string Text;
};

std::vector<TFieldLine> FieldsOf(TDbSpace& space, int32_t slot) {
    std::vector<TFieldLine> fields;
    const int32_t n = SlotFieldCount(space, slot);
    for (int32_t i = 1; i <= n; ++i) {
        fields.push_back({i, SlotFieldTag(space, slot, i), TextOrEmpty(SlotField(space, slot, i, ""))});
    }
    return fields;
}

// "0" CR, mfn "#" status CR, "0#" version CR.
std::string RecordHeader(TDbSpace& space, int32_t slot) {
    const TShelf* shelf = ShelfAt(space, slot);
    const int32_t version = shelf != nullptr ? shelf->Leader.Version : 0;
    return "0\r" + std::to_string(SlotMfn(space, slot)) + "#" + std::to_string(UniforRecordStatusBits(space, slot)) +
           "\r0#" + std::to_string(version) + "\r";
}

std::string FieldLines(TDbSpace& space, int32_t slot) {
    std::string out;
    for (const TFieldLine& field : FieldsOf(space, slot)) out += std::to_string(field.Tag) + "#" + field.Text + "\r";
    return out;
}

void RecordLines(UniforCall& call) {
    if (call.Context == nullptr) return;
    call.Result = RecordHeader(*call.Context, call.Slot) + FieldLines(*call.Context, call.Slot);
}

void FieldsAsLines(UniforCall& call) {
    if (call.Context != nullptr) call.Result = FieldLines(*call.Context, call.Slot);
}

// A field text with its empty subfields and line breaks dropped.
std::string CleanField(const std::string& text) {
    if (text.find('^') == std::string::npos) return text;
    std::vector<std::string> pieces;
    std::string piece;
    bool first = true;
    auto flush = [&] {
        if (first ? !piece.empty() : piece.size() >= 2) pieces.push_back((first ? "" : "^") + piece);
        piece.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '^' || c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            flush();
            first = false;
            continue;
        }
        piece.push_back(c);
    }
    flush();
    std::string out;
    for (const std::string& p : pieces) out += p;
    return out;
}

void AppendEscaped(std::string& out, const std::string& value) {
    for (char c : value) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
}

// The subfields of one cleaned field as "code":"value" pairs.
std::string ObjectOfField(const std::string& text) {
    std::string out;
    char code = '*';
    std::string pending;
    auto write = [&] {
        out += "\"";
        out.push_back(code);
        out += "\":\"";
        AppendEscaped(out, pending);
        out += "\"";
    };
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '^') {
            if (i + 1 >= text.size()) break;
            if (!pending.empty()) {
                write();
                out += ",";
            }
            pending.clear();
            code = text[++i];
            continue;
        }
        pending.push_back(text[i]);
    }
    if (!pending.empty()) write();
    return out;
}

void RecordObject(UniforCall& call) {
    if (call.Context == nullptr) return;
    std::vector<TFieldLine> fields;
    for (TFieldLine& field : FieldsOf(*call.Context, call.Slot)) {
        field.Text = CleanField(field.Text);
        if (!field.Text.empty()) fields.push_back(std::move(field));
    }
    std::stable_sort(fields.begin(), fields.end(), [](const TFieldLine& a, const TFieldLine& b) { return a.Tag < b.Tag; });
    std::string out = "{";
    int occurrence = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i == 0 || fields[i].Tag != fields[i - 1].Tag) {
            out += "\"" + std::to_string(fields[i].Tag) + "\":{";
            occurrence = 0;
        } else {
            ++occurrence;
        }
        out += "\"" + std::to_string(occurrence) + "\":{" + ObjectOfField(fields[i].Text);
        if (i + 1 < fields.size()) {
            out += fields[i + 1].Tag != fields[i].Tag ? "}}," : "},";
        } else {
            out += "}}";
        }
    }
    out += "}";
    call.Result = RecordHeader(*call.Context, call.Slot) + out;
}

// The directory number of the field at rank (from 1) among the fields of
// slot 0 in the order of their tags, fields of one tag in directory order.
int32_t NumberByTagRank(TDbSpace& space, int32_t count, int32_t rank) {
    std::vector<std::pair<int32_t, int32_t>> tags;  // tag, directory number
    tags.reserve(static_cast<size_t>(count));
    for (int32_t i = 1; i <= count; ++i) tags.emplace_back(SlotFieldTag(space, 0, i), i);
    std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return tags[static_cast<size_t>(rank) - 1].second;
}

// "+4" m s: tag (T), text (F) or directory number (N) of a field of slot 0.
// Only the one field asked for is read: a format that walks a record's
// fields calls this once a field.
void FieldByRank(UniforCall& call) {
    const std::string rest = AsciiUpper(call.Rest());
    if (rest.size() < 2 || call.Context == nullptr) return;
    TDbSpace& space = *call.Context;
    const int32_t count = SlotFieldCount(space, 0);
    const int32_t k = call.RepeatNumber;
    if (k > count) return;
    const char m = rest[0];
    if (m != 'T' && m != 'F' && m != 'N') return;
    const int32_t rank = k <= 0 ? 1 : k;
    if (rank > count) throw SelectorFailure{};  // no field: an index error ends the run
    const int32_t number = rest[1] == '1' ? NumberByTagRank(space, count, rank) : rank;
    call.Result = m == 'T'   ? std::to_string(SlotFieldTag(space, 0, number))
                  : m == 'F' ? TextOrEmpty(SlotField(space, 0, number, ""))
                             : std::to_string(number);
}

// "+6" n: "0" when the condition holds, "1" when not.
void StatusFlag(UniforCall& call) {
    if (call.Context == nullptr) return;
    TDbSpace& space = *call.Context;
    switch (DecimalOr(call.Rest(), 0)) {
        case 0: call.Result = SlotIsDeleted(space, 0) > 0 ? "0" : "1"; break;
        case 1: call.Result = SlotIsActualized(space, 0) > 0 ? "0" : "1"; break;
        case 2: call.Result = SlotIsLocked(space, 0) > 0 ? "0" : "1"; break;
        default: break;
    }
}

constexpr UniforSelector kRows[] = {
    {"+0", RecordLines},     // header and one line per field
    {"+@", RecordObject},    // header and the record as nested key-value text
    {"+3A", FieldsAsLines},  // one line per field
    {"+3a", FieldsAsLines},
    {"+4", FieldByRank},     // one field of slot 0 by rank
    {"+6", StatusFlag},      // one status flag of slot 0
};

}  // namespace

uint32_t UniforRecordStatusBits(TDbSpace& space, int32_t slot) {
    uint32_t bits = 0;
    if (SlotIsLocked(space, slot) > 0) bits += 64;
    if (SlotIsActualized(space, slot) <= 0) bits += 8;
    if (SlotIsDeleted(space, slot) > 0) bits += 1;
    return bits;
}

UniforSelectorTable RecordTextSelectors() { return kRows; }

}  // namespace tolma
