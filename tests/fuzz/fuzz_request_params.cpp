// Fuzzes the gateway's request parsing: arbitrary query strings and form
// bodies (URL-encoded or multipart) become the request parameter set, the
// query string is read again, and parameters are looked up; every parameter
// line that results is well-formed UTF-8 without control characters, the
// address fields are the server's own, and no value opens a section of its
// own, also when ANSIENCODING=1 asks for the Windows-1251 conversion.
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
    // First byte: method, code-page switch of the query, ANSIENCODING=1 as a
    // form field or as a multipart part; the rest is split into the query
    // string and the body at the first NUL.
    const uint8_t flags = data[0];
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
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
    (void)tolma::gateway::GetParam(server, web, "S21All", "");
    return 0;
}
