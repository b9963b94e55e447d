/*
 * Covers both ends of binary resources kept in a record field. UrlDecodeToBuffer turns the stored
 * text back into bytes, and MakeBinaryResourceImgTag rewrites "[[n]]" markers of formatted text
 * into image tags whose address asks command 3 for occurrence n of the record.
 */
#include "gateway/files/binary_resource.h"

#include "engine/foundation/text_utils.h"

namespace tolma::gateway {

namespace {

// Only upper-case hexadecimal digits are found; any other character, such as 'a', gives -1.
int HexDigit(char c) noexcept {
    static constexpr std::string_view kDigits = "0123456789ABCDEF";
    const size_t at = kDigits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

size_t UrlDecodeToBuffer(std::string_view text, char* buffer) noexcept {
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            // For example, "%41" gives 16 × 4 + 1 = 65, the byte "A", while "%4G" gives 16 × 4 − 1
            // = 63.
            const int value = 16 * HexDigit(text[i + 1]) + HexDigit(text[i + 2]);
            buffer[out++] = static_cast<char>(value & 0xFF);
            i += 2;
        } else if (c == '&') {
            // This is the one case that writes two bytes for one character, which is why the
            // buffer must hold twice the text.
            buffer[out++] = '\r';
            buffer[out++] = '\n';
        } else if (c == '+') {
            buffer[out++] = ' ';
        } else {
            buffer[out++] = c;
        }
    }
    return out;
}

void MakeBinaryResourceImgTag(std::string& text, int32_t mfn, std::string_view alias,
                              std::string_view dbFileName) {
    size_t at = 0;
    while ((at = text.find("[[", at)) != std::string::npos) {
        // Up to five digits are counted so that a run of five is seen and rejected: "[[12345]]" is
        // left as it stands.
        size_t digits = 0;
        while (digits < 5 && at + 2 + digits < text.size() && text[at + 2 + digits] >= '0' &&
               text[at + 2 + digits] <= '9')
            ++digits;
        const size_t close = at + 2 + digits;
        if (digits > 4 || text.compare(close, 2, "]]") != 0) {
            // The search moves on past the "[[" only, so in "[[[[1]]" the marker "[[1]]" at offset
            // 2 is still found.
            at += 2;
            continue;
        }
        const std::string occurrence = text.substr(at + 2, digits);
        std::string tag = "<img src=\"";
        const std::string dbInQuery = UrlEncode(dbFileName);
        tag.append(alias).append("?C21COM=3&I21DBN=").append(dbInQuery);
        tag.append("&P21DBN=").append(dbInQuery);
        tag.append("&BINARY_RESOURCE_MFN=").append(std::to_string(mfn));
        tag.append("&BINARY_RESOURCE_OCC=").append(occurrence).append("\">");
        // With mfn 42, "[[3]]" becomes an img tag whose src is
        // alias?C21COM=3&I21DBN=db&P21DBN=db&BINARY_RESOURCE_MFN=42&BINARY_RESOURCE_OCC=3. "[[]]"
        // gives an empty occurrence value.
        text.replace(at, close + 2 - at, tag);
        // The search resumes after the inserted tag, so the tag's own text is never scanned again.
        at += tag.size();
    }
}

}  // namespace tolma::gateway
