// The request's fields as the gateway receives them: a URL-encoded or
// multipart body and a query string become the request parameter set (section
// "Form Literal", and "CGI" with the query string of a GET request), and the
// query string is read again into that set once the page settings are known.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/ini_file.h"

namespace tolma::gateway {

inline constexpr const char* kFormSection = "Form Literal";
// Key of section "CGI" naming, separated by blanks, the fields of the body
// and of a GET query string that held bytes that are not UTF-8 (each
// replaced by "?" in place).
inline constexpr const char* kNotUtf8Key = "Not UTF-8";

// What the web server hands over for one request.
struct TRequestInput {
    std::string Method;      // REQUEST_METHOD
    std::string Query;       // QUERY_STRING
    std::string Body;        // the request body (CONTENT_LENGTH bytes)
    std::string RemoteAddr;  // REMOTE_ADDR
    std::string Host;        // HTTP_HOST
    std::string UserAgent;   // HTTP_USER_AGENT
    size_t BodyOnInput = 0;  // CONTENT_LENGTH bytes still to be read from standard input
};

// What one request may bring: [MAIN] MaxRequestBytes (body and query string
// each, default 4 MiB), MaxRequestFields (fields of the body and of the
// query string, default 10000) and MaxRequestValueBytes (one field's name or
// value, decoded, default 128 KiB: a whole exchange record fits). A larger
// request is refused before it is parsed.
struct TRequestLimits {
    size_t MaxBytes = 4u << 20;
    size_t MaxFields = 10000;
    size_t MaxValueBytes = 128u << 10;
};
TRequestLimits ReadRequestLimits(const TMemIni& server);

// True when the request stays inside the limits: body and query string
// lengths, the number of fields that each holds (form items or multipart
// part headers) and the length of each field's name and value (a multipart
// part is measured from its header to the next one).
bool RequestWithinLimits(const TRequestInput& input, const TRequestLimits& limits);

#ifdef TOLMA_TEST_SEAMS
// Built only into the tests' programs, which check the lines one by one:
// the parameter lines of the request: "[Form Literal]", "URLTag=", "HOST=",
// "UserAgent=" from the server's view of the request, then one line per
// request field (multipart parts or URL-encoded fields), its name and value
// decoded once each after the body is split into fields (a field whose name
// holds "=" once decoded is dropped). Fields named URLTag,
// HOST or UserAgent (any letter case) are dropped: the client never chooses
// them. With a field ANSIENCODING=1 every line is taken as Windows-1251 and
// converted to UTF-8. Every line has its markup and control characters
// blanked and is made well-formed UTF-8; a field line that would read as a
// section header ("[" ... "]") is left empty. diagnostic receives the lines, each
// after "<br>".
std::vector<std::string> BuildParameterLines(const TRequestInput& input, std::string& diagnostic);
#endif

// The request parameter set: the parameter lines loaded as the gateway's ini,
// and for a GET request [CGI] "Query String" = the query as it came (not
// decoded), with markup and control characters blanked.
void BuildRequestIni(const TRequestInput& input, TMemIni& web, std::string& diagnostic);
// The same without the diagnostic text, releasing the body before the lines
// are loaded (the entry's form: parsing holds few copies of a large body).
void BuildRequestIni(TRequestInput&& input, TMemIni& web);
// For a GET request, [CGI] "Query String" as BuildRequestIni sets it.
void AddQueryString(const TRequestInput& input, TMemIni& web);

// True when name is one of the fields that the gateway sets from the request
// itself (URLTag, HOST, UserAgent).
bool IsServerSetField(std::string_view name) noexcept;

// Reads [CGI] "Query String" of web again: "&" separates items, the first
// "=" an item's name from its value, and only then are name and value
// URL-decoded, each once (an encoded "&" or "=" stays in its value); "+" is
// a blank once an escape stood before it anywhere in the query, as when the
// whole query is decoded (a form's blanks), and stays before the query's
// first escape. Items with an empty value are skipped, so are names that
// hold "=" once decoded and items whose line would read as a section header.
// The value is converted from Windows-1251 when cp1251 is set, made
// well-formed UTF-8 with markup blanked, and written into "Form Literal" under
// its name (T21CHK values are appended, blank-separated, to the one held);
// the names of values that were not UTF-8 are added to [CGI] kNotUtf8Key.
void ReparseQueryString(TMemIni& web, bool cp1251);

}  // namespace tolma::gateway
