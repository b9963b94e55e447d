/*
 * Loads libcurl.so.4 once per process into a table of the easy-interface and string-list calls,
 * then runs the library's global setup. CurlLibrary answers that table, or null when loading
 * failed. KeepTransferOutward installs a socket-opening callback on a handle, so that every
 * connection the handle opens is checked against IsOutwardAddress first.
 */
#include "engine/foundation/curl_library.h"

#include <sys/socket.h>

#include "engine/foundation/loaded_library.h"
#include "engine/foundation/outbound_address.h"

namespace tolma {
namespace {

void BindCurl(TLoadedLibrary& library, TCurlLibrary& c) {
    CURLcode (*globalInit)(long) = nullptr;
    library.Bind("curl_global_init", globalInit);
    library.Bind("curl_easy_init", c.EasyInit);
    library.Bind("curl_easy_setopt", c.EasySetopt);
    library.Bind("curl_easy_perform", c.EasyPerform);
    library.Bind("curl_easy_getinfo", c.EasyGetinfo);
    library.Bind("curl_easy_cleanup", c.EasyCleanup);
    library.Bind("curl_slist_append", c.SlistAppend);
    library.Bind("curl_slist_free_all", c.SlistFreeAll);
    // Global setup runs only once every symbol is bound, since globalInit may still be null before
    // that. A setup failure is passed to Fail, so that the table is not answered as usable.
    if (library.Ready() && globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) library.Fail("global setup failed");
}

const TLibraryTable<TCurlLibrary>& Loaded() {
    // As a function-local static, the table is built on the first call only, and the language
    // makes that first build thread-safe.
    static const auto table = LoadLibraryTable<TCurlLibrary>("libcurl.so.4", "URL client", BindCurl);
    return table;
}

// Opens the socket of a connection only to an outward address; a refusal is
// noted, so that the caller can tell it from an unreachable host.
curl_socket_t OpenOutwardSocket(void* refused, curlsocktype, curl_sockaddr* address) {
    if (!IsOutwardAddress(&address->addr)) {
        if (refused != nullptr) *static_cast<bool*>(refused) = true;
        return CURL_SOCKET_BAD;
    }
    // SOCK_CLOEXEC keeps the connection's socket out of programs this process starts through exec.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

// refused becomes the callback's data pointer; when it is null, a refusal is still made but is not
// recorded.
void KeepTransferOutward(const TCurlLibrary& client, CURL* handle, bool* refused) {
    client.EasySetopt(handle, CURLOPT_OPENSOCKETFUNCTION, OpenOutwardSocket);
    client.EasySetopt(handle, CURLOPT_OPENSOCKETDATA, static_cast<void*>(refused));
}

const TCurlLibrary* CurlLibrary() noexcept { return CallsOf(Loaded()); }

}  // namespace tolma
