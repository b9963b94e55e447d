// The invariants of the inverted file that each change keeps, checked in
// place where it is cheap (engine/foundation/invariant_check.h: the builds
// without NDEBUG, the sanitizers' build). The whole file's invariants are
// checked by CheckInvertedFile (inverted_check.h, docs/format/inverted-file.md,
// Invariants); these are the ones a single change can break:
//  1. A node's entries and keys fit it: 16 + 12 x Count <= KeyStart <= 2048,
//     and every key is 1 to 255 bytes long inside [KeyStart, 2048).
//  2. Key order: the keys of a node ascend strictly (CompareUtf8, as UTF-16
//     code units); the leftmost index key 0x01 sorts below every term.
//  3. After a split, the left half links to the new node and the new node
//     back to it, both halves hold entries, and every key of the left half
//     sorts below the separator, the new node's first key.
//  4. Posting order: the postings of a block ascend (ComparePostings: MFN,
//     tag, occurrence, position; equal ones may follow each other).
// A node or block read from a damaged file may break them before any change:
// the writer answers such files with a code, never a crash, so a change is
// checked to keep what held before it, never what the file brought. One
// damage reaches past that: an index entry goes where the path down to the
// leaf says, so in a tree whose index ranges are wrong (a key below its
// parent's separator) a split's separator can land out of order, and a
// build that checks invariants stops there instead of writing the node.
#pragma once
#include <cstdint>

#include "engine/storage/inverted_codec.h"

namespace tolma {

// Invariants 1 and 2 of node: null while they hold, else the one broken.
const char* CheckNodeOrder(const TTermNode& node) noexcept;
// Invariants 1 to 3 of the halves of a split (left, the node split, and
// right, the new node): null while they hold, else the one broken.
const char* CheckSplitHalves(const TTermNode& left, const TTermNode& right) noexcept;
// Invariant 2 around entry `position` of node (1..Count): its key sorts
// between its neighbours'. Null while it holds.
const char* CheckEntryInPlace(const TTermNode& node, int32_t position) noexcept;
// Invariant 4 of count postings stored (16 bytes each, as in a block) at
// postings: null while they ascend.
const char* CheckPostingOrder(const uint8_t* postings, int64_t count) noexcept;

}  // namespace tolma
