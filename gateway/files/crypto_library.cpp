/*
 * Fills a table of OpenSSL calls from the shared library, which is opened at run time rather than
 * linked, and hands that table out. The calls cover HMAC, SHA-256 and MD5 digests, constant-time
 * comparison, error clearing and the expected-address check.
 */
#include "gateway/files/crypto_library.h"

#include "engine/foundation/loaded_library.h"

namespace tolma::gateway {
namespace {

void BindCrypto(TLoadedLibrary& library, TCryptoLibrary& c) {
    library.Bind("HMAC", c.Hmac);
    library.Bind("EVP_sha256", c.Sha256);
    library.Bind("EVP_md5", c.Md5);
    library.Bind("EVP_Digest", c.Digest);
    library.Bind("CRYPTO_memcmp", c.ConstantTimeCompare);
    library.Bind("ERR_clear_error", c.ClearError);
    library.Bind("X509_VERIFY_PARAM_set1_ip_asc", c.ExpectAddress);
}

}  // namespace

const TCryptoLibrary* CryptoLibrary() noexcept {
    // The interface the headers were built for: Debian's libssl3.
    static_assert(OPENSSL_VERSION_MAJOR == 3);
    // A function-local static, so the library is opened and bound by the first call only; every
    // later call reuses the same table.
    static const auto table = LoadLibraryTable<TCryptoLibrary>("libcrypto.so.3", "cryptography library", BindCrypto);
    return CallsOf(table);
}

}  // namespace tolma::gateway
