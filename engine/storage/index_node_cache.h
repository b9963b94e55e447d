// The index-node cache of a term context opened for reading: the dictionary's
// index (non-leaf) nodes by node number, filled by descents and used only as a
// route to a leaf that the search reads and checks afresh.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/storage/inverted_codec.h"

namespace tolma {

// The bisection of the dictionary nodes over entries 1..count: compare(i)
// answers the order of entry i against the key sought (-1, 0, 1). Answers 0
// with index = the equal entry; 1 with index = the first entry above the key;
// -1 with index = count when every entry is below it (0 for no entry).
template <typename Compare>
int BisectEntries(int32_t count, int32_t& index, Compare&& compare) noexcept {
    int32_t lo = 1, hi = count;
    while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        const int c = compare(mid);
        if (c == 0) {
            index = mid;
            return 0;
        }
        if (c > 0) {
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    // Every entry before lo compared below the key; lo itself, when it lies
    // within the node, compared above it (hi was last lowered from lo).
    if (lo <= count) {
        index = lo;
        return 1;
    }
    index = count;
    return -1;
}

// An index node as the route through it needs it, in one block of memory:
// per entry the child and eight bytes of the key inline, so that most probes
// of a bisection decide without reaching the key bytes, which lie packed
// behind them. The eight bytes follow the prefix that the keys of entries 2..
// Count share (cut back to just after an ASCII byte, so that it ends on a
// character boundary of every key): in the lower index levels the keys of a
// node share their first bytes, and heads of the keys' first bytes would all
// tie.
class TCachedIndexNode {
public:
    // Takes the entries and keys of a decoded node; throws std::bad_alloc.
    void Assign(const TTermNode& node);
    bool Empty() const noexcept { return Block_ == nullptr; }

    int32_t Count() const noexcept { return static_cast<int32_t>(Block_[0] & 0xFFFF); }
    // The child of entry i (1-based), as ValueLow of the node.
    int32_t Child(int32_t i) const noexcept { return Children()[i - 1]; }
    // Bisection of key among the entries, answering as SearchNodeKey.
    int Search(std::string_view key, int32_t& index) const noexcept;

private:
    // Block: word 0 the count (bits 0-15) and the prefix's length (bits
    // 16-23); then a head per entry (the eight key bytes after the prefix,
    // KeyHead), the children (int32), the keys' offsets in the key bytes
    // (uint16) and lengths (uint8), and the key bytes, each key whole.
    int32_t PrefixLength() const noexcept { return static_cast<int32_t>((Block_[0] >> 16) & 0xFF); }
    const uint64_t* Heads() const noexcept { return Block_.get() + 1; }
    const int32_t* Children() const noexcept { return reinterpret_cast<const int32_t*>(Heads() + Count()); }
    const uint16_t* KeyAt() const noexcept { return reinterpret_cast<const uint16_t*>(Children() + Count()); }
    const uint8_t* KeyLength() const noexcept { return reinterpret_cast<const uint8_t*>(KeyAt() + Count()); }
    const char* Keys() const noexcept { return reinterpret_cast<const char*>(KeyLength() + Count()); }
    std::string_view Key(int32_t i) const noexcept { return {Keys() + KeyAt()[i - 1], KeyLength()[i - 1]}; }

    std::unique_ptr<uint64_t[]> Block_;
};

// Holds at most kCapacity nodes, found by their number; storing one more first
// clears the cache, and nodes numbered kNumberLimit or above are not kept. An
// entry may be stale (another process may have changed the node since): the
// user must never take an answer from a cached node alone.
class TIndexNodeCache {
public:
    static constexpr size_t kCapacity = 4096;
    static constexpr int32_t kNumberLimit = 1 << 20;

    // The cached node `number`, or null.
    const TCachedIndexNode* Find(int32_t number) const noexcept {
        const auto at = static_cast<size_t>(number);
        return number >= 0 && at < Nodes_.size() && !Nodes_[at].Empty() ? &Nodes_[at] : nullptr;
    }

    // Stores node as node `number`, replacing an older image. When memory
    // runs out nothing is stored (the cache only saves reads).
    void Store(int32_t number, const TTermNode& node) noexcept;

    // Forgets every node.
    void Clear() noexcept;

    size_t Size() const noexcept { return Stored_; }

private:
    std::vector<TCachedIndexNode> Nodes_;  // by node number
    size_t Stored_ = 0;
};

}  // namespace tolma
