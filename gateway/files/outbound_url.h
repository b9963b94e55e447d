// Whether a URL named by a request may be fetched by the gateway: http or
// https only, no control characters or blanks, and a host whose every
// address is public (loopback, private, link-local and unspecified addresses
// are refused unless the server ini allows them).
#pragma once
#include <sys/socket.h>

#include <string>
#include <string_view>

namespace tolma::gateway {

// The URL to fetch for a name: the name itself when it begins with
// "http://" or "https://" (letter case ignored), "http://" + name when it
// begins with "WWW."; empty for any other name or an unsafe one.
std::string FetchableUrl(std::string_view name);

// True for a loopback, private, link-local, shared, multicast or unspecified
// address (IPv4, or IPv6 with IPv4 inside); any family but these two counts too.
bool IsPrivateAddress(const sockaddr* address);

// True when every address the URL's host resolves to may be reached.
bool IsPublicUrlHost(const std::string& url, bool allowPrivate);

}  // namespace tolma::gateway
