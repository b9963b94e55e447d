// Fuzzes the gateway's request parsing: arbitrary query strings and form
// bodies (URL-encoded or multipart) become the request parameter set, the
// query string is read again, and parameters are looked up; every parameter
// line that results is well-formed UTF-8 without control characters, and the
// address fields are the server's own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/ini_file.h"
#include "engine/foundation/utf8.h"
#include "gateway/road/request_fields.h"
#include "gateway/templates/request_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // First byte: method and code-page switch; the rest is split into the
    // query string and the body at the first NUL.
    const uint8_t flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = rest.find('\0');
    tolma::gateway::TRequestInput input;
    input.Method = (flags & 1) ? "GET" : "POST";
    input.Query = rest.substr(0, cut);
    input.Body = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
    input.RemoteAddr = "127.0.0.1";
    input.Host = "host";
    input.UserAgent = "agent";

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
    tolma::TMemIni server;
    (void)tolma::gateway::GetCommand(server, web);
    (void)tolma::gateway::GetParam(server, web, "S21All", "");
    return 0;
}
