#include "gateway/core/request_fields.h"

#include <algorithm>
#include <unordered_map>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/ini_file.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/utf8.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_text.h"

namespace tolma::gateway {

namespace {

int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Appends text decoded as a form item: "+" a blank, "%XX" in either letter
// case the byte.
void FormDecodeAppend(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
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
}

// The name of a "name=value" line, trimmed.
std::string_view LineName(std::string_view line) {
    const size_t eq = line.find('=');
    return TrimView(eq == std::string_view::npos ? line : line.substr(0, eq));
}

// Position of the first "NAME" of text in any letter case, or npos.
size_t FindName(std::string_view text) {
    for (size_t at = 0; at + 4 <= text.size(); ++at)
        if (EqualNoCase(text.substr(at, 4), "NAME")) return at;
    return std::string_view::npos;
}

struct TFieldCollector {
    std::vector<std::string> Lines;
    bool Ansi = false;

    // True when a decoded name may stand in a parameter line: one that holds
    // "=" would read as another name and value, and the server sets URLTag,
    // HOST and UserAgent itself. Such a field is dropped.
    static bool TakesName(std::string_view name) {
        return name.find('=') == std::string_view::npos && !IsServerSetField(TrimView(name));
    }
    // One field's line "name=value" (the value from valueStart on), its name
    // taken by TakesName.
    void Add(std::string&& line, size_t valueStart) {
        const std::string_view text = line;
        if (text.substr(valueStart) == "1" && EqualNoCase(text.substr(0, valueStart), "ANSIENCODING=")) Ansi = true;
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
            if (header.empty() && FindName(line) != std::string_view::npos) header = line;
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
    const size_t p = FindName(header);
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
        std::string field = UrlDecode(name);
        if (!TFieldCollector::TakesName(field)) return;
        std::string value;
        value.reserve(span.size() + 1);
        while (NextLine(span, pos, line)) value.append(" ").append(line);
        field.push_back('=');
        const size_t valueStart = field.size();
        field.append(UrlDecode(value));
        out.Add(std::move(field), valueStart);
    });
    if (!checks.empty()) out.Add("T21CHK=" + checks, 7);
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

// What a URL-encoded text holds: its "&"-separated items, and the bytes of
// the longest name or value once decoded (of each item the part before and
// the part after the first "=", each valid "%XX" one byte), in one pass.
struct TFormMeasure {
    size_t Fields = 1;
    size_t Longest = 0;
};

TFormMeasure MeasureForm(std::string_view text) {
    TFormMeasure measure;
    // The name and the value of an item are measured apart, both bound: an
    // item without "=" is kept whole (as a value under an empty name in the
    // query string, as a name in the body).
    size_t bytes = 0;
    bool inValue = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '&' || (c == '=' && !inValue)) {
            if (c == '&') ++measure.Fields;
            bytes = 0;
            inValue = c == '=';
            continue;
        }
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) i += 2;
        measure.Longest = std::max(measure.Longest, ++bytes);
    }
    return measure;
}

bool FormWithinLimits(std::string_view text, const TRequestLimits& limits) {
    const TFormMeasure measure = MeasureForm(text);
    return measure.Fields <= limits.MaxFields && measure.Longest <= limits.MaxValueBytes;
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
    const std::string_view trimmed = TrimView(line);
    return trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']';
}

// A body whose first line holds no "=" is multipart: it reads up to the
// first "=" or line end only.
bool IsMultipartBody(std::string_view body) {
    const size_t stop = body.find_first_of("=\r\n");
    return !body.empty() && (stop == std::string_view::npos || body[stop] != '=');
}

}  // namespace

bool RequestWithinLimits(const TRequestInput& input, const TRequestLimits& limits) {
    const size_t bodyBytes = std::max(input.Body.size(), input.BodyOnInput);
    if (bodyBytes > limits.MaxBytes || input.Query.size() > limits.MaxBytes) return false;
    if (!FormWithinLimits(input.Query, limits)) return false;
    if (input.Body.empty()) return true;
    if (IsMultipartBody(input.Body)) return MultipartWithinLimits(input.Body, limits);
    return FormWithinLimits(input.Body, limits);
}

bool IsServerSetField(std::string_view name) noexcept {
    return EqualNoCase(name, "URLTag") || EqualNoCase(name, "HOST") || EqualNoCase(name, "UserAgent");
}

namespace {

// Calls take(name, value) for each non-empty item of a URL-encoded body, in
// order, both still encoded (an item without "=" is a name with an empty
// value).
template <typename Take>
void ForEachFormItem(std::string_view body, Take take) {
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view item = body.substr(start, end - start);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            if (eq == std::string_view::npos) take(item, std::string_view());
            else take(item.substr(0, eq), item.substr(eq + 1));
        }
        start = end + 1;
    }
}

