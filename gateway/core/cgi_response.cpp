#include "gateway/core/cgi_response.h"

#include <unistd.h>

#include <cerrno>

#include "engine/foundation/ini_file.h"

namespace tolma::gateway {

namespace {

std::string HeaderValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value)
        if (c != '\r' && c != '\n') out.push_back(c);
    return out;
}

}  // namespace

void TResponse::SetHeader(std::string_view name, std::string_view value) {
    for (auto& [key, stored] : Headers_) {
        if (EqualNoCase(key, name)) {
            stored = value;
            return;
        }
    }
    Headers_.emplace_back(std::string(name), std::string(value));
}

void TResponse::SetHtmlPage(std::string page) {
    Content = std::move(page);
    ContentType = "text/html; charset=UTF-8";
    ContentLength = static_cast<int64_t>(Content.size());
    HasStream = false;
}

std::string TResponse::Serialize() const {
    const std::string& body = HasStream ? Stream : Content;
    std::string out = "Status: " + HeaderValue(Status) + "\r\n";
    out += "Content-Type: " + HeaderValue(ContentType.empty() ? "text/html" : ContentType) + "\r\n";
    // The body sent is always whole; a stated length that differs from it
    // would make the server cut or wait, so the real size is sent.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // No answer is ever read as another type than the one it states: a text
    // or an image holding markup is never run as a page.
    out += "X-Content-Type-Options: nosniff\r\n";
    for (const auto& [name, value] : Headers_)
        if (!EqualNoCase(name, "X-Content-Type-Options"))
            out += HeaderValue(name) + ": " + HeaderValue(value) + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

bool TResponse::Send() const {
    const std::string text = Serialize();
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tolma::gateway
