// Fuzzes the gateway's request parsing: arbitrary query strings and form
// bodies (URL-encoded or multipart) become the request parameter set, the
// query string is read again, and parameters are looked up; every parameter
// line that results is well-formed UTF-8 without control characters, the
// address fields are the server's own, and no value opens a section of its
// own, also when ANSIENCODING=1 asks for the Windows-1251 conversion. Long
// values too: a piece of the input repeated 10^5 to 10^6 times, in the query
// string or the body, goes through the request bounds and, when within them,
// the parsing and the expression's quote markers, each of them one pass.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/ini_file.h"
#include "engine/foundation/utf8.h"
#include "engine/search/search_compiler.h"
#include "gateway/road/request_fields.h"
#include "gateway/templates/request_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: method, code-page switch of the query, ANSIENCODING=1 as a
    // form field or as a multipart part; the rest is split into the query
    // string and the body at the first NUL.
    const uint8_t flags = data[0];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    // Flag 16: the first bytes of the rest (up to 8, the 9th byte telling how
    // many of 10^5 .. 10^6 times) become one value repeated, of S21All in the
    // query string (flag 32 clear) or of Q in the body.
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
    for (const tolma::TMemIni::Section& section : web.Sections()) {
        const bool query = section.Name == "CGI" && input.Method == "GET";
        if (section.Name != tolma::gateway::kFormSection && !query) std::abort();
    }
    tolma::TMemIni server;
    (void)tolma::gateway::GetCommand(server, web);
    const std::string all = tolma::gateway::GetParam(server, web, "S21All", "");
    // The expression's double quotes become markers and back in one pass each.
    const std::string markers = tolma::ReplaceAll(all, "\"", "<.>");
    if (markers.size() != all.size() + 2 * static_cast<size_t>(std::count(all.begin(), all.end(), '"'))) std::abort();
    if (markers.find('"') != std::string::npos) std::abort();
    (void)tolma::ReplaceAll(markers, "<.>", "\"");
    return 0;
}
