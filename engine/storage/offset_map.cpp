// The offset map: linear probing over (key, value).
#include "engine/storage/offset_map.h"

#include <algorithm>
#include <utility>

namespace tolma {

TOffsetMap::TOffsetMap(TOffsetMap&& other) noexcept
    : Slots_(std::move(other.Slots_)), Count_(std::exchange(other.Count_, 0)) {
    // The moved-from vector is only valid, not empty; clearing it makes a reused map start over at
    // 4096 slots and keeps its Count_ of 0 true.
    other.Slots_.clear();
}

TOffsetMap& TOffsetMap::operator=(TOffsetMap&& other) noexcept {
    if (this != &other) {
        Slots_ = std::move(other.Slots_);
        Count_ = std::exchange(other.Count_, 0);
        other.Slots_.clear();
    }
    return *this;
}

size_t TOffsetMap::Home(int64_t key) const noexcept {
    // The mask needs a power-of-two size; the shift drops the low 20 bits of the product before
    // masking.
    return static_cast<size_t>((static_cast<uint64_t>(key) * 0x9E3779B97F4A7C15ull) >> 20) & (Slots_.size() - 1);
}

int64_t TOffsetMap::Find(int64_t key) const noexcept {
    // This check also keeps an empty table from being probed, where size - 1 would wrap.
    if (Count_ == 0) return -1;
    for (size_t i = Home(key);; i = (i + 1) & (Slots_.size() - 1)) {
        const TSlot& s = Slots_[i];
        if (s.Key == key) return s.Value;
        // Nothing is ever erased singly, so a free slot ends the probe; one always exists because
        // at most half the slots are used.
        if (s.Key < 0) return -1;
    }
}

void TOffsetMap::Grow() {
    // The new table is built first, so a failing allocation leaves the map unchanged.
    std::vector<TSlot> old(std::max<size_t>(4096, 2 * Slots_.size()), TSlot{-1, -1});
    old.swap(Slots_);
    for (const TSlot& s : old) {
        if (s.Key < 0) continue;
        size_t i = Home(s.Key);
        while (Slots_[i].Key >= 0) i = (i + 1) & (Slots_.size() - 1);
        Slots_[i] = s;
    }
}

void TOffsetMap::Set(int64_t key, int64_t value) {
    // With 4096 slots the 2048th key fits (4096 is not above 4096) and the 2049th doubles the
    // table.
    if (2 * (Count_ + 1) > Slots_.size()) Grow();
    size_t i = Home(key);
    while (Slots_[i].Key >= 0 && Slots_[i].Key != key) i = (i + 1) & (Slots_.size() - 1);
    if (Slots_[i].Key < 0) ++Count_;
    Slots_[i] = TSlot{key, value};
}

void TOffsetMap::Clear() noexcept {
    // An empty map skips the fill, so clearing it costs nothing.
    if (Count_ > 0) std::fill(Slots_.begin(), Slots_.end(), TSlot{-1, -1});
    Count_ = 0;
}

}  // namespace tolma
