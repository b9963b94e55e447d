#include "engine/format/unifor/umarci.h"

#include <vector>

#include "engine/format/unifor/unifor_frame.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

constexpr size_t npos = std::string_view::npos;

// A tag written as decimal text; 0 (no field) when it is not one.
int32_t TagOf(std::string_view text) {
    int32_t tag = 0;
    return ParseDecimalInt32(text, tag) ? tag : 0;
}

// The whole text of occurrence `occurrence` of `tag`; empty when absent.
std::string FieldOccurrence(TDbSpace& context, int32_t slot, int32_t tag, int32_t occurrence) {
    const int32_t index = SlotFieldIndex(context, slot, tag, occurrence);
    if (index <= 0) return {};
    const char* text = SlotField(context, slot, index, "");
    return text != nullptr ? std::string(text) : std::string();
}

char UpperByte(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Upper case that keeps every byte offset: a character whose upper-case form
// has another encoded length stays as it is, so that positions found in the
// upper-cased copy apply to the original.
std::string UpperSameLength(std::string_view text) {
    std::string out(text);
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const TUtf8Char c = DecodeUtf8(p, end);
        const size_t at = static_cast<size_t>(p - text.data());
        const size_t length = c.Length > 0 ? c.Length : 1;
        if (!(c.CodePoint == 0xFFFD && c.Length == 1)) {  // a malformed byte stays
            const char32_t upper = UnicodeUpper(c.CodePoint);
            char encoded[4];
            if (upper != c.CodePoint && EncodeUtf8(upper, encoded) == length) out.replace(at, length, encoded, length);
        }
        p += length;
    }
    return out;
}

// "0": every byte 0x1F of every field becomes "^"; the field order stays.
std::string RewriteDelimiters(TDbSpace& context, int32_t slot) {
    std::vector<std::pair<int32_t, std::string>> fields;
    const int32_t count = SlotFieldCount(context, slot);
    for (int32_t i = 1; i <= count; ++i) {
        const char* text = SlotField(context, slot, i, "");
        std::string value = text != nullptr ? text : "";
        for (char& c : value) {
            if (c == '\x1f') c = '^';
        }
        fields.emplace_back(SlotFieldTag(context, slot, i), std::move(value));
    }
    SlotEmptyFields(context, slot);
    for (const auto& [tag, value] : fields) {
        if (!value.empty()) SlotAddField(context, slot, tag, count + 1, value.c_str());
    }
    return {};
}

// "1": tag "#" code, one separator, count: the count-th subfield with the code.
std::string NthSubfield(TDbSpace& context, int32_t slot, int32_t occurrence, std::string_view a) {
    const size_t h = a.find('#');
    const size_t codeAt = h == npos ? 0 : h + 1;
    const std::string_view countText = codeAt + 2 < a.size() ? a.substr(codeAt + 2, 5) : std::string_view();
    int32_t n = 0;
    if (!ParseDecimalInt32(countText, n)) throw SelectorFailure{};
    if (h == npos) return {};
    const char code = codeAt < a.size() ? UpperByte(a[codeAt]) : '\0';
    const std::string field = FieldOccurrence(context, slot, TagOf(a.substr(0, h)), occurrence);
    std::string_view t(field);
    int32_t count = 0;
    for (;;) {
        const size_t p = t.find('^');
        if (p != npos) {
            const char found = p + 1 < t.size() ? UpperByte(t[p + 1]) : '\0';
            if (found == code) ++count;
            t = p + 2 <= t.size() ? t.substr(p + 2) : std::string_view();
        }
        if (count == n) return std::string(t.substr(0, t.find('^')));
        if (p == npos) return {};
    }
}

// "2": tag "#" text: how often the text occurs in the field, ignoring case.
std::string CountOccurrences(TDbSpace& context, int32_t slot, int32_t occurrence, std::string_view a) {
    const size_t h = a.find('#');
    int32_t count = 0;
    if (h != npos) {
        const std::string field = Utf8UpperCase(FieldOccurrence(context, slot, TagOf(a.substr(0, h)), occurrence));
        const std::string s = Utf8UpperCase(a.substr(h + 1));
        if (!s.empty()) {
            for (size_t p = field.find(s); p != npos; p = field.find(s, p + s.size())) ++count;
        }
    }
    return std::to_string(count);
}

