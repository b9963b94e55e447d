/*
 * Text and transfer helpers shared by gateway commands: percent decoding, blanking of control and
 * markup characters, cleanup of request values, query escaping, charset and content-type guesses,
 * a download into a file, and image tags for [[n]] markers. DownloadUrlToFile opens a ".part" file
 * and calls Fetch. Fetch sets up a curl handle whose write callback, WriteToFile, stores the body
 * through a shared TFetchTarget and counts down its byte budget.
 */
#include "gateway/files/gateway_utils.h"

#include <algorithm>
#include <cstdio>

#include "engine/foundation/curl_library.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/utf8.h"

namespace tolma::gateway {

namespace {

// Upper-case digits only: "%4A" decodes to 16 × 4 + 10 = 74, while "%4a" gives 64 − 1 = 63.
int HexDigit(char c) noexcept {
    static constexpr std::string_view kDigits = "0123456789ABCDEF";
    const size_t at = kDigits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::string AsciiLowerCase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = AsciiLower(c);
    return out;
}

}  // namespace

size_t UrlDecodeToBuffer(std::string_view text, char* buffer) noexcept {
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int value = 16 * HexDigit(text[i + 1]) + HexDigit(text[i + 2]);
            buffer[out++] = static_cast<char>(value & 0xFF);
            i += 2;
        } else if (c == '&') {
            // This two-byte output is why the buffer needs twice the input's length.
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

// Positions below are 1-based as in the rule: for i = 1..n,
//   a byte below 32 becomes the replacement;
//   "<" becomes it unless i >= n-1, or text[i+1] is ".", or text[i+2] is ">";
//   else ">" becomes it unless i <= 2, or text[i-1] is ".", or text[i-2] is "<".
void BlankMarkupChars(std::string& out, size_t from, char replacement) noexcept {
    const size_t n = out.size();
    // Example: in "x<br>" the "<" is followed by "br" and is blanked; the ">" then finds neither
    // "." nor "<" before it and is blanked too. In "a<b>c", both are kept.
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
        // Bytes at or below the blank, DEL and the seven listed characters are escaped, while
        // bytes of 128 and up pass unchanged. Example: "a b&c" becomes "a%20b%26c".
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
        // A genuine U+FFFD in the text decodes with length 3, so only a one-byte result marks a
        // malformed byte.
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
    // Validity is checked on the unchanged text, so the byte-by-byte scan runs only when needed.
    CleanRequestTextInPlace(out, IsValidUtf8(text));
    return out;
}

std::string DetectCharset(std::string_view page) {
    const std::string lower = AsciiLowerCase(page);
    const size_t at = lower.find("charset=");
    if (at != std::string::npos) {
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
    // Example: "scan.v2.Png" gives ".PNG" and image/png; for "a.b/c" the last dot lies in the
    // folder name, giving ".B/C" and text/plain.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos) return "text/plain";
    std::string extension(fileName.substr(dot));
    for (char& c : extension)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (const Row& row : kTypes)
        if (extension == row.Extension) return row.Type;
    return "text/plain";
}

namespace {

// The file being written and the bytes it may still take.
struct TFetchTarget {
    std::FILE* File = nullptr;
    // Starts at the byte cap and is lowered by each chunk written.
    uint64_t Room = 0;
};

// A short count stops the transfer: the body outgrew its cap.
size_t WriteToFile(char* data, size_t size, size_t count, void* target) {
    TFetchTarget& out = *static_cast<TFetchTarget*>(target);
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    // Curl treats a return below size × count as a write error and aborts. So a body over the cap,
    // or a short fwrite, ends the transfer with a failure.
    if (bytes > out.Room) return 0;
    out.Room -= bytes;
    return std::fwrite(data, 1, bytes, out.File);
}

// Runs the transfer of url into out; true when the whole body arrived.
bool Fetch(const std::string& url, TFetchTarget& out, bool followRedirects, bool allowPrivate) {
    const TCurlLibrary* curl = CurlLibrary();
    if (curl == nullptr) return false;
    CURL* handle = curl->EasyInit();
    if (handle == nullptr) return false;
    curl->EasySetopt(handle, CURLOPT_URL, url.c_str());
    curl->EasySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    // Redirects get the same scheme list as the first request, so following one cannot switch to
    // another scheme.
    curl->EasySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl->EasySetopt(handle, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl->EasySetopt(handle, CURLOPT_MAXREDIRS, 5L);
    // With this option, an HTTP status of 400 or more counts as a failure instead of an error page
    // being saved.
    curl->EasySetopt(handle, CURLOPT_FAILONERROR, 1L);
    curl->EasySetopt(handle, CURLOPT_TIMEOUT, 120L);
    // Keeps curl from using signals for its 120-second timeout, which matters in a threaded
    // process.
    curl->EasySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl->EasySetopt(handle, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl->EasySetopt(handle, CURLOPT_WRITEDATA, &out);
    // Lets curl refuse at once when the announced size exceeds the cap; WriteToFile still counts
    // bodies of unknown size.
    curl->EasySetopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(out.Room));
    if (!allowPrivate) KeepTransferOutward(*curl, handle);
    const bool ok = curl->EasyPerform(handle) == CURLE_OK;
    curl->EasyCleanup(handle);
    return ok;
}

}  // namespace

bool DownloadUrlToFile(const std::string& url, const std::string& file, bool followRedirects, uint64_t maxBytes,
                       bool allowPrivate) {
    try {
        const std::string target = ResolvePath(file);
        const std::string partial = target + ".part";
        // The "e" mode flag of glibc opens the file close-on-exec, so child programs do not
        // inherit it.
        std::FILE* out = std::fopen(partial.c_str(), "wbe");
        if (out == nullptr) return false;
        TFetchTarget sink{out, maxBytes};
        bool ok = Fetch(url, sink, followRedirects, allowPrivate);
        // fclose flushes buffered data and can fail, so its result counts as well.
        ok = (std::fclose(out) == 0) && ok;
        // The body appears under the target name only through this rename, made beside it in the
        // same folder, so a reader never sees a partial file there.
        if (ok) ok = std::rename(partial.c_str(), target.c_str()) == 0;
        if (!ok) std::remove(partial.c_str());
        return ok;
    } catch (...) {
        return false;
    }
}

void MakeBinaryResourceImgTag(std::string& text, int32_t mfn, std::string_view alias,
                              std::string_view dbFileName) {
    size_t at = 0;
    while ((at = text.find("[[", at)) != std::string::npos) {
        // Up to five digits are counted so that a run of five or more can be recognized and
        // skipped.
        size_t digits = 0;
        while (digits < 5 && at + 2 + digits < text.size() && text[at + 2 + digits] >= '0' &&
               text[at + 2 + digits] <= '9')
            ++digits;
        const size_t close = at + 2 + digits;
        if (digits > 4 || text.compare(close, 2, "]]") != 0) {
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
        // Example: "[[12]]" with mfn 7 and alias "/cgi" becomes an img tag whose src is
        // "/cgi?C21COM=3&I21DBN=…&P21DBN=…&BINARY_RESOURCE_MFN=7&BINARY_RESOURCE_OCC=12". Both
        // database values are the URL-encoded dbFileName.
        text.replace(at, close + 2 - at, tag);
        // The scan resumes after the inserted tag, so the tag's own text is not searched again.
        at += tag.size();
    }
}

}  // namespace tolma::gateway
