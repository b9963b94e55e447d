// A map from offsets in a file to offsets in it (both not negative), kept in
// one flat table by open addressing: a writer's chain hints (a term's first
// block to a later block of its chain) number one for each term it changed,
// hundreds of thousands in a bulk load, and a look-up probes one table where
// a node-based map would miss the cache two or three times.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolma {

class TOffsetMap {
public:
    TOffsetMap() = default;
    TOffsetMap(TOffsetMap&& other) noexcept;
    TOffsetMap& operator=(TOffsetMap&& other) noexcept;
    TOffsetMap(const TOffsetMap&) = delete;
    TOffsetMap& operator=(const TOffsetMap&) = delete;

    // The value of key, or -1 when it has none.
    int64_t Find(int64_t key) const noexcept;
    // Sets the value of key (key >= 0). Throws std::bad_alloc (nothing
    // changes then).
    void Set(int64_t key, int64_t value);
    // Forgets every key.
    void Clear() noexcept;
    size_t Size() const noexcept { return Count_; }
    bool Empty() const noexcept { return Count_ == 0; }

private:
    struct TSlot {
        int64_t Key;  // -1: free
        int64_t Value;
    };
    size_t Home(int64_t key) const noexcept;
    void Grow();

    std::vector<TSlot> Slots_;  // a power of two of them, at most half in use
    size_t Count_ = 0;
};

}  // namespace tolma
