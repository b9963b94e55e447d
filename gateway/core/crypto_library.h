// The cryptography library, loaded on first use: only reader keys (when the
// site hands them out), document page folders and outbound HTTPS use it.
#pragma once
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509_vfy.h>

namespace tolma::gateway {

// The library's calls used here.
struct TCryptoLibrary {
    decltype(&HMAC) Hmac = nullptr;
    decltype(&EVP_sha256) Sha256 = nullptr;
    decltype(&EVP_md5) Md5 = nullptr;
    decltype(&EVP_Digest) Digest = nullptr;
    decltype(&CRYPTO_memcmp) ConstantTimeCompare = nullptr;
    decltype(&ERR_clear_error) ClearError = nullptr;
    decltype(&X509_VERIFY_PARAM_set1_ip_asc) ExpectAddress = nullptr;
    // Authenticated encryption of reader keys.
    decltype(&EVP_aes_256_gcm) Aes256Gcm = nullptr;
    decltype(&EVP_CIPHER_CTX_new) CipherNew = nullptr;
    decltype(&EVP_CIPHER_CTX_free) CipherFree = nullptr;
    decltype(&EVP_CIPHER_CTX_ctrl) CipherControl = nullptr;
    decltype(&EVP_EncryptInit_ex) EncryptInit = nullptr;
    decltype(&EVP_EncryptUpdate) EncryptUpdate = nullptr;
    decltype(&EVP_EncryptFinal_ex) EncryptFinal = nullptr;
    decltype(&EVP_DecryptInit_ex) DecryptInit = nullptr;
    decltype(&EVP_DecryptUpdate) DecryptUpdate = nullptr;
    decltype(&EVP_DecryptFinal_ex) DecryptFinal = nullptr;
    decltype(&RAND_bytes) RandomBytes = nullptr;
};

// The loaded library, or nullptr when it cannot be loaded; the first failure
// is written once to standard error. Loads at most once per process and is
// safe to call from several threads.
const TCryptoLibrary* CryptoLibrary() noexcept;

}  // namespace tolma::gateway
