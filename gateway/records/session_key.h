// Time-limited reader keys: the reader's identifier and the UTC time the key
// was issued, encrypted and authenticated (AES-256-GCM) under a key derived
// from the site's secret. A key hides its reader: links and log lines that
// carry it show nothing of the identifier, which is the reader's login. A key
// that does not decrypt and verify is not a key; an expired key names nobody.
//
// Sealed text: three decimal digits (identifier length in bytes, "0"-padded),
// the identifier, the issue time in decimal milliseconds since 1970 (UTC).
// Key text: 12 random bytes of nonce, the encrypted text and the 16-byte tag,
// all in lower-case hexadecimal (safe in a query and in any letter case).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma::gateway {

// Shortest secret accepted (bytes of the setting's text).
inline constexpr size_t kMinKeySecretLength = 32;

struct TKeySettings {
    int32_t LifetimeMinutes = 0;  // [WEB] TimeLiveKey: 0 keys off, < 0 never expire
    bool Unlimited = false;       // [WEB] Z21ID_TIME_UNLIMITED: no age check
    std::string Secret;           // [Reader] KeySecret
};

// True when the settings' secret is long enough to make and check keys.
bool KeySecretUsable(const TKeySettings& settings) noexcept;

// The key for identifier issued at nowMs (milliseconds since 1970, UTC). With keys off, or an empty
// identifier, the identifier itself. Empty when keys are on and no usable
// secret is set, the identifier has 1000 bytes or more, or the cryptography
// library cannot be loaded.
std::string ScrambleSessionKey(std::string_view identifier, const TKeySettings& settings, int64_t nowMs);

// The identifier that key stands for; empty when keys are off, the key is
// malformed, does not decrypt under the site's secret or fails its tag (or
// cannot be checked: the cryptography library cannot be loaded), or it is
// older than the lifetime (or issued in the future) while the age check applies.
std::string UnscrambleSessionKey(std::string_view key, const TKeySettings& settings, int64_t nowMs);

}  // namespace tolma::gateway
