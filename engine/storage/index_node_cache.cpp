// The index-node cache of a reading term context.
#include "engine/storage/index_node_cache.h"

#include <cstring>
#include <new>

#include "engine/foundation/key_order.h"

namespace tolma {
namespace {

// The bytes that the keys of entries 2..Count of node share, cut back so that
// the byte before the cut is ASCII (or nothing is left): every key then has a
// character boundary there. 0 for nodes of fewer than three entries.
size_t SharedPrefix(const TTermNode& node) noexcept {
    if (node.Count < 3) return 0;
    const std::string_view first = node.Key(2);
    size_t shared = first.size();
    for (int32_t i = 3; i <= node.Count && shared > 0; ++i) {
        const std::string_view key = node.Key(i);
        size_t k = 0;
        while (k < shared && k < key.size() && key[k] == first[k]) ++k;
        shared = k;
    }
    while (shared > 0 && static_cast<unsigned char>(first[shared - 1]) >= 0x80) --shared;
    return shared;
}

}  // namespace

void TCachedIndexNode::Assign(const TTermNode& node) {
    const int32_t count = node.Count;
    const size_t prefix = SharedPrefix(node);
    size_t keyBytes = 0;
    for (int32_t i = 1; i <= count; ++i) keyBytes += node.Key(i).size();
    const size_t n = static_cast<size_t>(count);
    const size_t bytes = 8 + 8 * n + 4 * n + 2 * n + n + keyBytes;
    std::unique_ptr<uint64_t[]> block(new uint64_t[(bytes + 7) / 8]);
    block[0] = static_cast<uint64_t>(count) | (static_cast<uint64_t>(prefix) << 16);
    uint64_t* heads = block.get() + 1;
    auto* children = reinterpret_cast<int32_t*>(heads + n);
    auto* keyAt = reinterpret_cast<uint16_t*>(children + n);
    auto* keyLength = reinterpret_cast<uint8_t*>(keyAt + n);
    char* keys = reinterpret_cast<char*>(keyLength + n);
    size_t at = 0;
    for (int32_t i = 1; i <= count; ++i) {
        const std::string_view key = node.Key(i);
        const size_t k = static_cast<size_t>(i - 1);
        heads[k] = KeyHead(key.size() > prefix ? key.substr(prefix) : std::string_view());
        children[k] = node.Entry(i).ValueLow;
        keyAt[k] = static_cast<uint16_t>(at);
        keyLength[k] = static_cast<uint8_t>(key.size());
        std::memcpy(keys + at, key.data(), key.size());
        at += key.size();
    }
    Block_ = std::move(block);
}

int TCachedIndexNode::Search(std::string_view key, int32_t& index) const noexcept {
    const auto prefix = static_cast<size_t>(PrefixLength());
    // Entries 2..Count all begin with the prefix: a key that does not begin
    // with it lies on one side of all of them, decided within the prefix
    // (its last byte is ASCII, so the character where they part ends there).
    int side = 0;
    if (prefix > 0 && (key.size() < prefix || std::memcmp(key.data(), Keys() + KeyAt()[1], prefix) != 0))
        side = CompareUtf8(std::string_view(Keys() + KeyAt()[1], prefix), key);
    const std::string_view rest = side == 0 ? key.substr(prefix) : std::string_view();
    const uint64_t head = KeyHead(rest);
    const uint64_t* heads = Heads();
    return BisectEntries(Count(), index, [&](int32_t i) {
        if (i == 1) return CompareUtf8(Key(1), key);
        if (side != 0) return side;
        const std::string_view entry = Key(i);
        const size_t length = entry.size() - prefix;
        const int c = CompareKeyHeads(heads[i - 1], length, head, rest.size());
        if (c != 0) return c;
        return CompareUtf8(entry.data() + prefix, rest.data(), length, rest.size());
    });
}

void TIndexNodeCache::Store(int32_t number, const TTermNode& node) noexcept {
    if (number < 0 || number >= kNumberLimit) return;
    const auto at = static_cast<size_t>(number);
    const bool kept = Find(number) != nullptr;
    try {
        if (!kept && Stored_ >= kCapacity) Clear();
        if (at >= Nodes_.size()) Nodes_.resize(at + 1);
        Nodes_[at].Assign(node);
        if (!kept) ++Stored_;
    } catch (const std::bad_alloc&) {
        // Without the node the next descent simply reads it again.
        if (kept) {
            Nodes_[at] = TCachedIndexNode();
            --Stored_;
        }
    }
}

void TIndexNodeCache::Clear() noexcept {
    Nodes_.clear();
    Stored_ = 0;
}

}  // namespace tolma
