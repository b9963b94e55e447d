#include "gateway/files/outbound_url.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "gateway/road/gateway_ini.h"

namespace tolma::gateway {

namespace {

bool IsPrivateV4(uint32_t address) {
    const uint32_t a = address >> 24, b = (address >> 16) & 0xFF;
    return a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168) || (a == 100 && b >= 64 && b <= 127) || a >= 224;
}

// The host of an http(s) URL: after "//", up to "/", "?", "#"; user part and
// port removed; brackets of an IPv6 literal removed.
std::string UrlHost(std::string_view url) {
    const size_t start = url.find("//");
    if (start == std::string_view::npos) return {};
    std::string_view rest = url.substr(start + 2);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    const size_t at = rest.rfind('@');
    if (at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(1, rest.find(']') - 1));
    return std::string(rest.substr(0, rest.find(':')));
}

}  // namespace

bool IsPrivateAddress(const sockaddr* address) {
    if (address->sa_family == AF_INET)
        return IsPrivateV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (address->sa_family != AF_INET6) return true;
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a) || IN6_IS_ADDR_V4COMPAT(&a)) {
        uint32_t v4 = 0;
        std::memcpy(&v4, a.s6_addr + 12, 4);
        return IsPrivateV4(ntohl(v4));
    }
    return IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || IN6_IS_ADDR_LINKLOCAL(&a) ||
           IN6_IS_ADDR_SITELOCAL(&a) || IN6_IS_ADDR_MULTICAST(&a) || (a.s6_addr[0] & 0xFE) == 0xFC;
}

std::string FetchableUrl(std::string_view name) {
    for (char c : name)
        if (static_cast<unsigned char>(c) <= 32 || c == 127) return {};
    const std::string upper = AsciiUpperCase(name);
    if (upper.rfind("HTTP://", 0) == 0 || upper.rfind("HTTPS://", 0) == 0) return std::string(name);
    if (upper.rfind("WWW.", 0) == 0) return "http://" + std::string(name);
    return {};
}

bool IsPublicUrlHost(const std::string& url, bool allowPrivate) {
    const std::string host = UrlHost(url);
    if (host.empty()) return false;
    if (allowPrivate) return true;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    bool ok = true;
    for (const addrinfo* item = found; item != nullptr; item = item->ai_next)
        if (IsPrivateAddress(item->ai_addr)) ok = false;
    ::freeaddrinfo(found);
    return ok;
}

}  // namespace tolma::gateway
