#include "gateway/records/session_key.h"

#include <charconv>

#include "gateway/files/crypto_library.h"

namespace tolma::gateway {

namespace {

constexpr size_t kTagHexLength = 64;

bool UsableSecret(const TKeySettings& settings) noexcept { return settings.Secret.size() >= kMinKeySecretLength; }

// The tag in hexadecimal; empty when the keyed hash fails.
std::string TagOf(const TCryptoLibrary& crypto, std::string_view secret, std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (crypto.Hmac(crypto.Sha256(), secret.data(), static_cast<int>(secret.size()),
                    reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length) == nullptr)
        return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

bool AllDigits(std::string_view text) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

std::string ScrambleSessionKey(std::string_view identifier, const TKeySettings& settings, int64_t nowMs) {
    if (settings.LifetimeMinutes == 0 || identifier.empty()) return std::string(identifier);
    if (!UsableSecret(settings) || identifier.size() >= 1000) return {};
    std::string text = std::to_string(identifier.size());
    text.insert(0, 3 - text.size(), '0');
    text.append(identifier);
    text.append(std::to_string(nowMs));
    const TCryptoLibrary* crypto = CryptoLibrary();
    if (crypto == nullptr) return {};
    const std::string tag = TagOf(*crypto, settings.Secret, text);
    if (tag.size() != kTagHexLength) return {};
    return text + "-" + tag;
}

std::string UnscrambleSessionKey(std::string_view key, const TKeySettings& settings, int64_t nowMs) {
    if (settings.LifetimeMinutes == 0 || key.size() < 3 || !UsableSecret(settings)) return {};
    if (key.size() < kTagHexLength + 1) return {};
    const size_t dash = key.size() - kTagHexLength - 1;
    if (key[dash] != '-') return {};
    const std::string_view signedText = key.substr(0, dash);
    const TCryptoLibrary* crypto = CryptoLibrary();
    if (crypto == nullptr) return {};
    const std::string expected = TagOf(*crypto, settings.Secret, signedText);
    if (expected.size() != kTagHexLength ||
        crypto->ConstantTimeCompare(expected.data(), key.data() + dash + 1, kTagHexLength) != 0)
        return {};
    if (!AllDigits(signedText.substr(0, 3))) return {};
    const size_t length = static_cast<size_t>(std::stoi(std::string(signedText.substr(0, 3))));
    if (length == 0 || 3 + length > signedText.size()) return {};
    const std::string identifier(signedText.substr(3, length));
    const std::string_view stampText = signedText.substr(3 + length);
    if (settings.Unlimited || settings.LifetimeMinutes < 0) return identifier;
    int64_t stamp = 0;
    if (!AllDigits(stampText) ||
        std::from_chars(stampText.data(), stampText.data() + stampText.size(), stamp).ec != std::errc())
        return {};
    if (stamp > nowMs) return {};
    const int64_t ageMinutes = (nowMs - stamp) / 60000;
    if (ageMinutes >= settings.LifetimeMinutes) return {};
    return identifier;
}

}  // namespace tolma::gateway
