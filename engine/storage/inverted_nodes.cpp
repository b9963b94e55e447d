// Node operations of the dictionary writer.
#include "engine/storage/inverted_nodes.h"

#include <cstring>

#include "engine/foundation/invariant_check.h"
#include "engine/foundation/key_order.h"
#include "engine/storage/structure_invariants.h"
#include "engine/storage/term_context.h"

namespace tolma {
namespace {

// Bytes of a node available to entries and keys.
constexpr int64_t kNodeBody = kNodeSize - kNodeHeaderBytes;  // 2032

// Fills entry slot `slot` (0-based, already free) with key and value: the
// key goes just below KeyStart, Count grows by 1.
void PlaceEntry(TTermNode& node, int32_t slot, std::string_view key, int32_t low, int32_t high) noexcept {
    node.KeyStart = static_cast<uint16_t>(node.KeyStart - key.size());
    TNodeEntry& e = node.Entries[slot];
    e.KeyLength = static_cast<uint16_t>(key.size());
    e.KeyOffset = node.KeyStart;
    e.ValueLow = low;
    e.ValueHigh = high;
    std::memcpy(node.Bytes + node.KeyStart, key.data(), key.size());
    ++node.Count;
}

void AppendEntry(TTermNode& target, std::string_view key, int32_t low, int32_t high) noexcept {
    PlaceEntry(target, target.Count, key, low, high);
}

// Empties node as node `number` holding the single entry 0x01 -> child, the
// leftmost entry of every index level.
void StartRootNode(TTermNode& node, int32_t number, int32_t child) noexcept {
    ClearNode(node, number);
    AppendEntry(node, std::string_view("\x01", 1), child, 0);
}

int64_t EntryBytes(const TTermNode& node, int32_t i) noexcept {
    return int64_t{node.Entry(i).KeyLength} + kNodeEntryBytes;
}

}  // namespace

bool NodeHasRoom(const TTermNode& node, size_t keyLength) noexcept {
    const int64_t free = int64_t{node.KeyStart} - kNodeHeaderBytes - int64_t{kNodeEntryBytes} * node.Count;
    return free + 1 > static_cast<int64_t>(keyLength) + kNodeEntryBytes;
}

bool InsertNodeEntry(TTermNode& node, std::string_view key, int64_t value, int32_t position) noexcept {
    const int32_t count = node.Count;
    if (position < 1 || position > count + 1 || key.size() > static_cast<size_t>(kMaxKeyLength)) return false;
    if (!NodeHasRoom(node, key.size())) return false;
    // The entries the new one goes between, in order before (a node of a
    // damaged file may not be), are in order around it after.
    const bool neighboursOrdered =
        kChecksInvariants && (position == 1 || position > count || CompareUtf8(node.Key(position - 1), node.Key(position)) < 0);
    if (position <= count) {
        std::memmove(&node.Entries[position], &node.Entries[position - 1],
                     sizeof(TNodeEntry) * static_cast<size_t>(count - position + 1));
    }
    int32_t low = 0, high = 0;
    SplitInt64(value, low, high);
    PlaceEntry(node, position - 1, key, low, high);
    TOLMA_CHECK(neighboursOrdered ? CheckEntryInPlace(node, position) : nullptr);
    return true;
}

void CopyIndexNodeEntry(const TTermNode& source, int32_t i, TTermNode& target) noexcept {
    const TNodeEntry& e = source.Entry(i);
    AppendEntry(target, source.Key(i), e.ValueLow, e.ValueHigh);
}

Status SplitNode(TTermNode& full, TTermNode& fresh, int32_t newNumber,
                 std::string& key, int64_t value, int32_t position) noexcept {
    const int32_t count = full.Count;
    const int64_t keyLength = static_cast<int64_t>(key.size());
    if (count < 1 || position < 1 || position > count + 1) return kInvertedFileError;
    // A node in order before the split (one of a damaged file may not be)
    // leaves two halves in order.
    const bool wasOrdered = kChecksInvariants && CheckNodeOrder(full) == nullptr;

    // Split point: the first entry at which the running size of entries 1..k
    // exceeds half of all entries and keys, the new one included.
    const int64_t total = keyLength + kNodeEntryBytes + (kNodeSize - int64_t{full.KeyStart}) +
                          int64_t{kNodeEntryBytes} * count;
    int32_t k = 1;
    int64_t run = EntryBytes(full, 1);
    while (total / 2 >= run) {
        if (++k > count) return kInvertedFileError;
        run += EntryBytes(full, k);
    }
    // Move the split point until the half that receives the new key fits.
    for (;;) {
        if (position > k) {
            if (total - run + kNodeEntryBytes + keyLength + 1 <= kNodeBody) break;
            do {
                if (++k > count) return kInvertedFileError;
                run += EntryBytes(full, k);
            } while (k == position);
        } else {
            if (run + kNodeEntryBytes + keyLength + 1 <= kNodeBody) break;
            do {
                if (k <= 1) return kInvertedFileError;
                run -= EntryBytes(full, k);
                --k;
            } while (k - 1 == position);
        }
    }

    // Each half is rebuilt from the keys its entries name. In a damaged node
    // entries may share key bytes, so the sizes above (taken from KeyStart)
    // can understate them: the halves must fit by their own keys.
    int64_t all = 0;
    for (int32_t i = 1; i <= count; ++i) all += EntryBytes(full, i);
    if (run > kNodeBody || all - run > kNodeBody) return kInvertedFileError;

    const int32_t oldNext = full.Next;

    // Right half: entries k+1..count.
    ClearNode(fresh, newNumber);
    fresh.Next = oldNext;
    fresh.Previous = full.Number;
    for (int32_t i = k + 1; i <= count; ++i) CopyIndexNodeEntry(full, i, fresh);

    // Left half: entries 1..k, rebuilt in the old node's buffer.
    uint8_t oldBytes[kNodeSize];
    std::memcpy(oldBytes, full.Bytes, kNodeSize);
    TTermNode& left = full;
    std::memset(left.Bytes, 0, kNodeSize);
    left.Next = newNumber;
    left.Count = 0;
    left.KeyStart = static_cast<uint16_t>(kNodeSize);
    for (int32_t i = 1; i <= k; ++i) {
        const TNodeEntry e = left.Entries[i - 1];
        const std::string_view k_i(reinterpret_cast<const char*>(oldBytes) + e.KeyOffset, e.KeyLength);
        AppendEntry(left, k_i, e.ValueLow, e.ValueHigh);
    }

    const bool inserted = position > k ? InsertNodeEntry(fresh, key, value, position - k)
                                       : InsertNodeEntry(left, key, value, position);
    if (!inserted) return kInvertedFileError;
    const std::string_view separator = fresh.Key(1);
    if (separator.empty() || separator.size() > static_cast<size_t>(kMaxKeyLength)) return kInvertedFileError;
    key.assign(separator);
    TOLMA_CHECK(wasOrdered ? CheckSplitHalves(left, fresh) : nullptr);

    return kOk;
}

Status WriteNewRootNode(TTermContext& ctx, TTermNode& node, int32_t number, std::string_view separator,
                        int32_t left, int32_t right) noexcept {
    if (separator.empty() || separator.size() > static_cast<size_t>(kMaxKeyLength)) return kInvertedFileError;
    StartRootNode(node, number, left);
    AppendEntry(node, separator, right, 0);
    return WriteIndexNode(ctx, number, node);
}

Status CreateTermTree(TTermContext& ctx, std::string_view term, int64_t blockOffset) noexcept {
    if (term.empty() || term.size() > static_cast<size_t>(kMaxKeyLength)) return kInvertedFileError;
    TTermNode& leaf = ctx.LeafNode;
    ClearNode(leaf, 1);
    int32_t low = 0, high = 0;
    SplitInt64(blockOffset, low, high);
    AppendEntry(leaf, term, low, high);
    if (Status st = WriteLeafNode(ctx, 1, leaf); st != kOk) return st;

    // Node 1's first word is the root word: this write makes the tree.
    TTermNode& index = ctx.IndexNode;
    StartRootNode(index, 1, -1);
    if (Status st = WriteIndexNode(ctx, 1, index); st != kOk) return st;
    if (ctx.Kept != nullptr) ctx.Kept->Root = 1;
    return kOk;
}

}  // namespace tolma
