/*
 * Loads the system cryptography library once, by file name, and binds each call the gateway uses,
 * by symbol name, into a table of function pointers. Callers get that table, or nullptr when the
 * library could not be loaded.
 */
#include "gateway/core/crypto_library.h"

#include "engine/foundation/loaded_library.h"

namespace tolma::gateway {
namespace {

// Each member's type comes from the header's prototype through decltype, so a bound symbol is
// called with the signature the headers declare; this is why the headers and the library's major
// version must match.
void BindCrypto(TLoadedLibrary& library, TCryptoLibrary& c) {
    library.Bind("HMAC", c.Hmac);
    library.Bind("EVP_sha256", c.Sha256);
    library.Bind("EVP_md5", c.Md5);
    library.Bind("EVP_Digest", c.Digest);
    library.Bind("CRYPTO_memcmp", c.ConstantTimeCompare);
    library.Bind("ERR_clear_error", c.ClearError);
    library.Bind("X509_VERIFY_PARAM_set1_ip_asc", c.ExpectAddress);
    library.Bind("EVP_aes_256_gcm", c.Aes256Gcm);
    library.Bind("EVP_CIPHER_CTX_new", c.CipherNew);
    library.Bind("EVP_CIPHER_CTX_free", c.CipherFree);
    library.Bind("EVP_CIPHER_CTX_ctrl", c.CipherControl);
    library.Bind("EVP_EncryptInit_ex", c.EncryptInit);
    library.Bind("EVP_EncryptUpdate", c.EncryptUpdate);
    library.Bind("EVP_EncryptFinal_ex", c.EncryptFinal);
    library.Bind("EVP_DecryptInit_ex", c.DecryptInit);
    library.Bind("EVP_DecryptUpdate", c.DecryptUpdate);
    library.Bind("EVP_DecryptFinal_ex", c.DecryptFinal);
    library.Bind("RAND_bytes", c.RandomBytes);
}

}  // namespace

const TCryptoLibrary* CryptoLibrary() noexcept {
    // The interface the headers were built for: Debian's libssl3.
    static_assert(OPENSSL_VERSION_MAJOR == 3);
    // A function-local static, so loading and binding happen once per process, even when several
    // threads make the first call.
    static const auto table = LoadLibraryTable<TCryptoLibrary>("libcrypto.so.3", "cryptography library", BindCrypto);
    return CallsOf(table);
}

}  // namespace tolma::gateway