// "3": tag "#" n "#" delimiter: the n-th element of the field.
std::string NthElement(TDbSpace& context, int32_t slot, int32_t occurrence, std::string_view a) {
    const size_t h1 = a.find('#');
    const std::string_view tagText = h1 == npos ? std::string_view() : a.substr(0, h1);
    const size_t h2 = h1 == npos ? npos : a.find('#', h1 + 1);
    int32_t n = 0;
    if (h2 == npos || !ParseDecimalInt32(a.substr(h1 + 1, h2 - h1 - 1), n)) n = 0;
    const std::string delimiter = UpperSameLength(h2 == npos ? a : a.substr(h2 + 1));
    std::string t = FieldOccurrence(context, slot, TagOf(tagText), occurrence);
    if (n <= 0) return t;
    // The first delimiter in t, searched in its upper-cased copy.
    auto findDelimiter = [&delimiter](const std::string& text) {
        return delimiter.empty() ? npos : UpperSameLength(text).find(delimiter);
    };
    // Once no delimiter is left the text stays empty: the remaining steps
    // change nothing, so a huge n costs no more than the field's delimiters.
    for (int32_t i = 1; i < n && !t.empty(); ++i) {
        const size_t p = findDelimiter(t);
        t = p == npos ? std::string() : t.substr(p + delimiter.size());
    }
    const size_t p = findDelimiter(t);
    if (p != npos) t.resize(p);
    return t;
}

// "4": tag "/" name ["^" code]: an embedded field "^1" + name, or one subfield of it.
std::string EmbeddedField(TDbSpace& context, int32_t slot, int32_t occurrence, std::string_view a) {
    const size_t h = a.find('/');
    if (h == npos) return {};
    const std::string_view rest = a.substr(h + 1);
    const size_t caret = rest.find('^');
    const std::string_view name = rest.substr(0, caret);
    const bool hasCode = caret != npos;
    const std::string_view code = hasCode ? rest.substr(caret + 1, 1) : std::string_view();
    const std::string field = FieldOccurrence(context, slot, TagOf(a.substr(0, h)), occurrence);
    const size_t p = field.find("^1" + std::string(name));
    if (p == npos) return {};
    const size_t start = p + 2 + name.size();
    const size_t next = field.find("^1", p + 1);
    const std::string_view t = std::string_view(field).substr(start, next == npos ? npos : next - start);
    if (!hasCode) return std::string(t);
    size_t at = t.find("^" + std::string(code));
    if (at == npos) at = t.find("^" + Utf8UpperCase(code));
    if (at == npos) return {};
    const std::string_view value = t.substr(std::min(t.size(), at + 1 + code.size()));
    return std::string(value.substr(0, value.find('^')));
}

// "5": the field with the punctuation around subfields d, e, f and c removed.
std::string StripSubfieldPunctuation(TDbSpace& context, int32_t slot, int32_t occurrence, std::string_view a) {
    std::string t = FieldOccurrence(context, slot, TagOf(a.substr(0, 3)), occurrence);
    struct Pattern {
        std::string_view Text;
        size_t Remove;  // bytes removed from the start of the occurrence
    };
    static constexpr Pattern kPatterns[] = {{":^", 1}, {";^", 1}, {" : ^", 3}, {" ; ^", 3}, {")^", 1}, {")", 1}};
    for (const std::string_view code : {"^D", "^E", "^F", "^C"}) {
        const size_t p = UpperSameLength(t).find(code);
        if (p == npos) continue;
        if (p + 2 < t.size() && t[p + 2] == '(') t.erase(p + 2, 1);
        for (const Pattern& pattern : kPatterns) {
            const size_t at = t.find(pattern.Text, p);
            if (at == npos) continue;
            if (pattern.Text == ")" && at + 1 != t.size()) continue;
            t.erase(at, pattern.Remove);
        }
    }
    return t;
}

}  // namespace

std::string RunUmarci(TDbSpace& context, int32_t slot, int32_t occurrence, std::string_view argument) {
    if (argument.empty()) return {};
    const std::string_view a = argument.substr(1);
    const int32_t occ = occurrence > 1 ? occurrence : 1;
    switch (argument[0]) {
        case '0': return RewriteDelimiters(context, slot);
        case '1': return NthSubfield(context, slot, occ, a);
        case '2': return CountOccurrences(context, slot, occ, a);
        case '3': return NthElement(context, slot, occ, a);
        case '4': return EmbeddedField(context, slot, occ, a);
        case '5': return StripSubfieldPunctuation(context, slot, occ, a);
        default: return {};
    }
}

void UmarciFromRun(TFormatRun& run, int32_t /*lineWidth*/, int32_t occurrence, const char* argument,
                   std::string& result) {
    result = RunUmarci(*run.Context, run.Slot, occurrence, argument != nullptr ? argument : "");
}

}  // namespace tolma
