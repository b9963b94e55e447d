// The URL check of the file selectors: does an http or https URL answer
// with the status 200 or 302. One request through libcurl, with short
// time-outs, no redirect followed and the body not read.
#pragma once
#include <string_view>

namespace tolma {

// Seconds a check may spend connecting, and in all.
inline constexpr long kUrlConnectSeconds = 3;
inline constexpr long kUrlTotalSeconds = 5;

// True when url answers 200 or 302. A url without "://" (in any letter case)
// gets "http://" in front; spaces become "%20". Only http and https are
// asked; any other scheme, a failed connection and every other status give
// false. Only outward addresses are connected to (a reserved address or the
// host's own gives false) unless the main ini's [WEB] ALLOW_PRIVATE_FETCH is
// set. The user agent is "InetURL:/1.0"; the proxy settings of the
// environment apply.
bool UrlExists(std::string_view url);

}  // namespace tolma
