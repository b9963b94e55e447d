// Which URLs named by a request the gateway fetches, and to which of them a
// failed fetch may send the reader's browser: http or https only, no control
// characters or blanks. Which addresses a fetch may connect to is decided
// when it connects (engine/foundation/outbound_address.h).
#pragma once
#include <string>
#include <string_view>

namespace tolma::gateway {

// The URL to fetch for a name: the name itself when it begins with
// "http://" or "https://" (letter case ignored), "http://" + name when it
// begins with "WWW."; empty for any other name or an unsafe one.
std::string FetchableUrl(std::string_view name);

// The host of a fetchable URL, lower-cased, when its authority is a plain
// host name or IPv4 address with an optional port (letters, digits, "-",
// "." and one ":" before digits); empty for anything else (user parts,
// brackets, backslashes, percent signs), which browsers may read otherwise.
std::string PlainUrlHost(std::string_view url);

// True when the plain host of url is one of the hosts of list (names
// separated by ";", "," or blanks, letter case ignored).
bool IsRedirectHost(std::string_view url, std::string_view list);

}  // namespace tolma::gateway
