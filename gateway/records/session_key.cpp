/*
 * Turns a reader identifier into a lower-case hex key and back. ScrambleSessionKey frames the
 * identifier as a three-digit length, the identifier and a millisecond stamp; Seal encrypts that
 * under a key CipherKey derives from the secret, and ToHex spells the bytes. UnscrambleSessionKey
 * bounds the hex, decodes it with FromHex, verifies and decrypts it with Open, then splits length,
 * identifier and stamp and checks the age. Each call loads the library and derives the cipher key
 * afresh, so no state is shared between calls.
 */
#include "gateway/records/session_key.h"

#include <charconv>

#include "gateway/core/crypto_library.h"

namespace tolma::gateway {

namespace {

// Key bytes are laid out as nonce, ciphertext, tag, in that order; Open slices by these sizes, so
// changing them makes every issued key unreadable.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
constexpr size_t kCipherKeyBytes = 32;
// 999 is the most that the three length digits can hold.
constexpr size_t kLongestIdentifier = 999;
// Length digits, identifier, and a stamp of at most 19 digits.
constexpr size_t kLongestSealedText = 3 + kLongestIdentifier + 19;
// The label that sets the cipher key apart from any other use of the secret.
constexpr std::string_view kCipherKeyLabel = "reader key cipher";

using TBytes = std::basic_string<unsigned char>;

// The cipher key: HMAC-SHA256 of the label under the site's secret.
bool CipherKey(const TCryptoLibrary& crypto, std::string_view secret, unsigned char (&key)[kCipherKeyBytes]) {
    // Receives the digest size HMAC wrote; anything but 32 bytes counts as failure.
    unsigned int length = 0;
    return crypto.Hmac(crypto.Sha256(), secret.data(), static_cast<int>(secret.size()),
                       reinterpret_cast<const unsigned char*>(kCipherKeyLabel.data()), kCipherKeyLabel.size(), key,
                       &length) != nullptr &&
           length == kCipherKeyBytes;
}

// Frees the cipher context on every return path of Seal and Open, early failures included; copying
// is deleted so it is freed once.
struct TCipherContext {
    const TCryptoLibrary& Crypto;
    EVP_CIPHER_CTX* Context;
    explicit TCipherContext(const TCryptoLibrary& crypto) : Crypto(crypto), Context(crypto.CipherNew()) {}
    ~TCipherContext() {
        if (Context != nullptr) Crypto.CipherFree(Context);
    }
    TCipherContext(const TCipherContext&) = delete;
    TCipherContext& operator=(const TCipherContext&) = delete;
};

// nonce + encrypted text + tag; empty on any failure.
TBytes Seal(const TCryptoLibrary& crypto, std::string_view secret, std::string_view text) {
    unsigned char key[kCipherKeyBytes];
    TCipherContext cipher(crypto);
    // Sized up front because GCM ciphertext is as long as the plaintext: the nonce fills the first
    // 12 bytes, the ciphertext follows, and the tag takes the last 16.
    TBytes out(kNonceBytes + text.size() + kTagBytes, 0);
    if (cipher.Context == nullptr || !CipherKey(crypto, secret, key) ||
        crypto.RandomBytes(out.data(), static_cast<int>(kNonceBytes)) != 1)
        return {};
    int written = 0, last = 0;
    // The random nonce in out's first bytes is the IV, so two keys for the same identifier and
    // stamp still differ.
    const bool sealed =
        crypto.EncryptInit(cipher.Context, crypto.Aes256Gcm(), nullptr, key, out.data()) == 1 &&
        crypto.EncryptUpdate(cipher.Context, out.data() + kNonceBytes, &written,
                             reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size())) == 1 &&
        crypto.EncryptFinal(cipher.Context, out.data() + kNonceBytes + written, &last) == 1 &&
        static_cast<size_t>(written + last) == text.size() &&
        crypto.CipherControl(cipher.Context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                             out.data() + kNonceBytes + text.size()) == 1;
    return sealed ? out : TBytes();
}

// The text sealed in bytes; false when the tag does not verify.
bool Open(const TCryptoLibrary& crypto, std::string_view secret, const TBytes& bytes, std::string& text) {
    // At least one byte of ciphertext is required; a key of only nonce and tag is refused.
    if (bytes.size() <= kNonceBytes + kTagBytes) return false;
    unsigned char key[kCipherKeyBytes];
    TCipherContext cipher(crypto);
    if (cipher.Context == nullptr || !CipherKey(crypto, secret, key)) return false;
    const size_t length = bytes.size() - kNonceBytes - kTagBytes;
    TBytes tag = bytes.substr(kNonceBytes + length);
    TBytes plain(length, 0);
    int written = 0, last = 0;
    // The tag is set before DecryptFinal, which fails when it does not match, so plain is never
    // returned unverified.
    const bool opened =
        crypto.DecryptInit(cipher.Context, crypto.Aes256Gcm(), nullptr, key, bytes.data()) == 1 &&
        crypto.DecryptUpdate(cipher.Context, plain.data(), &written, bytes.data() + kNonceBytes,
                             static_cast<int>(length)) == 1 &&
        crypto.CipherControl(cipher.Context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1 &&
        crypto.DecryptFinal(cipher.Context, plain.data() + written, &last) == 1 &&
        static_cast<size_t>(written + last) == length;
    if (!opened) return false;
    text.assign(reinterpret_cast<const char*>(plain.data()), plain.size());
    return true;
}

// Two digits per byte, high nibble first: 0xA7 gives "a7".
std::string ToHex(const TBytes& bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

int HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Either letter case decodes, so a key upper-cased on the way still opens; an odd length or a
// non-hex character fails.
bool FromHex(std::string_view hex, TBytes& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.resize(hex.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(hex[2 * i]), low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

bool AllDigits(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool KeySecretUsable(const TKeySettings& settings) noexcept { return settings.Secret.size() >= kMinKeySecretLength; }

std::string ScrambleSessionKey(std::string_view identifier, const TKeySettings& settings, int64_t nowMs) {
    // With keys off, or an empty identifier, the identifier passes through unchanged.
    if (settings.LifetimeMinutes == 0 || identifier.empty()) return std::string(identifier);
    if (!KeySecretUsable(settings) || identifier.size() > kLongestIdentifier || nowMs < 0) return {};
    std::string text = std::to_string(identifier.size());
    // Pads the length to three digits: 7 bytes gives "007". The 999-byte bound checked above keeps
    // 3 - size from going negative.
    text.insert(0, 3 - text.size(), '0');
    text.append(identifier);
    // Identifier "abc" at 1700000000000 ms seals "003abc1700000000000".
    text.append(std::to_string(nowMs));
    const TCryptoLibrary* crypto = CryptoLibrary();
    if (crypto == nullptr) return {};
    return ToHex(Seal(*crypto, settings.Secret, text));
}

std::string UnscrambleSessionKey(std::string_view key, const TKeySettings& settings, int64_t nowMs) {
    if (settings.LifetimeMinutes == 0 || key.size() < 3 || !KeySecretUsable(settings)) return {};
    // The longest key is 2 * (12 + 1021 + 16) = 2098 hex characters; longer input is refused
    // before it is decoded.
    if (key.size() > 2 * (kNonceBytes + kLongestSealedText + kTagBytes)) return {};
    TBytes bytes;
    if (!FromHex(key, bytes)) return {};
    const TCryptoLibrary* crypto = CryptoLibrary();
    if (crypto == nullptr) return {};
    std::string text;
    if (!Open(*crypto, settings.Secret, bytes, text)) return {};
    if (text.size() < 3 || !AllDigits(std::string_view(text).substr(0, 3))) return {};
    // A zero length is refused, because an empty identifier is never sealed.
    const size_t length = static_cast<size_t>((text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'));
    if (length == 0 || 3 + length > text.size()) return {};
    std::string identifier = text.substr(3, length);
    const std::string_view stampText = std::string_view(text).substr(3 + length);
    // When no age check applies, the identifier is returned without the stamp being parsed.
    if (settings.Unlimited || settings.LifetimeMinutes < 0) return identifier;
    int64_t stamp = 0;
    // AllDigits rules out a sign or a blank, and from_chars fails on a stamp past the int64 range.
    if (!AllDigits(stampText) ||
        std::from_chars(stampText.data(), stampText.data() + stampText.size(), stamp).ec != std::errc())
        return {};
    if (stamp > nowMs) return {};
    // Whole minutes, rounded down: with a lifetime of 30, a key is still good at 29 minutes 59.999
    // seconds and fails at 30 minutes.
    const int64_t ageMinutes = (nowMs - stamp) / 60000;
    if (ageMinutes >= settings.LifetimeMinutes) return {};
    return identifier;
}

}  // namespace tolma::gateway
