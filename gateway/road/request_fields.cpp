#include "gateway/road/request_fields.h"

#include <algorithm>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/text_utils.h"
#include "gateway/files/gateway_utils.h"
#include "gateway/road/gateway_ini.h"

namespace tolma::gateway {

namespace {

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string FormDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The name of a "name=value" line, trimmed.
std::string LineName(std::string_view line) {
    const size_t eq = line.find('=');
    return Trim(eq == std::string_view::npos ? line : line.substr(0, eq));
}

struct TFieldCollector {
    std::vector<std::string> Lines;
    bool Ansi = false;

    // One decoded field. A name that holds "=" once decoded cannot stand in
    // a parameter line (the line would read as another name and value): the
    // field is dropped.
    void Add(const std::string& name, const std::string& value) {
        if (name.find('=') != std::string::npos) return;
        std::string line = name + "=" + value;
        if (AsciiUpperCase(line) == "ANSIENCODING=1") Ansi = true;
        if (IsServerSetField(LineName(line))) return;
        Lines.push_back(std::move(line));
    }
};

// Multipart body: a part's header line holds NAME="field"; its value is the
// part's lines from the one after the header up to the line before the next
// header, joined by blanks (the blank separator line gives a leading blank that
// the parameter set trims away). T21CHK parts are gathered into one line.
void CollectMultipart(const std::vector<std::string>& lines, TFieldCollector& out) {
    const size_t n = lines.size();
    std::string checks;
    for (size_t i = 1; i < n; ++i) {
        const std::string upper = AsciiUpperCase(lines[i]);
        const size_t p = upper.find("NAME");
        if (p == std::string::npos) continue;
        std::string name = p + 6 <= lines[i].size() ? lines[i].substr(p + 6) : std::string();
        const size_t quote = name.find('"', 1);
        if (quote != std::string::npos) name.resize(quote);
        if (i + 2 >= n) break;
        if (AsciiUpperCase(lines[i + 2]).find("NAME") != std::string::npos) continue;
        if (name == "T21CHK") {
            if (!checks.empty()) checks.push_back(' ');
            checks += lines[i + 2];
            continue;
        }
        size_t k = 3;
        while (i + k < n && AsciiUpperCase(lines[i + k]).find("NAME") == std::string::npos) ++k;
        std::string value = lines[i + 1];
        for (size_t j = i + 2; j + 2 <= i + k; ++j) value.append(" ").append(lines[j]);
        out.Add(UrlDecode(name), UrlDecode(value));
    }
    if (!checks.empty()) out.Add("T21CHK", checks);
}

}  // namespace

TRequestLimits ReadRequestLimits(const TMemIni& server) {
    TRequestLimits limits;
    const int32_t bytes = server.ReadInteger("MAIN", "MaxRequestBytes", -1);
    const int32_t fields = server.ReadInteger("MAIN", "MaxRequestFields", -1);
    const int32_t valueBytes = server.ReadInteger("MAIN", "MaxRequestValueBytes", -1);
    if (bytes > 0) limits.MaxBytes = static_cast<size_t>(bytes);
    if (fields > 0) limits.MaxFields = static_cast<size_t>(fields);
    if (valueBytes > 0) limits.MaxValueBytes = static_cast<size_t>(valueBytes);
    return limits;
}

namespace {

// Fields a text may hold: its "&"-separated items, or for a multipart body
// its part headers (lines holding "NAME" in any letter case, counted by the
// letters, so a bound is found without splitting the body into lines).
size_t FieldCount(std::string_view text, bool multipart) {
    if (!multipart) return static_cast<size_t>(std::count(text.begin(), text.end(), '&')) + 1;
    size_t count = 0;
    for (size_t i = 0; i + 4 <= text.size(); ++i)
        if ((text[i] | 0x20) == 'n' && (text[i + 1] | 0x20) == 'a' && (text[i + 2] | 0x20) == 'm' &&
            (text[i + 3] | 0x20) == 'e')
            ++count;
    return count;
}

// Bytes of the longest name or value a text holds once decoded: of its
// "&"-separated items the part before and the part after the first "=" (each
// valid "%XX" one byte), or for a multipart body the longest stretch from
// one part header (the first "NAME" of a line, any letter case) to the next.
size_t LongestValue(std::string_view text, bool multipart) {
    size_t longest = 0;
    if (multipart) {
        // Only the first "NAME" of a line starts a part, as the parts are
        // read: the rest of that line is the part's name.
        size_t last = 0;
        bool lineHasName = false;
        for (size_t i = 0; i + 4 <= text.size(); ++i) {
            if (text[i] == '\r' || text[i] == '\n') lineHasName = false;
            if (!lineHasName && (text[i] | 0x20) == 'n' && (text[i + 1] | 0x20) == 'a' &&
                (text[i + 2] | 0x20) == 'm' && (text[i + 3] | 0x20) == 'e') {
                longest = std::max(longest, i - last);
                last = i;
                lineHasName = true;
            }
        }
        return std::max(longest, text.size() - last);
    }
    // The name and the value of an item are measured apart, both bound: an
    // item without "=" is kept whole (as a value under an empty name in the
    // query string, as a name in the body).
    size_t bytes = 0;
    bool inValue = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&' || (c == '=' && !inValue)) {
            bytes = 0;
            inValue = c == '=';
            continue;
        }
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) i += 2;
        longest = std::max(longest, ++bytes);
    }
    return longest;
}

