// Completion of interrupted splits and first-block totals.
#include "engine/storage/inverted_recovery.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/journal/file_access.h"

namespace tolma {
namespace {

constexpr size_t kMaxDepth = 64;

// A node of one tree level, in key order, with the upper bound of its keys
// that its parent gives it (none for the last node of the level).
struct TLevelNode {
    int32_t Number;
    std::string High;
    bool HasHigh;
};

// Entries of node below `high` (all of them when there is no bound).
int32_t InRangeCount(const TTermNode& node, const TLevelNode& at) noexcept {
    if (!at.HasHigh) return node.Count;
    int32_t n = 0;
    while (n < node.Count && CompareUtf8(node.Key(n + 1), at.High) < 0) ++n;
    return n;
}

bool ReadAt(TTermContext& ctx, bool leaf, int32_t number, TTermNode& node) noexcept {
    return (leaf ? ReadLeafNode(ctx, number, node) : ReadIndexNode(ctx, number, node)) && node.Count >= 1;
}

Status WriteAt(TTermContext& ctx, bool leaf, int32_t number, TTermNode& node) noexcept {
    return leaf ? WriteLeafNode(ctx, number, node) : WriteIndexNode(ctx, number, node);
}

// Finishes the split of level[k] when it holds entries beyond its range.
Status FinishLevelNode(TTermContext& ctx, bool leaf, const std::vector<TLevelNode>& level, size_t k,
                       TTermNode& node) {
    const int32_t keep = InRangeCount(node, level[k]);
    if (keep == node.Count) return kOk;
    if (keep < 1 || k + 1 >= level.size()) return kInvertedFileError;
    const int32_t right = level[k + 1].Number;
    TTermNode& next = ctx.Scratch[1];
    if (!ReadAt(ctx, leaf, right, next)) return kInvertedFileError;
    // The right half's old neighbour points back at the right half.
    const int32_t after = next.Next;
    if (after > 0) {
        TTermNode& far = ctx.Scratch[0];
        if (!ReadAt(ctx, leaf, after, far)) return kInvertedFileError;
        if (far.Previous != right) {
            far.Previous = right;
            if (Status st = WriteAt(ctx, leaf, after, far); st != kOk) return st;
        }
    }
    TTermNode shrunk;
    ClearNode(shrunk, node.Number);
    shrunk.Previous = node.Previous;
    shrunk.Next = right;
    for (int32_t i = 1; i <= keep; ++i) {
        const TNodeEntry& e = node.Entry(i);
        shrunk.KeyStart = static_cast<uint16_t>(shrunk.KeyStart - e.KeyLength);
        TNodeEntry& d = shrunk.Entries[i - 1];
        d = e;
        d.KeyOffset = shrunk.KeyStart;
        const std::string_view key = node.Key(i);
        std::copy(key.begin(), key.end(), shrunk.Bytes + shrunk.KeyStart);
        ++shrunk.Count;
    }
    node = shrunk;
    return WriteAt(ctx, leaf, level[k].Number, node);
}

bool IsZeroPosting(const uint8_t* slot) noexcept {
    for (int32_t k = 0; k < kPostingBytes; ++k)
        if (slot[k] != 0) return false;
    return true;
}

// Drops the zero postings at the end of the block at offset (header b): an
// insertion cut after its header and before its slot leaves one there (free
// slots are zero: appended blocks are, and a split or a deletion zeroes the
// slots it frees). The zero posting sorts first, so only the head of a term's
// first block holding postings (leading) may hold real ones; a block of zero
// postings there is left alone. The posting whose slot was cut off belonged
// to a change that had not answered: the record stays listed as not
// actualized (or the batch as begun), and its repetition adds it.
Status DropCutSlots(TTermContext& ctx, int64_t offset, TPostingBlockHeader& b, bool leading) {
    if (b.Used < 1) return kOk;
    uint8_t last[kPostingBytes];
    const int64_t slots = offset + kBlockHeaderBytes;
    if (DbFileRead(ctx.PostingFile, slots + int64_t{b.Used - 1} * kPostingBytes, last, kPostingBytes) != kPostingBytes)
        return kInvertedFileError;
    if (!IsZeroPosting(last)) return kOk;
    std::vector<uint8_t> all(static_cast<size_t>(b.Used) * kPostingBytes);
    if (DbFileRead(ctx.PostingFile, slots, all.data(), static_cast<int64_t>(all.size())) != static_cast<int64_t>(all.size()))
        return kInvertedFileError;
    int32_t used = b.Used;
    while (used > 0 && IsZeroPosting(all.data() + int64_t{used - 1} * kPostingBytes)) --used;
    if (used == 0 && leading) return kOk;
    const int32_t dropped = b.Used - used;
    b.Used = used;
    b.Total = leading && b.Total >= dropped ? b.Total - dropped : used;
    return WriteBlockHeader(ctx, offset, b);
}

// Sets the Total of the term whose first block is at `first` to what its
// chain holds, after dropping the slots of cut insertions (DropCutSlots).
Status FixTotal(TTermContext& ctx, int64_t first) {
    TPostingBlockHeader h;
    if (!ReadBlockHeader(ctx, first, h)) return kInvertedFileError;
    int64_t offset = first;
    if (h.IsBigList()) {
        if (h.Used < 1) return kOk;
        uint8_t bytes[kDescriptorBytes];
        if (DbFileRead(ctx.PostingFile, first + kBlockHeaderBytes, bytes, kDescriptorBytes) != kDescriptorBytes) {
            return kInvertedFileError;
        }
        TBigListDescriptor d;
        DecodeDescriptor(bytes, d);
        offset = d.Block();
    }
    int64_t sum = 0;
    TWalkBound bound;
    TPostingBlockHeader b;
    bool leading = true;
    for (;;) {
        if (!bound.Step(ctx) || !ReadBlockHeader(ctx, offset, b)) return kInvertedFileError;
        if (Status st = DropCutSlots(ctx, offset, b, leading); st != kOk) return st;
        leading = leading && b.Used == 0;
        sum += b.Used;
        if (b.EndsChain()) break;
        offset = b.Next();
    }
    if (!ReadBlockHeader(ctx, first, h)) return kInvertedFileError;  // as a drop above may have left it
    if (sum == h.Total || sum > INT32_MAX) return kOk;
    h.Total = static_cast<int32_t>(sum);
    return WriteBlockHeader(ctx, first, h);
}

}  // namespace

Status RecoverInvertedFile(TTermContext& ctx) {
    const int32_t root = ReadRoot(ctx);
    if (root < 0) return kWriteFailed;
    ctx.NeedsRecovery = false;
    if (root == 0) return kOk;
    std::vector<TLevelNode> level{{root, std::string(), false}};
    std::unordered_set<int32_t> seen;
    TTermNode node;
    Status st = kOk;
    for (size_t depth = 0; depth < kMaxDepth; ++depth) {
        std::vector<TLevelNode> below;
        bool leaves = false;
        for (size_t k = 0; k < level.size(); ++k) {
            if (!seen.insert(level[k].Number).second) return kInvertedFileError;
            if (!ReadAt(ctx, false, level[k].Number, node)) return kInvertedFileError;
            if ((st = FinishLevelNode(ctx, false, level, k, node)) != kOk) return st;
            for (int32_t i = 1; i <= node.Count; ++i) {
                const int32_t child = node.Entry(i).ValueLow;
                if (child == 0 || child == INT32_MIN) return kInvertedFileError;
                const bool last = i == node.Count;
                below.push_back({child, last ? level[k].High : std::string(node.Key(i + 1)),
                                 last ? level[k].HasHigh : true});
                leaves = child < 0;
            }
        }
        if (!leaves) {
            level = std::move(below);
            continue;
        }
        for (TLevelNode& l : below) {
            if (l.Number >= 0) return kInvertedFileError;  // leaves and index nodes mixed
            l.Number = -l.Number;
        }
        for (size_t k = 0; k < below.size(); ++k) {
            if (!ReadAt(ctx, true, below[k].Number, node)) return kInvertedFileError;
            if ((st = FinishLevelNode(ctx, true, below, k, node)) != kOk) return st;
            for (int32_t i = 1; i <= node.Count; ++i) {
                if ((st = FixTotal(ctx, node.Value(i))) != kOk) return st;
            }
        }
        return kOk;
    }
    return kInvertedFileError;
}

}  // namespace tolma
