// Which network addresses an outbound fetch may connect to: public unicast
// addresses only. Reserved, private, shared, documentation, benchmarking,
// multicast and broadcast ranges are refused, so are the IPv6 forms that
// carry such an IPv4 address inside, and so are the host's own interface
// addresses. Callers check the address a connection is actually opened to
// (the socket callback of the URL client), not a name resolved beforehand.
#pragma once
#include <sys/socket.h>

namespace tolma {

// True for an address of a reserved range (IPv4 or IPv6, see the source for
// the table) and for any family other than IPv4 and IPv6.
bool IsReservedAddress(const sockaddr* address) noexcept;

// True when a fetch may connect to address: neither reserved nor one of the
// addresses of the host's own interfaces (an IPv4 address also in the IPv6
// forms that carry it); false also when the list of interfaces cannot be read.
bool IsOutwardAddress(const sockaddr* address) noexcept;

}  // namespace tolma
