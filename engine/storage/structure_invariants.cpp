// The in-place checks of the inverted file's structures (see
// structure_invariants.h).
#include "engine/storage/structure_invariants.h"

#include "engine/foundation/key_order.h"

namespace tolma {

const char* CheckNodeOrder(const TTermNode& node) noexcept {
    // The entry table's end is computed in 64 bits, so a huge Count read from a damaged node
    // cannot overflow before it is compared with KeyStart.
    if (node.Count > kMaxNodeEntries || node.KeyStart > kNodeSize ||
        kNodeHeaderBytes + int64_t{kNodeEntryBytes} * node.Count > node.KeyStart)
        return "inverted file 1: a node's entries and keys fit it";
    // Entries are numbered 1 to Count; each key's bounds are checked before it is compared, so the
    // order test only reads keys already found inside the key area.
    for (int32_t i = 1; i <= node.Count; ++i) {
        const TNodeEntry& e = node.Entry(i);
        // The key's end is summed in 64 bits: offset 2000 with length 60 gives 2060, past the
        // 2048-byte node, and fails.
        if (e.KeyLength < 1 || e.KeyLength > kMaxKeyLength || e.KeyOffset < node.KeyStart ||
            int64_t{e.KeyOffset} + e.KeyLength > kNodeSize)
            return "inverted file 1: every key is 1 to 255 bytes inside the key area";
        if (i > 1 && CompareUtf8(node.Key(i - 1), node.Key(i)) >= 0)
            return "inverted file 2: the keys of a node ascend strictly";
    }
    return nullptr;
}

const char* CheckSplitHalves(const TTermNode& left, const TTermNode& right) noexcept {
    if (const char* broken = CheckNodeOrder(left)) return broken;
    if (const char* broken = CheckNodeOrder(right)) return broken;
    if (left.Count < 1 || right.Count < 1 || left.Next != right.Number || right.Previous != left.Number)
        return "inverted file 3: the halves of a split hold entries and link to each other";
    // Both halves already ascend strictly, so comparing only the left's last key with the right's
    // first proves every left key sorts below the separator.
    if (CompareUtf8(left.Key(left.Count), right.Key(1)) >= 0)
        return "inverted file 3: every key of the left half sorts below the separator";
    return nullptr;
}

const char* CheckEntryInPlace(const TTermNode& node, int32_t position) noexcept {
    if (position < 1 || position > node.Count) return "inverted file 2: an entry placed lies in its node";
    // Only the neighbours are compared, on the rule that the rest of the node held order before
    // this entry was placed.
    if ((position > 1 && CompareUtf8(node.Key(position - 1), node.Key(position)) >= 0) ||
        (position < node.Count && CompareUtf8(node.Key(position), node.Key(position + 1)) >= 0))
        return "inverted file 2: the keys of a node ascend strictly";
    return nullptr;
}

const char* CheckPostingOrder(const uint8_t* postings, int64_t count) noexcept {
    TPosting before{};
    for (int64_t i = 0; i < count; ++i) {
        TPosting p{};
        DecodePosting(postings + i * kPostingBytes, p);
        // Only a strictly smaller successor fails, so equal postings may follow each other.
        if (i > 0 && ComparePostings(before, p) > 0) return "inverted file 4: the postings of a block ascend";
        before = p;
    }
    return nullptr;
}

}  // namespace tolma
