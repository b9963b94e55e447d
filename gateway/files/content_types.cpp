/*
 * Two lookups over plain text. The first finds the character set a fetched page declares, from the
 * first "charset=" in a lower-cased copy. The second picks a content type from a fixed table by a
 * file name's extension. Both answer a fallback value instead of failing.
 */
#include "gateway/files/content_types.h"

namespace tolma::gateway {

namespace {

// Only A to Z are shifted, so bytes of other scripts and UTF-8 sequences pass through unchanged.
char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string AsciiLowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

}  // namespace

std::string DetectCharset(std::string_view page) {
    const std::string lower = AsciiLowerCase(page);
    const size_t at = lower.find("charset=");
    if (at != std::string::npos) {
        // Only a prefix of the value is compared: "charset=UTF-8;" lower-cases to "utf-8;" and
        // answers utf-8, while any value starting otherwise falls through to the default.
        const std::string_view rest = std::string_view(lower).substr(at + 8);
        if (rest.substr(0, 5) == "utf-8") return "utf-8";
        if (rest.substr(0, 6) == "koi8-r") return "koi8-r";
    }
    return "windows-1251";
}

std::string ContentTypeByExtension(std::string_view fileName) {
    struct Row {
        const char* Extension;
        const char* Type;
    };
    static constexpr Row kTypes[] = {
        {".HTML", "text/html"},          {".HTM", "text/html"},
        {".TXT", "text/plain"},          {".DOC", "application/msword"},
        {".RTF", "application/msword"},  {".PPT", "application/mspowerpoint"},
        {".XLS", "application/excel"},   {".GIF", "image/gif"},
        {".JPEG", "image/jpeg"},         {".JPG", "image/jpeg"},
        {".BMP", "image/bmp"},           {".PNG", "image/png"},
        {".DJVU", "image/vnd.djvu"},     {".PDF", "application/pdf"},
    };
    // The last dot wins, so "a.tar.Djvu" gives ".DJVU" and image/vnd.djvu; the table keys are
    // upper case, hence the upper-casing below.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return "text/plain";
    std::string extension(fileName.substr(dot));
    for (char& c : extension)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (const Row& row : kTypes)
        if (extension == row.Extension) return row.Type;
    return "text/plain";
}

}  // namespace tolma::gateway
