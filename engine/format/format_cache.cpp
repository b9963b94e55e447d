// The process-wide cache of loaded format programs and text files.
#include "engine/format/format_cache.h"

#include <algorithm>

namespace tolma {

namespace {

inline unsigned char UpperAscii(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

}  // namespace

bool TFormatCache::KeyLess::operator()(std::string_view a, std::string_view b) const noexcept {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = UpperAscii(static_cast<unsigned char>(a[i]));
        unsigned char cb = UpperAscii(static_cast<unsigned char>(b[i]));
        if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
}

const std::string* TFormatCache::Find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

void TFormatCache::Add(std::string_view key, std::string_view text) {
    if (entries_.find(key) != entries_.end()) return;
    entries_.emplace(FormatCacheKey(key), std::string(text));
}

TFormatCache& FormatCache() {
    // Created by the formatting unit's start-up, before the library registers
    // its shut-down, so it is destroyed after the shut-down has emptied it.
    static TFormatCache cache;
    return cache;
}

std::string FormatCacheKey(std::string_view text) {
    std::string key(text);
    for (char& c : key) c = static_cast<char>(UpperAscii(static_cast<unsigned char>(c)));
    return key;
}

}  // namespace tolma
