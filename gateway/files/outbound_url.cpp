#include "gateway/files/outbound_url.h"

#include <algorithm>

#include "gateway/core/gateway_ini.h"

namespace tolma::gateway {

namespace {

// Only ASCII letters change, so the result does not depend on the locale.
char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool IsHostChar(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::string FetchableUrl(std::string_view name) {
    // Bytes 0 to 32 and 127 reject the name, so a URL with a space, tab or line break is never
    // fetched.
    for (char c : name)
        if (static_cast<unsigned char>(c) <= 32 || c == 127) return {};
    const std::string upper = AsciiUpperCase(name);
    // rfind at position 0 tests only the prefix; the name is returned in its own letter case.
    if (upper.rfind("HTTP://", 0) == 0 || upper.rfind("HTTPS://", 0) == 0) return std::string(name);
    if (upper.rfind("WWW.", 0) == 0) return "http://" + std::string(name);
    return {};
}

std::string PlainUrlHost(std::string_view url) {
    const size_t start = url.find("://");
    if (start == std::string_view::npos) return {};
    std::string_view authority = url.substr(start + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    if (host.empty()) return {};
    // A user part ("a@b") or an IPv6 bracket fails here, since '@', '[' and ']' are not host
    // characters.
    for (char c : host)
        if (!IsHostChar(c)) return {};
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return {};
    }
    // Trailing dots are dropped, so "example.com." matches a list entry "example.com".
    std::string lower(host);
    for (char& c : lower) c = AsciiLower(c);
    while (!lower.empty() && lower.back() == '.') lower.pop_back();
    return lower;
}

bool IsRedirectHost(std::string_view url, std::string_view list) {
    const std::string host = PlainUrlHost(url);
    if (host.empty()) return false;
    size_t start = 0;
    while (start < list.size()) {
        // Consecutive separators give empty items, which never match.
        const size_t end = std::min(list.find_first_of(";, \t", start), list.size());
        std::string item(list.substr(start, end - start));
        for (char& c : item) c = AsciiLower(c);
        if (!item.empty() && item == host) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace tolma::gateway
