// Node operations of the dictionary writer: the room test, entry insertion,
// node splitting, the new root and the first tree. Nodes are host-order
// TTermNode values (inverted_codec.h); a write encodes the node image.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/status.h"
#include "engine/storage/inverted_codec.h"

struct TTermContext;

namespace tolma {

// True when one more entry with a key of keyLength bytes fits:
// KeyStart - 16 - 12 * Count >= keyLength + 12.
bool NodeHasRoom(const TTermNode& node, size_t keyLength) noexcept;

// Inserts (key, value) as entry `position` (1..Count+1) of node in memory: the
// entries from position on move up one slot, the key goes just below KeyStart.
// A negative value keeps ValueHigh 0. False when the position is out of range
// or the entry does not fit (callers test NodeHasRoom first).
bool InsertNodeEntry(TTermNode& node, std::string_view key, int64_t value, int32_t position) noexcept;

// Copies entry i of source into the next slot of target: target's KeyStart
// drops by the key length, the key bytes go there, Count grows by 1.
void CopyIndexNodeEntry(const TTermNode& source, int32_t i, TTermNode& target) noexcept;

// Splits the full node `full` in memory into itself (the left half, whose Next
// becomes newNumber) and `fresh` (node newNumber: Previous = full's Number,
// Next = full's old Next) and inserts (key, value) at position into the half
// where that position falls. key is replaced by the separator, the first key
// of the new node. Writes nothing: the caller writes the halves in its
// crash-safe order. kOk, or kInvertedFileError when a half does not fit or
// the separator is empty or longer than 255 bytes.
Status SplitNode(TTermNode& full, TTermNode& fresh, int32_t newNumber, std::string& key, int64_t value,
                 int32_t position) noexcept;

// Builds in node a root with the entries 0x01 -> left and separator -> right
// and writes it as index node `number`. kOk, -401 or -402.
Status WriteNewRootNode(TTermContext& ctx, TTermNode& node, int32_t number, std::string_view separator,
                        int32_t left, int32_t right) noexcept;

// Writes the first tree of an empty dictionary: leaf 1 holding term -> block
// offset, then index node 1 (0x01 -> leaf 1), whose first word makes node 1
// the root. Uses ctx's LeafNode and IndexNode. kOk, -401 or -402.
Status CreateTermTree(TTermContext& ctx, std::string_view term, int64_t blockOffset) noexcept;

}  // namespace tolma
