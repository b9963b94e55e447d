/*
 * Helpers shared by the selector families. DecimalOr and Decimal64Or read whole texts through
 * std::from_chars, and ParseFieldRefText reads every number it finds through DecimalOr. Utf16Cut
 * counts its cuts in UTF-16 units. CompareNoCase compares the outputs of FoldCaseUtf8 and then the
 * raw texts. IsNameBelowFolder checks a name part by part before it joins a path. No function
 * keeps state between calls.
 */
#include "engine/format/unifor/unifor_helpers.h"

#include <charconv>

#include "engine/config/par_file.h"
#include "engine/format/unifor/global_record.h"
#include "engine/format/unifor/unifor_frame.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/text_utils.h"

namespace tolma {
namespace {

template <typename T>
T ParseWhole(std::string_view text, T fallback) noexcept {
    // from_chars takes no leading "+", so one is dropped here; a second one ("++12") gives the
    // fallback, while "+12" gives 12.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text[0] == '+') return fallback;
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A partial parse such as "12a", or a value out of range for T, gives the fallback.
    if (ec != std::errc() || end != text.data() + text.size()) return fallback;
    return value;
}

}  // namespace

int32_t LoadSelectorParFile(std::string_view name, TPList& list) {
    const int32_t result = LoadParFile(name, list);
    // Only an unreadable key becomes SelectorFailure, which ends the calling format run; every
    // other result, kParFileMissing included, goes back to the selector.
    if (result == kParFileBadKey) throw SelectorFailure{};
    return result;
}

int32_t DecimalOr(std::string_view text, int32_t fallback) noexcept { return ParseWhole<int32_t>(text, fallback); }
int64_t Decimal64Or(std::string_view text, int64_t fallback) noexcept { return ParseWhole<int64_t>(text, fallback); }

std::string Utf16Cut(std::string_view utf8, int64_t offset, int64_t length) {
    std::u16string units = Utf8ToUtf16(utf8);
    // The offset is clamped to the unit count so erase cannot throw: an offset of 10 on 4 units
    // leaves nothing.
    if (offset > 0) units.erase(0, std::min<uint64_t>(static_cast<uint64_t>(offset), units.size()));
    if (length > 0 && static_cast<uint64_t>(length) < units.size()) units.resize(static_cast<size_t>(length));
    return Utf16ToUtf8(units);
}

TFieldRefText ParseFieldRefText(std::string_view text, bool starCodeSpecial) {
    TFieldRefText ref;
    // "*" and "." after "#" belong to the occurrence ("#*" is the last one).
    const size_t hash = text.find('#');
    const std::string_view marks = text.substr(0, hash);
    const size_t caret = text.find('^');
    size_t star = marks.find('*');
    // With starCodeSpecial, "910^*.3" has its "*" right after "^", so the offset mark is looked
    // for again after it. None is found, and the "*" stays the code.
    if (starCodeSpecial && caret != std::string_view::npos && star == caret + 1) star = marks.find('*', star + 1);
    const size_t dot = marks.find('.');
    size_t tagEnd = text.size();
    for (size_t mark : {caret, star, dot, hash}) {
        if (mark != std::string_view::npos) {
            tagEnd = mark;
            break;
        }
    }
    ref.Tag = DecimalOr(text.substr(0, tagEnd), 0);
    if (caret != std::string_view::npos && caret + 1 < text.size()) ref.Code = text[caret + 1];
    auto numberAfter = [&](size_t mark, std::string_view stops) -> int32_t {
        if (mark == std::string_view::npos) return 0;
        const size_t end = text.find_first_of(stops, mark + 1);
        return DecimalOr(text.substr(mark + 1, end == std::string_view::npos ? std::string_view::npos : end - mark - 1),
                         0);
    };
    // For "200^a*2.5#3": Tag 200, Code 'a', Offset 2 (up to "."), Length 5 (up to "#"),
    // OccurrenceText "3".
    ref.Offset = numberAfter(star, ".#");
    ref.Length = numberAfter(dot, "#");
    if (hash != std::string_view::npos) {
        ref.HasOccurrence = true;
        ref.OccurrenceText = text.substr(hash + 1);
    }
    return ref;
}

std::string SubfieldOf(std::string_view text, char code) {
    // With no "^", the whole text is the "*" subfield.
    if (code == '*') return std::string(text.substr(0, std::min(text.find('^'), text.size())));
    const char upper = code >= 'a' && code <= 'z' ? static_cast<char>(code - 32) : code;
    const char lower = code >= 'A' && code <= 'Z' ? static_cast<char>(code + 32) : code;
    // Stopping one short keeps a final "^" from reading past the end.
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '^' && (text[i + 1] == upper || text[i + 1] == lower)) {
            const size_t start = i + 2;
            const size_t end = text.find('^', start);
            return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        }
    }
    return {};
}

std::vector<std::string> TextLines(std::string_view text) {
    std::vector<std::string> lines;
    for (const std::string_view line : SplitTextLines(text)) lines.emplace_back(line);
    return lines;
}

std::string FoldCaseUtf8(std::string_view text) {
    std::string folded;
    folded.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const TUtf8Char c = DecodeUtf8(p, end);
        // Only a one-byte U+FFFD marks a malformed byte, which is copied unchanged. A U+FFFD that
        // is really encoded has length 3 and is folded like any other character.
        const bool malformed = c.CodePoint == 0xFFFD && c.Length == 1;
        if (malformed) {
            folded.push_back(*p);
        } else {
            AppendUtf8(folded, UnicodeLower(UnicodeUpper(c.CodePoint)));
        }
        p += c.Length;
    }
    return folded;
}

int CompareNoCase(std::string_view a, std::string_view b) {
    const int folded = CompareUtf8Str(FoldCaseUtf8(a), FoldCaseUtf8(b));
    // Folded ties fall back to the raw texts, so "a" and "A" still differ and only identical texts
    // answer 0.
    return folded != 0 ? folded : CompareUtf8Str(a, b);
}

bool IsNameBelowFolder(std::string_view name) noexcept {
    if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
    size_t start = 0;
    while (true) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!IsPlainName(part)) return false;
        // A trailing separator leaves an empty last part, which IsPlainName then judges.
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::string AsciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

}  // namespace tolma
