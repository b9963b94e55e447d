// The index-node cache of a reading term context.
#include "engine/storage/index_node_cache.h"

#include <new>

#include "engine/foundation/key_order.h"

namespace tolma {

void TCachedIndexNode::Assign(const TTermNode& node) {
    Count_ = 0;
    Keys_.clear();
    for (int32_t i = 1; i <= node.Count; ++i) {
        const std::string_view key = node.Key(i);
        Entries_[i - 1] = TEntry{KeyHead(key), node.Entry(i).ValueLow, static_cast<uint16_t>(Keys_.size()),
                                 static_cast<uint8_t>(key.size())};
        Keys_.insert(Keys_.end(), key.begin(), key.end());
    }
    Count_ = node.Count;
}

int TCachedIndexNode::Search(std::string_view key, int32_t& index) const noexcept {
    const uint64_t head = KeyHead(key);
    return BisectEntries(Count(), index, [&](int32_t i) {
        const TEntry& e = Entries_[i - 1];
        const int c = CompareKeyHeads(e.Head, e.KeyLength, head, key.size());
        if (c != 0) return c;
        return CompareUtf8(Keys_.data() + e.KeyAt, key.data(), e.KeyLength, key.size());
    });
}

void TIndexNodeCache::Store(int32_t number, const TTermNode& node) noexcept {
    if (number < 0 || number >= kNumberLimit) return;
    const auto at = static_cast<size_t>(number);
    try {
        if (Find(number) == nullptr) {
            if (Stored_ >= kCapacity) Clear();
            if (at >= Nodes_.size()) Nodes_.resize(at + 1);
            Nodes_[at] = std::make_unique<TCachedIndexNode>();
            ++Stored_;
        }
        Nodes_[at]->Assign(node);
    } catch (const std::bad_alloc&) {
        // Without the node the next descent simply reads it again.
        if (at < Nodes_.size() && Nodes_[at] != nullptr) {
            Nodes_[at].reset();
            --Stored_;
        }
    }
}

void TIndexNodeCache::Clear() noexcept {
    Nodes_.clear();
    Stored_ = 0;
}

}  // namespace tolma
