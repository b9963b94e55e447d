// The process-wide cache of loaded texts (FormatCache): format programs kept
// by the format loader and the files kept by the function library's table,
// menu and index-definition readers. Entries are added, never replaced or
// removed, until the library shuts down.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace tolma {

class TFormatCache {
public:
    // The text stored under key, or nullptr. Keys compare without regard to
    // the case of the letters a to z. The pointer stays valid until Clear().
    const std::string* Find(std::string_view key) const;

    // Adds (key with a..z upper-cased, text). An existing entry with the same
    // key is kept unchanged (the first text stands).
    void Add(std::string_view key, std::string_view text);

    std::size_t Count() const { return entries_.size(); }

    // Frees every entry (library shut-down).
    void Clear() noexcept { entries_.clear(); }

private:
    struct KeyLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };
    std::map<std::string, std::string, KeyLess> entries_;
};

// The one cache of the process. It exists from the first call on; the
// formatting unit's shut-down empties it.
TFormatCache& FormatCache();

// Key of a cache entry: the text with the letters a to z upper-cased.
std::string FormatCacheKey(std::string_view text);

}  // namespace tolma
