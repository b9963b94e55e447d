// Fuzzes the gateway's request parsing: arbitrary query strings and form
// bodies (URL-encoded or multipart) become the request parameter set, the
// query string is read again, and parameters are looked up; every parameter
// line that results is well-formed UTF-8 without control characters, the
// address fields are the server's own, and no value opens a section of its
// own, also when ANSIENCODING=1 asks for the Windows-1251 conversion. Long
// values too: a piece of the input repeated 10^5 to 10^6 times, in the query
// string or the body, goes through the request bounds and, when within them,
// the parsing and the expression's quote markers, each of them one pass.
// The shapes that make an answer or the orders database grow: the values
// that a result page repeats in every row (the seven parameters the
// demonstration site maps to fields of the parameter record) each a piece
// repeated, with a large portion asked; and an order of one issue named over
// and over in Z21NUM, with a long comment. Their bounds (the parameter-field
// bound, the order bounds) must answer as the values they see demand, and
// each issue must be ordered once, in the order first asked.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/foundation/ini_file.h"
#include "engine/foundation/utf8.h"
#include "engine/search/search_compiler.h"
#include "gateway/files/gateway_utils.h"
#include "gateway/records/orders_command.h"
#include "gateway/road/cgi_response.h"
#include "gateway/road/gateway_ini.h"
#include "gateway/road/request_fields.h"
#include "gateway/road/request_state.h"
#include "gateway/templates/parameter_fields.h"
#include "gateway/templates/request_params.h"

