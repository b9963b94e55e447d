#include "gateway/road/request_fields.h"

#include <algorithm>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/utf8.h"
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

// Next line of a text, ended by LF or CR LF (the end is not part of it);
// false at the end of the text.
bool NextLine(std::string_view text, size_t& pos, std::string_view& line) {
    if (pos >= text.size()) return false;
    size_t end = text.find('\n', pos);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    if (end > pos && text[end - 1] == '\r') --end;
    line = text.substr(pos, end - pos);
    pos = next;
    return true;
}

// What a line is to a multipart body whose first line is the boundary.
enum class TPartLine { Text, Boundary, Closing };

// A boundary line is the body's first line, alone or followed by "--" (the
// closing one, after which nothing is read), blanks after it allowed.
TPartLine KindOfLine(std::string_view line, std::string_view boundary) {
    if (line.substr(0, boundary.size()) != boundary) return TPartLine::Text;
    std::string_view rest = line.substr(boundary.size());
    const bool closing = rest.substr(0, 2) == "--";
    if (closing) rest.remove_prefix(2);
    if (rest.find_first_not_of(" \t") != std::string_view::npos) return TPartLine::Text;
    return closing ? TPartLine::Closing : TPartLine::Boundary;
}

// Calls take(header, value) for each part of a multipart body that has a
// name. The body's first line is the boundary; after each boundary line come
// the part's header lines up to the first empty line, then its value lines up
// to the next boundary line. Only a header line names a part (the first one
// holding "NAME" in any letter case): a value line holding "name" is text.
// The value is handed on as the span of its lines, line ends included.
template <typename Take>
void ForEachMultipartPart(std::string_view body, Take take) {
    size_t pos = 0;
    std::string_view boundary;
    if (!NextLine(body, pos, boundary) || boundary.find_first_not_of(" \t") == std::string_view::npos) return;
    std::string_view line;
    TPartLine kind = TPartLine::Boundary;
    while (kind == TPartLine::Boundary) {
        // The part's headers, up to the empty line before its value.
        std::string_view header;
        bool more;
        while ((more = NextLine(body, pos, line)) && !line.empty()) {
            kind = KindOfLine(line, boundary);
            if (kind != TPartLine::Text) break;  // a part without a value
            if (header.empty() && AsciiUpperCase(std::string(line)).find("NAME") != std::string::npos) header = line;
        }
        if (!more) return;
        if (!line.empty()) continue;
        // Its value, up to the next boundary line or the end of the body.
        const size_t start = pos;
        size_t end = pos;
        kind = TPartLine::Closing;
        while (NextLine(body, pos, line)) {
            kind = KindOfLine(line, boundary);
            if (kind != TPartLine::Text) break;
            end = pos;
            kind = TPartLine::Closing;
        }
        if (!header.empty()) take(header, body.substr(start, end - start));
    }
}

// A part's name: its header line from the character after "NAME", the equals
// sign and the opening double quote, up to the next double quote.
std::string MultipartName(std::string_view header) {
    const size_t p = AsciiUpperCase(std::string(header)).find("NAME");
    std::string name = p + 6 <= header.size() ? std::string(header.substr(p + 6)) : std::string();
    const size_t quote = name.find('"', 1);
    if (quote != std::string::npos) name.resize(quote);
    return name;
}

// Multipart body: each named part becomes one field whose value is the part's
// lines joined by blanks (after a leading blank, where the separator line
// stood, that the parameter set trims away). T21CHK parts are gathered into
// one line from the first line of each.
void CollectMultipart(std::string_view body, TFieldCollector& out) {
    std::string checks;
    ForEachMultipartPart(body, [&](std::string_view header, std::string_view span) {
        const std::string name = MultipartName(header);
        size_t pos = 0;
        std::string_view line;
        if (name == "T21CHK") {
            if (!NextLine(span, pos, line)) return;
            if (!checks.empty()) checks.push_back(' ');
            checks.append(line);
            return;
        }
        std::string value;
        value.reserve(span.size() + 1);
        while (NextLine(span, pos, line)) value.append(" ").append(line);
        out.Add(UrlDecode(name), UrlDecode(value));
    });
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

// Fields a text may hold: its "&"-separated items.
size_t FieldCount(std::string_view text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '&')) + 1;
}

// Bytes of the longest name or value a URL-encoded text holds once decoded:
// of its "&"-separated items the part before and the part after the first "="
// (each valid "%XX" one byte).
size_t LongestValue(std::string_view text) {
    size_t longest = 0;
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

// A multipart body within the limits: its named parts counted, and of each
// the rest of its header line (where the name stands) and the span of its
// value lines measured (joining the lines by blanks makes no value longer).
bool MultipartWithinLimits(std::string_view body, const TRequestLimits& limits) {
    size_t parts = 0;
    size_t longest = 0;
    ForEachMultipartPart(body, [&](std::string_view header, std::string_view span) {
        ++parts;
        longest = std::max({longest, header.size(), span.size() + 1});
    });
    return parts <= limits.MaxFields && longest <= limits.MaxValueBytes;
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
    if (FieldCount(input.Query) > limits.MaxFields) return false;
    if (LongestValue(input.Query) > limits.MaxValueBytes) return false;
    if (input.Body.empty()) return true;
    if (IsMultipartBody(input.Body)) return MultipartWithinLimits(input.Body, limits);
    return FieldCount(input.Body) <= limits.MaxFields && LongestValue(input.Body) <= limits.MaxValueBytes;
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
            CollectMultipart(input.Body, fields);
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
    std::string notUtf8;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        if (i > 3 && !IsValidUtf8(line)) notUtf8.append(notUtf8.empty() ? "" : " ").append(LineName(line));
        line = CleanRequestText(line);
        diagnostic.append("<br>").append(line);
        // A field that reads as a section header ("[a=b]") would move the
        // fields after it out of the parameter set: it is dropped.
        if (i > 0 && IsSectionHeader(line)) line.clear();
    }
    // The fields whose malformed bytes the cleaning replaced, where the
    // client cannot write: in section "CGI", after every field.
    if (!notUtf8.empty()) {
        lines.push_back("[CGI]");
        lines.push_back(std::string(kNotUtf8Key) + "=" + CleanRequestText(notUtf8));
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
    std::string notUtf8;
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
        const bool wellFormed = IsValidUtf8(value);
        value = Trim(CleanRequestText(value));
        // A line that would read as a section header ("[a=b]") once the set
        // is written out (a forwarded request) is not kept, as in the body.
        if (IsSectionHeader(name + "=" + value)) continue;
        web.WriteString(kFormSection, name, value);
        if (!wellFormed) notUtf8.append(notUtf8.empty() ? "" : " ").append(name);
    }
    // The query's fields whose malformed bytes the cleaning replaced join
    // the body's, written once.
    if (notUtf8.empty()) return;
    const std::string body = web.ReadString("CGI", kNotUtf8Key, "");
    web.WriteString("CGI", kNotUtf8Key, body.empty() ? notUtf8 : body + " " + notUtf8);
}

}  // namespace tolma::gateway
