// The index-node cache of a reading term context.
#include "engine/storage/index_node_cache.h"

#include <new>

namespace tolma {

void TIndexNodeCache::Store(int32_t number, const TTermNode& node) noexcept {
    const auto it = Nodes_.find(number);
    if (it != Nodes_.end()) {
        *it->second = node;
        return;
    }
    if (Nodes_.size() >= kCapacity) Nodes_.clear();
    try {
        auto copy = std::make_unique<TTermNode>(node);
        Nodes_.emplace(number, std::move(copy));
    } catch (const std::bad_alloc&) {
        // Without the copy the next descent simply reads the node again.
    }
}

}  // namespace tolma
