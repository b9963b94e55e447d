// The index-node cache of a term context opened for reading: images of the
// dictionary's index (non-leaf) nodes by node number, filled by descents and
// used only as a route to a leaf that the search reads and checks afresh.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "engine/storage/inverted_codec.h"

namespace tolma {

// Holds at most kCapacity nodes; storing one more first clears the cache. An
// entry may be stale (another process may have changed the node since): the
// user must never take an answer from a cached node alone.
class TIndexNodeCache {
public:
    static constexpr size_t kCapacity = 4096;

    // The cached image of node `number`, or null.
    const TTermNode* Find(int32_t number) const noexcept {
        const auto it = Nodes_.find(number);
        return it == Nodes_.end() ? nullptr : it->second.get();
    }

    // Stores a copy of node as node `number`, replacing an older image. When
    // memory runs out nothing is stored (the cache only saves reads).
    void Store(int32_t number, const TTermNode& node) noexcept;

    // Forgets every node.
    void Clear() noexcept { Nodes_.clear(); }

    size_t Size() const noexcept { return Nodes_.size(); }

private:
    std::unordered_map<int32_t, std::unique_ptr<TTermNode>> Nodes_;
};

}  // namespace tolma
