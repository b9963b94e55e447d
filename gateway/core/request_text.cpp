#include "gateway/core/request_text.h"

#include <algorithm>

#include "engine/foundation/utf8.h"

namespace tolma::gateway {

// Positions below are 1-based as in the rule: for i = 1..n,
//   a byte below 32 becomes the replacement;
//   "<" becomes it unless i >= n-1, or text[i+1] is ".", or text[i+2] is ">";
//   else ">" becomes it unless i <= 2, or text[i-1] is ".", or text[i-2] is "<".
void BlankMarkupChars(std::string& out, size_t from, char replacement) noexcept {
    const size_t n = out.size();
    for (size_t i = from + 1; i <= n; ++i) {
        char& c = out[i - 1];
        if (static_cast<unsigned char>(c) < 32) {
            c = replacement;
        } else if (c == '<') {
            const bool keep = i + 1 >= n || out[i] == '.' || out[i + 1] == '>';
            if (!keep) c = replacement;
        } else if (c == '>') {
            const bool keep = i <= 2 || out[i - 2] == '.' || out[i - 3] == '<';
            if (!keep) c = replacement;
        }
    }
}

std::string ReplaceMarkupChars(std::string_view text, char replacement) {
    std::string out(text);
    BlankMarkupChars(out, 0, replacement);
    return out;
}

std::string QueryValueEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b <= ' ' || b == 0x7F || std::string_view("%&=+#;?").find(c) != std::string_view::npos) {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void MarkMalformedBytes(std::string& text, size_t from) noexcept {
    char* const begin = text.data();
    const char* const end = begin + text.size();
    for (char* p = begin + std::min(from, text.size()); p < end;) {
        const TUtf8Char c = DecodeUtf8(p, end);
        if (c.CodePoint == kReplacementChar && c.Length == 1) *p = '?';
        p += c.Length;
    }
}

void CleanRequestTextInPlace(std::string& text, bool wellFormed) noexcept {
    // Byte for byte: what follows a malformed byte keeps its offset, as the
    // directory of an exchange record needs.
    if (!wellFormed) MarkMalformedBytes(text, 0);
    BlankMarkupChars(text, 0, ' ');
}

std::string CleanRequestText(std::string_view text) {
    std::string out(text);
    CleanRequestTextInPlace(out, IsValidUtf8(text));
    return out;
}

}  // namespace tolma::gateway