namespace {

// The parameters that the demonstration site's result rows repeat.
const char* const kRepeated[] = {"S21SCAN_FULL", "S21STR", "S21P03", "S21P01", "S21P02", "S21SRW", "LNG"};

std::string Repeat(const std::string& piece, size_t times, const std::string& between = "") {
    std::string text;
    text.reserve((piece.size() + between.size()) * times);
    for (size_t i = 0; i < times; ++i) text += (i > 0 ? between : "") + piece;
    return text;
}

// The server ini of a site that maps the repeated parameters to fields,
// with bounds chosen by the input.
void LoadServer(tolma::TMemIni& server, uint8_t bound) {
    std::string text = "[MAIN]\nMaxParameterFieldBytes=" + std::to_string(1 + bound * 64) +
                       "\nMaxOrderIssues=" + std::to_string(1 + bound) +
                       "\nMaxOrderValueBytes=" + std::to_string(1 + bound * 32) + "\n[PARAMETRS]\nPARCOUNT=7\n";
    for (int n = 1; n <= 7; ++n)
        text += "PARNAME" + std::to_string(n) + "=" + kRepeated[n - 1] + "\nPARTAG" + std::to_string(n) + "=" +
                std::to_string(10 + n) + "\n";
    tolma::gateway::LoadGatewayIni(server, tolma::gateway::SplitLines(text));
}

// The bounds of the repeated values and of the orders against what the
// request's parameter set holds.
void CheckBounds(tolma::TMemIni& web, uint8_t bound) {
    tolma::gateway::TResponse response;
    std::vector<std::string> trace;
    tolma::gateway::TRequestState state(web, response, trace);
    LoadServer(state.Server, bound);
    state.MaxParameterFieldBytes = state.Server.ReadInteger("MAIN", "MaxParameterFieldBytes", 0);
    tolma::gateway::BuildParameterFields(state);
    // Within the bound exactly when no value of a mapped parameter is longer.
    size_t longest = 0;
    for (const std::string& line : web.ReadSectionLines(tolma::gateway::kFormSection)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        for (const char* name : kRepeated)
            if (tolma::EqualNoCase(std::string_view(line).substr(0, eq), name))
                longest = std::max(longest, tolma::gateway::CleanRequestText(line.substr(eq + 1)).size());
    }
    const bool within = longest <= static_cast<size_t>(state.MaxParameterFieldBytes);
    if (tolma::gateway::ParameterFieldsWithinBound(state) != within) std::abort();

    // Each issue once, every issue asked for, in the order first asked.
    const std::string numbers = state.GetParam("Z21NUM", "");
    const std::vector<std::string> pieces = tolma::gateway::IssuePieces(numbers);
    std::unordered_map<std::string, size_t> first;
    size_t start = 0;
    for (size_t order = 0;; ++order) {
        const size_t comma = numbers.find(',', start);
        first.emplace(numbers.substr(start, comma == std::string::npos ? std::string::npos : comma - start), order);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (pieces.size() != first.size()) std::abort();
    for (size_t i = 0; i < pieces.size(); ++i) {
        const auto at = first.find(pieces[i]);
        if (at == first.end() || (i > 0 && at->second <= first[pieces[i - 1]])) std::abort();
    }
    if (tolma::gateway::OrderWithinBounds(state, pieces) &&
        (static_cast<int64_t>(pieces.size()) > state.Server.ReadInteger("MAIN", "MaxOrderIssues", 0) ||
         static_cast<int64_t>(numbers.size()) > state.Server.ReadInteger("MAIN", "MaxOrderValueBytes", 0)))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: method, code-page switch of the query, ANSIENCODING=1 as a
    // form field or as a multipart part; the rest is split into the query
    // string and the body at the first NUL.
    const uint8_t flags = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // Flag 16: the first bytes of the rest (up to 8, the 9th byte telling how
    // many of 10^5 .. 10^6 times) become one value repeated, of S21All in the
    // query string (flag 32 clear) or of Q in the body. Flag 64: the first
    // bytes (up to 8, the 9th telling how many of 10^3 .. 2.56 x 10^5 times)
    // become the value of each repeated parameter of a result page of S21CNR
    // rows; flag 128: the same piece as each issue of an order's Z21NUM, and
    // repeated as its comment. The last byte of the input chooses the bounds.
    const uint8_t bound = data[size - 1];
    std::string repeated;
    if ((flags & 16) && rest.size() >= 2) {
        const size_t pieceSize = std::min<size_t>(rest.size() - 1, 8);
        const std::string piece = rest.substr(0, pieceSize);
        const size_t times = 100000 * (1 + static_cast<uint8_t>(rest[pieceSize]) % 10);
        repeated.reserve(piece.size() * times);
        for (size_t i = 0; i < times; ++i) repeated += piece;
        rest = rest.substr(pieceSize + 1);
        if (flags & 32) rest = (rest.find('\0') == std::string::npos ? rest + '\0' : rest) + "&Q=" + repeated;
        else rest = "S21All=" + repeated + "&" + rest;
    }
    if ((flags & (64 | 128)) && rest.size() >= 2) {
        const size_t pieceSize = std::min<size_t>(rest.size() - 1, 8);
        const std::string piece = rest.substr(0, pieceSize);
        const size_t times = 1000 * (1 + static_cast<uint8_t>(rest[pieceSize]));
        rest = rest.substr(pieceSize + 1);
        std::string shape;
        if (flags & 64) {
            const std::string value = Repeat(piece, times);
            shape += "C21COM=S&S21CNR=" + std::to_string(times);
            for (const char* name : kRepeated) shape += std::string("&") + name + "=" + value;
        }
        if (flags & 128) shape += "&C21COM=Z&Z21MFN=1&Z21NUM=" + Repeat(piece, times, ",") + "&Z21CMT=" + Repeat(piece, times);
        if (rest.find('\0') == std::string::npos) rest += '\0';
        rest += "&" + shape;
    }
    const size_t cut = rest.find('\0');
    tolma::gateway::TRequestInput input;
    input.Method = (flags & 1) ? "GET" : "POST";
    input.Query = rest.substr(0, cut);
    input.Body = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    if (flags & 4) input.Body = "ANSIENCODING=1&" + input.Body;
    // A part whose value line follows its header at once: the switch is on.
    if (flags & 8) input.Body += "\r\n--b\r\nContent-Disposition: form-data; name=\"ANSIENCODING\"\r\n1\r\n--b--\r\n";
    input.RemoteAddr = "127.0.0.1";
    input.Host = "host";
    input.UserAgent = "agent";

    // The bounds are read in one pass over the texts, whatever they hold. A
    // request outside them is refused before it is parsed, as the gateway
    // does; values are allowed up to the whole request's bound here (a site
    // may raise MaxRequestValueBytes so far), so that long values are parsed.
    tolma::gateway::TRequestLimits limits;
    (void)tolma::gateway::RequestWithinLimits(input, limits);
    limits.MaxValueBytes = limits.MaxBytes;
    if (!tolma::gateway::RequestWithinLimits(input, limits)) return 0;

    tolma::TMemIni web;
    std::string diagnostic;
    tolma::gateway::BuildRequestIni(input, web, diagnostic);
    tolma::gateway::ReparseQueryString(web, (flags & 2) != 0);
    for (const std::string& line : web.ReadSectionLines(tolma::gateway::kFormSection)) {
        if (!tolma::IsValidUtf8(line)) std::abort();
        for (unsigned char c : line)
            if (c < 32) std::abort();
    }
    if (web.ReadString(tolma::gateway::kFormSection, "URLTag", "") != "127.0.0.1") std::abort();
    // No field makes a section: besides the fields there is only what the
    // gateway writes into "CGI" (a GET request's query string, the fields
    // that held bytes that are not UTF-8).
    for (const tolma::TMemIni::Section& section : web.Sections()) {
        if (section.Name == tolma::gateway::kFormSection) continue;
        if (section.Name != "CGI") std::abort();
        for (const std::string& line : web.ReadSectionLines("CGI")) {
            const std::string name = tolma::gateway::Trim(line.substr(0, line.find('=')));
            const bool query = tolma::EqualNoCase(name, "Query String") && input.Method == "GET";
            if (!query && !tolma::EqualNoCase(name, tolma::gateway::kNotUtf8Key)) std::abort();
        }
    }
    tolma::TMemIni server;
    (void)tolma::gateway::GetCommand(server, web);
    const std::string all = tolma::gateway::GetParam(server, web, "S21All", "");
    // The expression's double quotes become markers and back in one pass each.
    const std::string markers = tolma::ReplaceAll(all, "\"", "<.>");
    if (markers.size() != all.size() + 2 * static_cast<size_t>(std::count(all.begin(), all.end(), '"'))) std::abort();
    if (markers.find('"') != std::string::npos) std::abort();
    (void)tolma::ReplaceAll(markers, "<.>", "\"");
    CheckBounds(web, bound);
    return 0;
}
