// The TLS library, loaded on first use: only the templates that fetch a page
// over HTTPS need it. Its cryptography calls are in the crypto library's
// table.
#pragma once
#include <openssl/ssl.h>

namespace tolma::gateway {

// The library's calls used here. The header's macros that set the lowest
// protocol version and the server name stand for the two control calls.
struct TTlsLibrary {
    decltype(&TLS_client_method) ClientMethod = nullptr;
    decltype(&SSL_CTX_new) ContextNew = nullptr;
    decltype(&SSL_CTX_free) ContextFree = nullptr;
    decltype(&SSL_CTX_ctrl) ContextControl = nullptr;
    decltype(&SSL_CTX_set_verify) ContextSetVerify = nullptr;
    decltype(&SSL_CTX_set_default_verify_paths) ContextDefaultVerifyPaths = nullptr;
    decltype(&SSL_CTX_load_verify_locations) ContextLoadVerifyLocations = nullptr;
    decltype(&SSL_new) SessionNew = nullptr;
    decltype(&SSL_free) SessionFree = nullptr;
    decltype(&SSL_ctrl) SessionControl = nullptr;
    decltype(&SSL_get0_param) SessionParam = nullptr;
    decltype(&SSL_set1_host) SessionSetHost = nullptr;
    decltype(&SSL_set_fd) SessionSetFd = nullptr;
    decltype(&SSL_connect) Connect = nullptr;
    decltype(&SSL_write) Write = nullptr;
    decltype(&SSL_read) Read = nullptr;
    decltype(&SSL_shutdown) Shutdown = nullptr;
};

// The loaded library, or nullptr when it cannot be loaded; the first failure
// is written once to standard error. Loads at most once per process and is
// safe to call from several threads.
const TTlsLibrary* TlsLibrary() noexcept;

}  // namespace tolma::gateway
