/*
 * Binds the TLS client calls of the system's libssl.so.3 into one table the first time the table
 * is asked for. The HTTPS fetch takes its context, session and I/O calls from that table.
 */
#include "gateway/templates/tls_library.h"

#include "engine/foundation/loaded_library.h"

namespace tolma::gateway {
namespace {

// Pairs each exported OpenSSL symbol name with the table field whose type is taken from that same
// function's declaration.
void BindTls(TLoadedLibrary& library, TTlsLibrary& c) {
    library.Bind("TLS_client_method", c.ClientMethod);
    library.Bind("SSL_CTX_new", c.ContextNew);
    library.Bind("SSL_CTX_free", c.ContextFree);
    library.Bind("SSL_CTX_ctrl", c.ContextControl);
    library.Bind("SSL_CTX_set_verify", c.ContextSetVerify);
    library.Bind("SSL_CTX_set_default_verify_paths", c.ContextDefaultVerifyPaths);
    library.Bind("SSL_CTX_load_verify_locations", c.ContextLoadVerifyLocations);
    library.Bind("SSL_new", c.SessionNew);
    library.Bind("SSL_free", c.SessionFree);
    library.Bind("SSL_ctrl", c.SessionControl);
    library.Bind("SSL_get0_param", c.SessionParam);
    library.Bind("SSL_set1_host", c.SessionSetHost);
    library.Bind("SSL_set_fd", c.SessionSetFd);
    library.Bind("SSL_connect", c.Connect);
    library.Bind("SSL_write", c.Write);
    library.Bind("SSL_read", c.Read);
    library.Bind("SSL_shutdown", c.Shutdown);
}

}  // namespace

const TTlsLibrary* TlsLibrary() noexcept {
    // A function-local static is initialised once, on the first call, and the language makes that
    // thread-safe; every later call reuses the result.
    static const auto table = LoadLibraryTable<TTlsLibrary>("libssl.so.3", "TLS library", BindTls);
    return CallsOf(table);
}

}  // namespace tolma::gateway
