// The kept blocks of an update batch: linear probing over (offset, block).
#include "engine/storage/kept_blocks.h"

#include <algorithm>

namespace tolma {

// Takes bits from 20 up of the product and masks them with the slot count, so Slots_ must hold a
// power of two slots; Rehash only ever sizes it 4096 doubled.
size_t TKeptBlocks::Home(int64_t offset) const noexcept {
    // Offsets lie 20 + 16 n bytes apart: a multiplier spreads them.
    return static_cast<size_t>((static_cast<uint64_t>(offset) * 0x9E3779B97F4A7C15ull) >> 20) & (Slots_.size() - 1);
}

TKeptBlock* TKeptBlocks::Find(int64_t offset) noexcept {
    // An empty table returns before probing, so Slots_ may still have no slots here.
    if (Count_ == 0) return nullptr;
    for (size_t i = Home(offset);; i = (i + 1) & (Slots_.size() - 1)) {
        const TSlot& s = Slots_[i];
        // Only a free slot ends the probe; erased slots are passed over.
        if (s.Block == kFree) return nullptr;
        if (s.Offset == offset && s.Block != kErased) return &At(s.Block);
    }
}

void TKeptBlocks::Rehash(size_t slots) {
    // Erased slots are dropped and live ones placed anew; their block indices stay, so no block
    // moves.
    std::vector<TSlot> old(slots, TSlot{0, kFree});
    old.swap(Slots_);
    Erased_ = 0;
    for (const TSlot& s : old) {
        if (s.Block == kFree || s.Block == kErased) continue;
        size_t i = Home(s.Offset);
        while (Slots_[i].Block != kFree) i = (i + 1) & (Slots_.size() - 1);
        Slots_[i] = s;
    }
}

TKeptBlock& TKeptBlocks::Get(int64_t offset) {
    if (TKeptBlock* kept = Find(offset); kept != nullptr) return *kept;
    // Keeps live, erased and new slots at most half the table. Example: Count_ 2000 and Erased_ 48
    // give 4098 > 4096, so it rehashes to 8192 (4 × 2001 = 8004).
    if (2 * (Count_ + Erased_ + 1) > Slots_.size()) {
        size_t slots = 4096;
        while (slots < 4 * (Count_ + 1)) slots *= 2;
        Rehash(slots);
    }
    // Block storage only grows until Clear: erased blocks are never reused.
    if (Blocks_ % kChunk == 0 && Blocks_ / kChunk == Chunks_.size()) Chunks_.push_back(std::make_unique<TKeptBlock[]>(kChunk));
    size_t i = Home(offset);
    while (Slots_[i].Block != kFree && Slots_[i].Block != kErased) i = (i + 1) & (Slots_.size() - 1);
    if (Slots_[i].Block == kErased) --Erased_;
    Slots_[i] = TSlot{offset, Blocks_};
    TKeptBlock& block = At(Blocks_++);
    block = TKeptBlock{};
    ++Count_;
    return block;
}

void TKeptBlocks::Erase(int64_t offset) noexcept {
    if (Count_ == 0) return;
    for (size_t i = Home(offset);; i = (i + 1) & (Slots_.size() - 1)) {
        TSlot& s = Slots_[i];
        if (s.Block == kFree) return;
        if (s.Offset == offset && s.Block != kErased) {
            At(s.Block) = TKeptBlock{};
            s.Block = kErased;
            --Count_;
            ++Erased_;
            return;
        }
    }
}

void TKeptBlocks::Clear() noexcept {
    // The fill is skipped when no slot was ever used.
    if (Count_ + Erased_ > 0) std::fill(Slots_.begin(), Slots_.end(), TSlot{0, kFree});
    // The blocks go with their postings: a batch keeps the memory of one
    // pass's blocks at most.
    Chunks_.clear();
    Blocks_ = 0;
    Count_ = 0;
    Erased_ = 0;
}

}  // namespace tolma