// A URL-encoded body's fields: each line decoded at once from the body (split
// at "&" and "=" first, then each name and value decoded once: an encoded
// "&" or "=" stays inside its value).
void CollectUrlEncoded(std::string_view body, TFieldCollector& out) {
    ForEachFormItem(body, [&](std::string_view name, std::string_view value) {
        std::string line;
        line.reserve(name.size() + 1 + value.size());
        FormDecodeAppend(line, name);
        if (!TFieldCollector::TakesName(line)) return;
        line.push_back('=');
        const size_t valueStart = line.size();
        FormDecodeAppend(line, value);
        out.Add(std::move(line), valueStart);
    });
}


// The parameter lines; the diagnostic text only when one is asked for.
std::vector<std::string> MakeParameterLines(const TRequestInput& input, std::string* diagnostic) {
    std::vector<std::string> lines = {std::string("[") + kFormSection + "]", "URLTag=" + input.RemoteAddr,
                                      "HOST=" + input.Host, "UserAgent=" + input.UserAgent};
    if (diagnostic != nullptr) diagnostic->clear();
    TFieldCollector fields;
    // Each field is decoded into its line at once: parsing holds the body and
    // its lines, not a third copy in between.
    try {
        if (!IsMultipartBody(input.Body)) CollectUrlEncoded(input.Body, fields);
        else CollectMultipart(input.Body, fields);
    } catch (const std::exception&) {
        if (diagnostic != nullptr) *diagnostic = "ERROR TOKENIZNG IIS REQUEST";
    }
    lines.reserve(lines.size() + fields.Lines.size() + 2);
    for (std::string& line : fields.Lines) lines.push_back(std::move(line));
    // Each line is converted on its own: a CR or LF inside a value stays in
    // its line and is blanked below, as without the conversion, instead of
    // starting a parameter (or a section) of its own.
    if (fields.Ansi)
        for (std::string& line : lines) line = AnsiToUtf8(line);
    std::string notUtf8;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        const bool wellFormed = IsValidUtf8(line);
        if (i > 3 && !wellFormed) notUtf8.append(notUtf8.empty() ? "" : " ").append(LineName(line));
        CleanRequestTextInPlace(line, wellFormed);
        if (diagnostic != nullptr) diagnostic->append("<br>").append(line);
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

}  // namespace

#ifdef TOLMA_TEST_SEAMS
std::vector<std::string> BuildParameterLines(const TRequestInput& input, std::string& diagnostic) {
    return MakeParameterLines(input, &diagnostic);
}
#endif

void BuildRequestIni(const TRequestInput& input, TMemIni& web, std::string& diagnostic) {
    LoadGatewayIni(web, MakeParameterLines(input, &diagnostic));
    AddQueryString(input, web);
}

void BuildRequestIni(TRequestInput&& input, TMemIni& web) {
    std::vector<std::string> lines = MakeParameterLines(input, nullptr);
    // The body is not read again: its memory goes back before the lines are
    // loaded.
    std::string().swap(input.Body);
    LoadGatewayIni(web, std::move(lines));
    AddQueryString(input, web);
}

void AddQueryString(const TRequestInput& input, TMemIni& web) {
    // Kept as it came (still encoded): it is decoded once, item by item,
    // when it is read again.
    if (EqualNoCase(input.Method, "GET")) web.WriteString("CGI", "Query String", ReplaceMarkupChars(input.Query, ' '));
}

namespace {

// The lines of "Form Literal" found by name in constant time while the query
// string is read into them: each name's first line, as the ini's own look-up
// finds it.
class TFormLines {
public:
    explicit TFormLines(TMemIni& web) : Web_(web) {
        const std::vector<std::string>& lines = web.SectionLinesView(kFormSection);
        First_.reserve(lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            const size_t eq = lines[i].find('=');
            if (eq != std::string::npos) First_.try_emplace(AsciiUpperCase(std::string_view(lines[i]).substr(0, eq)), i);
        }
    }

    // The first line of name, appended as "name=" when there is none.
    std::string& Line(const std::string& name) {
        std::vector<std::string>& lines = Web_.AddSection(kFormSection).Lines;
        const auto [at, fresh] = First_.try_emplace(AsciiUpperCase(name), lines.size());
        if (fresh) lines.push_back(name + "=");
        return lines[at->second];
    }

    // WriteString of the ini: the first line of name gets value.
    void Write(const std::string& name, std::string_view value) {
        std::string& line = Line(name);
        line.resize(line.find('=') + 1);
        line.append(value);
    }

private:
    TMemIni& Web_;
    std::unordered_map<std::string, size_t> First_;
};

// The T21CHK items of a query string gathered into one value, blank-separated,
// in one pass over them: each item is joined to the value held so far as
// if the whole value were trimmed and cleaned again after each, and only its
// end is (the bytes before it are the same either way).
class TCheckValue {
public:
    bool Started() const noexcept { return Started_; }
    // The value held so far (trimmed, then cleaned: what a join cleans again).
    void Start(std::string_view held) {
        Value_.assign(TrimView(held));
        if (!IsValidUtf8(Value_)) MarkMalformedBytes(Value_, 0);
        BlankMarkupChars(Value_, 0, ' ');
        Started_ = true;
    }
    // Joins one item (decoded and converted): the value becomes the old one,
    // a blank and the item, trimmed, cleaned and trimmed again.
    void Join(std::string_view item) {
        const size_t join = Value_.size();
        Value_.push_back(' ');
        Value_.append(item);
        TrimEnd();
        if (join == 0) TrimStart();
        // The bytes before the join are well-formed and blanked already;
        // only the markup rule of the old value's last two bytes depends on
        // what follows them.
        if (Value_.size() > join) MarkMalformedBytes(Value_, join);
        BlankMarkupChars(Value_, join >= 2 ? join - 2 : 0, ' ');
        TrimEnd();
        TrimStart();
    }
    const std::string& Value() const noexcept { return Value_; }

private:
    void TrimEnd() {
        while (!Value_.empty() && static_cast<unsigned char>(Value_.back()) <= 32) Value_.pop_back();
    }
    void TrimStart() {
        size_t begin = 0;
        while (begin < Value_.size() && static_cast<unsigned char>(Value_[begin]) <= 32) ++begin;
        if (begin > 0) Value_.erase(0, begin);
    }

