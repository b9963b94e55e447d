/*
 * Compares issue-list affixes and month words loosely: two texts count as equal when, upper-cased,
 * trimmed of outer blanks and with each inner run of blanks cut to one, they agree. The trimming
 * helpers return views into the caller's text.
 */
#include "engine/format/issue_list_state.h"

#include <algorithm>

#include "engine/foundation/unicode_case.h"

namespace tolma {

namespace {

bool IsAscii(std::string_view text) noexcept {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Upper-case form: ASCII directly, other text through the Unicode mapping; text
// that the mapping refuses (not well-formed UTF-8) stays as it is.
std::string UpperAffix(std::string_view text) {
    if (IsAscii(text)) {
        std::string upper(text);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        return upper;
    }
    std::string upper = Utf8UpperCase(text);
    // Non-ASCII text is never empty here, so an empty answer can only mean the mapping refused the
    // text.
    if (upper.empty()) upper.assign(text);
    return upper;
}

}  // namespace

std::string_view TrimLeadingIssueBlanks(std::string_view text) noexcept {
    const size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view TrimIssueBlanks(std::string_view text) noexcept {
    text = TrimLeadingIssueBlanks(text);
    const size_t last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view CollapseLeadingIssueBlanks(std::string_view text) noexcept {
    while (text.size() >= 2 && text[0] == ' ' && text[1] == ' ') text.remove_prefix(1);
    return text;
}

std::string NormalizeIssueAffix(std::string_view text) {
    const std::string upper = UpperAffix(text);
    const std::string_view trimmed = TrimIssueBlanks(upper);
    std::string normal;
    normal.reserve(trimmed.size());
    for (size_t i = 0; i < trimmed.size(); ++i) {
        if (trimmed[i] == ' ' && i > 0 && trimmed[i - 1] == ' ') continue;  // one blank per run
        normal.push_back(trimmed[i]);
    }
    return normal;
}

bool IssueAffixEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;  // also two empty texts
    return NormalizeIssueAffix(a) == NormalizeIssueAffix(b);
}

int32_t FindIssueMonth(const std::vector<std::string>& months, std::string_view word, bool last) {
    if (word.empty()) return -1;
    int32_t found = -1;
    for (size_t i = 0; i < months.size(); ++i) {
        const std::string_view name(months[i]);
        // Each name is cut to the word's length, so the word matches as an abbreviation: with
        // names January, June, July the word "ju" fits June and July, giving 1 when last is false
        // and 2 when it is true.
        if (!IssueAffixEqual(word, name.substr(0, std::min(word.size(), name.size())))) continue;
        found = static_cast<int32_t>(i);
        if (!last) break;
    }
    return found;
}

}  // namespace tolma
