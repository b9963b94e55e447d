// The URL client library, loaded on first use. Linked at load time it would
// bring its whole dependency tree (TLS, Kerberos, LDAP, SSH) into the start of
// every program and request, though only the few requests that reach another
// server need it. Every caller of the client goes through this table.
#pragma once
#include <curl/curl.h>

#include <string>

namespace tolma {

// The client's calls used here. The option setter and the information getter
// are called through these pointers, never through the header's macros.
struct TCurlLibrary {
    CURL* (*EasyInit)() = nullptr;
    CURLcode (*EasySetopt)(CURL*, CURLoption, ...) = nullptr;
    CURLcode (*EasyPerform)(CURL*) = nullptr;
    CURLcode (*EasyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
    void (*EasyCleanup)(CURL*) = nullptr;
    curl_slist* (*SlistAppend)(curl_slist*, const char*) = nullptr;
    void (*SlistFreeAll)(curl_slist*) = nullptr;
};

// The loaded client with its global setup done, or nullptr when it cannot be
// loaded; the first failure is written once to standard error. Loads at most
// once per process and is safe to call from several threads.
const TCurlLibrary* CurlLibrary() noexcept;

// Lets the transfer of handle connect only to outward addresses
// (outbound_address.h): the check is made on the address each connection is
// opened to, whatever a name resolved to and wherever a redirect leads. When
// refused is given, it is set to true once a connection has been refused.
// Every outbound call of the library and the gateway goes through this,
// unless the site opens private fetches.
void KeepTransferOutward(const TCurlLibrary& client, CURL* handle, bool* refused = nullptr);

}  // namespace tolma