    std::string Value_;
    bool Started_ = false;
};

// True when UrlDecode reads an escape in text: a "%" with two characters
// after it.
bool HoldsEscape(std::string_view text) noexcept {
    const size_t percent = text.find('%');
    return percent != std::string_view::npos && text.size() - percent >= 3;
}

// A name or value of the query decoded as the whole query string would be:
// once an escape stood anywhere before it in the query, "+" reads as a blank
// (a form writes a blank as "+" and a "+" as "%2B", and its fields with "="
// in their values, such as an index prefix, come escaped); before the
// query's first escape "+" stays, as in a search written by hand
// ("K=A+K=B"). escapeSeen carries that state from one part to the next.
// With plusIsBlank (a record's value, which no search language reads) "+"
// is a blank wherever it stands, as a form sends it.
std::string DecodeQueryPart(std::string_view part, bool& escapeSeen, bool plusIsBlank = false) {
    std::string decoded;
    if ((escapeSeen || plusIsBlank) && part.find('+') != std::string_view::npos) {
        std::string blanks(part);
        std::replace(blanks.begin(), blanks.end(), '+', ' ');
        decoded = UrlDecode(blanks);
    } else {
        decoded = UrlDecode(part);
    }
    escapeSeen = escapeSeen || HoldsEscape(part);
    return decoded;
}

// True for the parameters of a record update (the R21 family: R21VOL1_1,
// G1R21NUM1, ...), whose values become field text.
bool IsRecordValueName(std::string_view name) noexcept {
    for (size_t at = 0; at + 3 <= name.size(); ++at)
        if ((name[at] == 'R' || name[at] == 'r') && name[at + 1] == '2' && name[at + 2] == '1') return true;
    return false;
}

}  // namespace

void ReparseQueryString(TMemIni& web, bool cp1251) {
    const std::string query = web.ReadString("CGI", "Query String", "");
    if (query.empty()) return;
    TFormLines form(web);
    TCheckValue checks;
    std::string checkName;
    std::string notUtf8;
    bool escapeSeen = false;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string_view item = std::string_view(query).substr(start, end - start);
        start = end + 1;
        const size_t eq = item.find('=');
        const std::string_view rawName = eq == std::string_view::npos ? std::string_view() : item.substr(0, eq);
        const std::string_view rawValue = eq == std::string_view::npos ? item : item.substr(eq + 1);
        const std::string name = Trim(CleanRequestText(DecodeQueryPart(rawName, escapeSeen)));
        std::string value = DecodeQueryPart(rawValue, escapeSeen, IsRecordValueName(name));
        if (rawValue.empty()) continue;
        // A name cannot hold "=" in a parameter line; the server sets some itself.
        if (name.find('=') != std::string::npos || IsServerSetField(name)) continue;
        if (cp1251) value = AnsiToUtf8(value);
        const bool wellFormed = IsValidUtf8(value);
        if (EqualNoCase(name, "T21CHK")) {
            // Appended, blank-separated, to the value held; written once at
            // the end into the line the first item writes.
            if (!checks.Started()) {
                std::string& line = form.Line(name);
                checks.Start(std::string_view(line).substr(line.find('=') + 1));
                checkName = name;
            }
            checks.Join(value);
        } else {
            CleanRequestTextInPlace(value, wellFormed);
            const std::string_view kept = TrimView(value);
            // A line that would read as a section header ("[a=b]") once the
            // set is written out (a forwarded request) is not kept, as in
            // the body.
            if (!name.empty() && name.front() == '[' && !kept.empty() && kept.back() == ']') continue;
            form.Write(name, kept);
        }
        if (!wellFormed) notUtf8.append(notUtf8.empty() ? "" : " ").append(name);
    }
    if (checks.Started()) form.Write(checkName, checks.Value());
    // The query's fields whose malformed bytes the cleaning replaced join
    // the body's, written once.
    if (notUtf8.empty()) return;
    const std::string body = web.ReadString("CGI", kNotUtf8Key, "");
    web.WriteString("CGI", kNotUtf8Key, body.empty() ? notUtf8 : body + " " + notUtf8);
}

}  // namespace tolma::gateway
