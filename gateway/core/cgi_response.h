// The answer of one request as the web server receives it through CGI:
// content or a binary content stream, content type, content
// length and further headers, written to standard output once.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolma::gateway {

class TResponse {
public:
    std::string Content;
    std::string ContentType;
    int64_t ContentLength = -1;  // -1: the size of what is sent
    bool HasStream = false;      // when set, Stream is sent in place of Content
    std::string Status = "200 OK";  // the status line's code and reason
    std::string Stream;

    // Sets a header (replacing one of the same name, letter case ignored).
    void SetHeader(std::string_view name, std::string_view value);
    const std::vector<std::pair<std::string, std::string>>& Headers() const noexcept { return Headers_; }
    // A whole HTML page: content, "text/html; charset=UTF-8" and its length.
    void SetHtmlPage(std::string page);
    // The CGI answer: header lines (CR and LF inside values dropped; always
    // "X-Content-Type-Options: nosniff"), a blank line and the body.
    std::string Serialize() const;
    // Writes Serialize() to standard output; true when all of it was written.
    bool Send() const;

private:
    std::vector<std::pair<std::string, std::string>> Headers_;
};

}  // namespace tolma::gateway
