#include "engine/foundation/outbound_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace tolma {

namespace {

// IPv4 ranges that a fetch never reaches (bases in host byte order).
struct TV4Range {
    uint32_t Base;
    int Bits;
};
constexpr TV4Range kReservedV4[] = {
    {0x00000000, 8},   // 0.0.0.0/8       this network
    {0x0A000000, 8},   // 10.0.0.0/8      private
    {0x64400000, 10},  // 100.64.0.0/10   shared address space (carrier-grade NAT)
    {0x7F000000, 8},   // 127.0.0.0/8     loopback
    {0xA9FE0000, 16},  // 169.254.0.0/16  link-local
    {0xAC100000, 12},  // 172.16.0.0/12   private
    {0xC0000000, 24},  // 192.0.0.0/24    protocol assignments
    {0xC0000200, 24},  // 192.0.2.0/24    documentation (TEST-NET-1)
    {0xC0586300, 24},  // 192.88.99.0/24  6to4 relay anycast
    {0xC0A80000, 16},  // 192.168.0.0/16  private
    {0xC6120000, 15},  // 198.18.0.0/15   benchmarking
    {0xC6336400, 24},  // 198.51.100.0/24 documentation (TEST-NET-2)
    {0xCB007100, 24},  // 203.0.113.0/24  documentation (TEST-NET-3)
    {0xE0000000, 4},   // 224.0.0.0/4     multicast
    {0xF0000000, 4},   // 240.0.0.0/4     reserved, and 255.255.255.255 broadcast
};

bool IsReservedV4(uint32_t address) noexcept {
    for (const TV4Range& range : kReservedV4)
        if ((address >> (32 - range.Bits)) == (range.Base >> (32 - range.Bits))) return true;
    return false;
}

uint32_t V4At(const uint8_t* bytes) noexcept {
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

// IPv6 prefixes: the leading bytes and the prefix length in bits (at most 48).
struct TV6Prefix {
    uint8_t Bytes[6];
    int Bits;
};

bool HasPrefix(const uint8_t* address, const TV6Prefix& prefix) noexcept {
    const int whole = prefix.Bits / 8, rest = prefix.Bits % 8;
    if (std::memcmp(address, prefix.Bytes, static_cast<size_t>(whole)) != 0) return false;
    if (rest == 0) return true;
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - rest));
    return (address[whole] & mask) == (prefix.Bytes[whole] & mask);
}

constexpr TV6Prefix kNat64 = {{0x00, 0x64, 0xFF, 0x9B, 0, 0}, 32};  // 64:ff9b::, then 8 zero bytes and the v4
constexpr TV6Prefix kSixToFour = {{0x20, 0x02, 0, 0, 0, 0}, 16};    // 2002::/16, v4 in bytes 2..5
constexpr TV6Prefix kGlobalUnicast = {{0x20, 0, 0, 0, 0, 0}, 3};    // 2000::/3

// Reserved blocks inside the global unicast range.
constexpr TV6Prefix kReservedGlobalV6[] = {
    {{0x20, 0x01, 0x00, 0x00, 0, 0}, 23},  // 2001::/23     protocol assignments (Teredo, benchmarking, ...)
    {{0x20, 0x01, 0x0D, 0xB8, 0, 0}, 32},  // 2001:db8::/32 documentation
    {{0x3F, 0xFF, 0x00, 0x00, 0, 0}, 20},  // 3fff::/20     documentation
};

// 64:ff9b::/96: the first 96 bits exactly.
bool IsNat64(const uint8_t* a) noexcept {
    static constexpr uint8_t kZeros[8] = {};
    return HasPrefix(a, kNat64) && std::memcmp(a + 4, kZeros, 8) == 0;
}

// The IPv4 address an IPv6 address stands for: IPv4-mapped, IPv4-compatible,
// the NAT64 well-known prefix and 6to4.
std::optional<uint32_t> EmbeddedV4(const in6_addr& address) noexcept {
    const uint8_t* a = address.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address) || IN6_IS_ADDR_V4COMPAT(&address) || IsNat64(a)) return V4At(a + 12);
    if (HasPrefix(a, kSixToFour)) return V4At(a + 2);
    return std::nullopt;
}

bool IsReservedV6(const in6_addr& address) noexcept {
    const uint8_t* a = address.s6_addr;
    // Forms that carry an IPv4 address are judged by it. The deprecated
    // IPv4-compatible form (::/96, with :: and ::1) lies outside the global
    // range and is refused below whatever it carries.
    if (IN6_IS_ADDR_V4MAPPED(&address) || IsNat64(a) || HasPrefix(a, kSixToFour))
        return IsReservedV4(*EmbeddedV4(address));
    // Everything outside 2000::/3 is loopback, unspecified, unique-local
    // (fc00::/7), link-local (fe80::/10), site-local, multicast (ff00::/8),
    // discard (100::/64), local-use NAT64 (64:ff9b:1::/48) or unassigned.
    if (!HasPrefix(a, kGlobalUnicast)) return true;
    for (const TV6Prefix& prefix : kReservedGlobalV6)
        if (HasPrefix(a, prefix)) return true;
    return false;
}

struct TIfAddrsFree {
    ifaddrs* List = nullptr;
    ~TIfAddrsFree() {
        if (List != nullptr) ::freeifaddrs(List);
    }
};

// Whether address is one of the host's interface addresses; nothing when
// the list of interfaces cannot be read.
std::optional<bool> MatchesOwnInterface(const sockaddr* address) noexcept {
    std::optional<uint32_t> v4;
    const in6_addr* v6 = nullptr;
    if (address->sa_family == AF_INET) {
        v4 = ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    } else if (address->sa_family == AF_INET6) {
        v6 = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        v4 = EmbeddedV4(*v6);
    } else {
        return false;
    }
    TIfAddrsFree interfaces;
    if (::getifaddrs(&interfaces.List) != 0) return std::nullopt;
    for (const ifaddrs* item = interfaces.List; item != nullptr; item = item->ifa_next) {
        const sockaddr* own = item->ifa_addr;
        if (own == nullptr) continue;
        if (own->sa_family == AF_INET && v4 &&
            ntohl(reinterpret_cast<const sockaddr_in*>(own)->sin_addr.s_addr) == *v4)
            return true;
        if (own->sa_family == AF_INET6 && v6 != nullptr &&
            std::memcmp(reinterpret_cast<const sockaddr_in6*>(own)->sin6_addr.s6_addr, v6->s6_addr, 16) == 0)
            return true;
    }
    return false;
}

}  // namespace

bool IsReservedAddress(const sockaddr* address) noexcept {
    if (address == nullptr) return true;
    if (address->sa_family == AF_INET)
        return IsReservedV4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
    if (address->sa_family == AF_INET6) return IsReservedV6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
    return true;
}

bool IsOutwardAddress(const sockaddr* address) noexcept {
    // An interface list that cannot be read refuses the fetch: a public
    // address of the host itself would reach services meant for it alone.
    return !IsReservedAddress(address) && !MatchesOwnInterface(address).value_or(true);
}

}  // namespace tolma
