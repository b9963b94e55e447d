// Time-limited reader keys: the reader's identifier, the UTC time the key was
// issued and an HMAC-SHA256 tag over both, keyed by the site's secret. A key
// whose tag does not verify is not a key; an expired key names nobody.
//
// Key text: three decimal digits (identifier length in bytes, "0"-padded),
// the identifier, the issue time in decimal milliseconds since 1970 (UTC), "-",
// and the tag in 64 lower-case hexadecimal digits over everything before "-".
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

// The key for identifier issued at nowMs (milliseconds since 1970, UTC). With keys off, or an empty
// identifier, the identifier itself. Empty when keys are on and no usable
// secret is set, the identifier has 1000 bytes or more, or the cryptography
// library cannot be loaded.
std::string ScrambleSessionKey(std::string_view identifier, const TKeySettings& settings, int64_t nowMs);

// The identifier that key stands for; empty when keys are off, the key is
// malformed, its tag does not verify (or cannot be checked: the cryptography
// library cannot be loaded), or it is older than the lifetime (or issued in
// the future) while the age check applies.
std::string UnscrambleSessionKey(std::string_view key, const TKeySettings& settings, int64_t nowMs);

}  // namespace tolma::gateway