bool IsSectionHeader(std::string_view line) {
    const std::string trimmed = Trim(line);
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

bool IsMultipartBody(std::string_view body) {
    const size_t end = body.find_first_of("\r\n");
    return !body.empty() && body.substr(0, end).find('=') == std::string_view::npos;
}

}  // namespace

bool RequestWithinLimits(const TRequestInput& input, const TRequestLimits& limits) {
    const size_t bodyBytes = std::max(input.Body.size(), input.BodyOnInput);
    if (bodyBytes > limits.MaxBytes || input.Query.size() > limits.MaxBytes) return false;
    if (FieldCount(input.Query, false) > limits.MaxFields) return false;
    if (LongestValue(input.Query, false) > limits.MaxValueBytes) return false;
    if (input.Body.empty()) return true;
    const bool multipart = IsMultipartBody(input.Body);
    return FieldCount(input.Body, multipart) <= limits.MaxFields &&
           LongestValue(input.Body, multipart) <= limits.MaxValueBytes;
}

bool IsServerSetField(std::string_view name) noexcept {
    return EqualNoCase(name, "URLTag") || EqualNoCase(name, "HOST") || EqualNoCase(name, "UserAgent");
}

namespace {

// Calls take(name, value) for each field of a URL-encoded body, in order.
template <typename Take>
void ForEachFormField(std::string_view body, Take take) {
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view item = body.substr(start, end - start);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos) take(FormDecode(item), std::string());
            else take(FormDecode(item.substr(0, eq)), FormDecode(item.substr(eq + 1)));
        }
        start = end + 1;
    }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseUrlEncodedForm(std::string_view body) {
    std::vector<std::pair<std::string, std::string>> fields;
    ForEachFormField(body, [&](std::string name, std::string value) { fields.emplace_back(std::move(name), std::move(value)); });
    return fields;
}

std::vector<std::string> BuildParameterLines(const TRequestInput& input, std::string& diagnostic) {
    std::vector<std::string> lines = {std::string("[") + kFormSection + "]", "URLTag=" + input.RemoteAddr,
                                      "HOST=" + input.Host, "UserAgent=" + input.UserAgent};
    diagnostic.clear();
    TFieldCollector fields;
    // Each field is decoded into its line at once: parsing holds the body and
    // its lines, not a third copy in between.
    try {
        if (!IsMultipartBody(input.Body)) {
            // Split at "&" and "=" first, then each name and value decoded
            // once: an encoded "&" or "=" stays inside its value.
            ForEachFormField(input.Body, [&](const std::string& name, const std::string& value) { fields.Add(name, value); });
        } else {
            CollectMultipart(SplitLines(input.Body), fields);
        }
    } catch (const std::exception&) {
        diagnostic = "ERROR TOKENIZNG IIS REQUEST";
    }
    for (std::string& line : fields.Lines) lines.push_back(std::move(line));
    // Each line is converted on its own: a CR or LF inside a value stays in
    // its line and is blanked below, as without the conversion, instead of
    // starting a parameter (or a section) of its own.
    if (fields.Ansi)
        for (std::string& line : lines) line = AnsiToUtf8(line);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        line = CleanRequestText(line);
        diagnostic.append("<br>").append(line);
        // A field that reads as a section header ("[a=b]") would move the
        // fields after it out of the parameter set: it is dropped.
        if (i > 0 && IsSectionHeader(line)) line.clear();
    }
    return lines;
}

void BuildRequestIni(const TRequestInput& input, TMemIni& web, std::string& diagnostic) {
    LoadGatewayIni(web, BuildParameterLines(input, diagnostic));
    AddQueryString(input, web);
}

void BuildRequestIni(TRequestInput&& input, TMemIni& web) {
    std::string diagnostic;
    std::vector<std::string> lines = BuildParameterLines(input, diagnostic);
    // Neither the body nor the diagnostic text is read again: their memory
    // goes back before the lines are loaded.
    std::string().swap(input.Body);
    std::string().swap(diagnostic);
    LoadGatewayIni(web, std::move(lines));
    AddQueryString(input, web);
}

void AddQueryString(const TRequestInput& input, TMemIni& web) {
    // Kept as it came (still encoded): it is decoded once, item by item,
    // when it is read again.
    if (EqualNoCase(input.Method, "GET")) web.WriteString("CGI", "Query String", ReplaceMarkupChars(input.Query, ' '));
}

void ReparseQueryString(TMemIni& web, bool cp1251) {
    const std::string query = web.ReadString("CGI", "Query String", "");
    if (query.empty()) return;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string_view item = std::string_view(query).substr(start, end - start);
        start = end + 1;
        const size_t eq = item.find('=');
        const std::string_view rawValue = eq == std::string_view::npos ? item : item.substr(eq + 1);
        if (rawValue.empty()) continue;
        const std::string name =
            Trim(CleanRequestText(UrlDecode(eq == std::string_view::npos ? std::string_view() : item.substr(0, eq))));
        // A name cannot hold "=" in a parameter line; the server sets some itself.
        if (name.find('=') != std::string::npos || IsServerSetField(name)) continue;
        std::string value = UrlDecode(rawValue);
        if (cp1251) value = AnsiToUtf8(value);
        if (AsciiUpperCase(name) == "T21CHK") value = Trim(web.ReadString(kFormSection, name, "") + " " + value);
        value = Trim(CleanRequestText(value));
        // A line that would read as a section header ("[a=b]") once the set
        // is written out (a forwarded request) is not kept, as in the body.
        if (IsSectionHeader(name + "=" + value)) continue;
        web.WriteString(kFormSection, name, value);
    }
}

}  // namespace tolma::gateway
