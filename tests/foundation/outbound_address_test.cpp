// The address filter of outbound fetches: a table of addresses of every
// reserved range (and just outside them), the IPv6 forms that carry an IPv4
// address, and the host's own interface addresses.
#include "engine/foundation/outbound_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <string>
#include <vector>

namespace {

// The socket address of a numeric IPv4 or IPv6 text.
sockaddr_storage Address(const std::string& text) {
    // Zero-filled, so the port, flow info and scope id stay zero and only the family and the
    // address are set.
    sockaddr_storage storage{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
    } else if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
    } else {
        // Text that is neither form fails the test but still returns the zeroed storage, whose
        // family is 0.
        ADD_FAILURE() << "not an address: " << text;
    }
    return storage;
}

bool Reserved(const std::string& text) {
    const sockaddr_storage a = Address(text);
    return tolma::IsReservedAddress(reinterpret_cast<const sockaddr*>(&a));
}

TEST(OutboundAddress, ReservedRangesAndTheirEdges) {
    const struct {
        const char* Address;
        bool Reserved;
    } cases[] = {
        // IPv4: each reserved range, and the addresses just outside it.
        {"0.0.0.0", true},           {"0.255.255.255", true},    {"1.0.0.0", false},
        {"10.0.0.1", true},          {"9.255.255.255", false},   {"11.0.0.0", false},
        {"100.64.0.1", true},        {"100.127.255.255", true},  {"100.63.255.255", false},
        {"100.128.0.0", false},      {"127.0.0.1", true},        {"127.255.255.254", true},
        {"169.254.169.254", true},   {"169.253.0.1", false},     {"172.16.0.1", true},
        {"172.31.255.255", true},    {"172.15.255.255", false},  {"172.32.0.0", false},
        {"192.0.0.8", true},         {"192.0.2.1", true},        {"192.0.3.1", false},
        {"192.88.99.1", true},       {"192.168.1.1", true},      {"192.169.0.1", false},
        {"198.18.0.1", true},        {"198.19.255.255", true},   {"198.17.255.255", false},
        {"198.20.0.0", false},       {"198.51.100.7", true},     {"198.51.101.7", false},
        {"203.0.113.9", true},       {"203.0.114.9", false},     {"224.0.0.1", true},
        {"239.255.255.250", true},   {"240.0.0.1", true},        {"255.255.255.255", true},
        {"223.255.255.255", false},  {"8.8.8.8", false},         {"93.184.216.34", false},
        // IPv6: loopback, unspecified, unique-local, link-local, site-local,
        // multicast, documentation, protocol assignments, discard.
        {"::1", true},               {"::", true},               {"fc00::1", true},
        {"fd12:3456::1", true},      {"fe80::1", true},          {"febf::1", true},
        {"fec0::1", true},           {"ff02::1", true},          {"2001:db8::1", true},
        {"3fff::1", true},           {"2001::1", true},          {"2001:2::1", true},
        {"100::1", true},            {"64:ff9b:1::a00:1", true}, {"2606:4700::1111", false},
        {"2a00:1450:4001::1", false}, {"2001:4860::8888", false},
        // IPv4 inside IPv6: mapped, compatible, NAT64 well-known prefix, 6to4.
        {"::ffff:127.0.0.1", true},  {"::ffff:10.1.2.3", true},  {"::ffff:169.254.169.254", true},
        {"::ffff:8.8.8.8", false},   {"::127.0.0.1", true},      {"::8.8.8.8", true},
        {"64:ff9b::127.0.0.1", true}, {"64:ff9b::192.168.0.1", true}, {"64:ff9b::8.8.8.8", false},
        {"2002:7f00:1::1", true},    {"2002:c0a8:101::1", true}, {"2002:808:808::1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(Reserved(c.Address), c.Reserved) << c.Address;
    // A null address and a non-IP family such as AF_UNIX both count as reserved, so an address the
    // filter cannot read is refused.
    EXPECT_TRUE(tolma::IsReservedAddress(nullptr));
    sockaddr local{};
    local.sa_family = AF_UNIX;
    EXPECT_TRUE(tolma::IsReservedAddress(&local));
}

TEST(OutboundAddress, TheHostsOwnInterfaceAddressesAreRefused) {
    ifaddrs* list = nullptr;
    // getifaddrs lists every interface address of the host; the texts are copied out so that the
    // list can be freed before the checks run.
    ASSERT_EQ(::getifaddrs(&list), 0);
    std::vector<std::string> own;
    for (const ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        // Some entries carry no address and are skipped.
        if (item->ifa_addr == nullptr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (item->ifa_addr->sa_family == AF_INET) {
            ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr, text, sizeof text);
            own.push_back(text);
            own.push_back(std::string("::ffff:") + text);  // the same address in IPv4-mapped form
        } else if (item->ifa_addr->sa_family == AF_INET6) {
            ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(item->ifa_addr)->sin6_addr, text, sizeof text);
            // IPv6 addresses are kept only in the text form inet_ntop gives.
            own.push_back(text);
        }
    }
    ::freeifaddrs(list);
    // An empty list would make the loop below check nothing, so it fails the test instead.
    ASSERT_FALSE(own.empty());
    for (const std::string& text : own) {
        const sockaddr_storage a = Address(text);
        // IsOutwardAddress must refuse the host's own addresses, even public ones that lie outside
        // every reserved range.
        EXPECT_FALSE(tolma::IsOutwardAddress(reinterpret_cast<const sockaddr*>(&a))) << text;
    }
    // A public address that no test machine holds.
    const sockaddr_storage outside = Address("93.184.216.34");
    // The function does not simply refuse everything: a public address that the host does not hold
    // passes.
    EXPECT_TRUE(tolma::IsOutwardAddress(reinterpret_cast<const sockaddr*>(&outside)));
    const sockaddr_storage reserved = Address("198.18.0.1");
    // A reserved address is refused by IsOutwardAddress as well, not only by IsReservedAddress.
    EXPECT_FALSE(tolma::IsOutwardAddress(reinterpret_cast<const sockaddr*>(&reserved)));
}

}  // namespace
