#include "engine/format/issue_lists/issue_list_state.h"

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
    if (upper.empty()) upper.assign(text);
    return upper;
}

// Walks the normal form of ASCII text without building it: upper case, no
// blanks at the ends, one blank for every inner run.
class TAsciiAffixCursor {
public:
    explicit TAsciiAffixCursor(std::string_view text) : text_(text) { Skip(); }
    bool AtEnd() const noexcept { return pos_ >= text_.size(); }
    // The next character of the normal form; call only when not at the end.
    char Next() noexcept {
        if (text_[pos_] == ' ') {
            Skip();
            return ' ';  // a run of blanks followed by more text
        }
        char c = text_[pos_++];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
        if (pos_ < text_.size() && text_[pos_] == ' ' && text_.find_first_not_of(' ', pos_) == std::string_view::npos)
            pos_ = text_.size();  // trailing blanks
        return c;
    }

private:
    void Skip() noexcept {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    }
    std::string_view text_;
    size_t pos_ = 0;
};

bool AsciiAffixEqual(std::string_view a, std::string_view b) noexcept {
    TAsciiAffixCursor x(a);
    TAsciiAffixCursor y(b);
    while (!x.AtEnd() && !y.AtEnd())
        if (x.Next() != y.Next()) return false;
    return x.AtEnd() && y.AtEnd();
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
    if (IsAscii(a) && IsAscii(b)) return AsciiAffixEqual(a, b);
    return NormalizeIssueAffix(a) == NormalizeIssueAffix(b);
}

int32_t FindIssueMonth(const std::vector<std::string>& months, std::string_view word, bool last) {
    if (word.empty()) return -1;
    int32_t found = -1;
    for (size_t i = 0; i < months.size(); ++i) {
        const std::string_view name(months[i]);
        if (!IssueAffixEqual(word, name.substr(0, std::min(word.size(), name.size())))) continue;
        found = static_cast<int32_t>(i);
        if (!last) break;
    }
    return found;
}

}  // namespace tolma
