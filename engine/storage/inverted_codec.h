// The one place that encodes and decodes the disk structures of the inverted
// file (".n01", ".l01", ".ifp"): dictionary nodes and their entries, the root
// word, the posting-file control header, posting-block headers, postings and
// big-list descriptors. Every word on disk is big-endian; nothing else in the
// engine touches the bytes of these files. docs/format/inverted-file.md has the
// prose description.
//
// Dictionary node (TTermNode), 2048 bytes; node n (from 1) at (n - 1) * 2048:
//   OFFSET SIZE FIELD
//        0    4 Number     own number (node 1 of ".n01": the root word)
//        4    4 Previous   left neighbour on the same level, -1 for none
//        8    4 Next       right neighbour on the same level, -1 for none
//       12    2 Count      number of entries
//       14    2 KeyStart   offset of the lowest key byte, 2048 when no key
//       16 12*n entries    TNodeEntry, ascending key order
//  KeyStart ...  key bytes packed downward from 2048, no terminator
//
// Node entry (TNodeEntry), 12 bytes at 16 + 12 * (i - 1):
//   OFFSET SIZE FIELD
//        0    2 KeyLength  1..255
//        2    2 KeyOffset  offset of the key's first byte inside the node
//        4    4 ValueLow   index node: child (> 0 ".n01" node, -n ".l01" leaf n);
//                          leaf: low word of the ".ifp" offset of the first block
//        8    4 ValueHigh  index node: 0; leaf: high word of that offset
//
// Root word: the first 4 bytes of ".n01" (0, or a file too short, = empty).
//
// Posting-file control header (TIfpFileHeader), 20 bytes at 0 of ".ifp":
//   OFFSET SIZE FIELD
//        0    4 EndLow     logical end of the posting file, low word
//        4    4 EndHigh    high word
//        8    4 IndexNodes ".n01" nodes in use
//       12    4 LeafNodes  ".l01" nodes in use
//       16    4 Mark       -2; any other value: the file has no control header
//
// Posting-block header (TPostingBlockHeader), 20 bytes, then Capacity slots:
//   OFFSET SIZE FIELD
//        0    4 NextLow    next block of the chain, low word
//        4    4 NextHigh   high word; -1/-1 ends the chain; -1001 marks the
//                          descriptor block of a big list (NextLow unused)
//        8    4 Total      first block: postings of the whole chain (big list:
//                          of the term); other blocks: postings of this block
//       12    4 Used       postings (descriptors) stored in the first slots
//       16    4 Capacity   slots of the block
//
// Posting (TPosting), 16 bytes: Mfn, Tag, Occ, Pos (unsigned words; Mfn and Pos
// must be below 2^31).
//
// Big-list descriptor (TBigListDescriptor), 24 bytes:
//   OFFSET SIZE FIELD
//        0   16 First      first posting of the data block
//       16    4 BlockLow   offset of the data block, low word
//       20    4 BlockHigh  high word
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/foundation/byte_order.h"
#include "engine/foundation/key_order.h"
#include "engine/foundation/posting.h"

namespace tolma {

inline constexpr int32_t kNodeSize = 2048;
inline constexpr int32_t kNodeHeaderBytes = 16;
inline constexpr int32_t kNodeEntryBytes = 12;
// Entries that fit in a node beside the header (each entry also needs a key).
inline constexpr int32_t kMaxNodeEntries = (kNodeSize - kNodeHeaderBytes) / kNodeEntryBytes;
inline constexpr int32_t kMaxKeyLength = 255;
inline constexpr size_t kKeyBufferSize = 256;  // a key and its NUL

inline constexpr int32_t IFP_HEADER_MARK = -2;
inline constexpr int32_t IFP_BIG_LIST = -1001;
inline constexpr int32_t kIfpHeaderBytes = 20;
inline constexpr int32_t kBlockHeaderBytes = 20;
inline constexpr int32_t kPostingBytes = 16;
inline constexpr int32_t kDescriptorBytes = 24;

struct TNodeEntry {
    uint16_t KeyLength;
    uint16_t KeyOffset;
    int32_t ValueLow;
    int32_t ValueHigh;
};

// A dictionary node in host order. Header and entries are decoded fields; the
// key bytes live in Bytes (the node image) at their KeyOffset. EncodeNode writes
// header and entries back into Bytes, which is then the disk image.
struct TTermNode {
    int32_t Number;
    int32_t Previous;
    int32_t Next;
    uint16_t Count;
    uint16_t KeyStart;
    TNodeEntry Entries[kMaxNodeEntries];  // Entries[i - 1] is entry i
    uint8_t Bytes[kNodeSize];

    const TNodeEntry& Entry(int32_t i) const noexcept { return Entries[i - 1]; }
    TNodeEntry& Entry(int32_t i) noexcept { return Entries[i - 1]; }
    // Key of entry i (1-based; the node must have passed DecodeNode or been
    // built by the node operations).
    std::string_view Key(int32_t i) const noexcept {
        const TNodeEntry& e = Entries[i - 1];
        return {reinterpret_cast<const char*>(Bytes) + e.KeyOffset, e.KeyLength};
    }
    // Value of entry i as a 64-bit offset (leaf) or child number (index node).
    int64_t Value(int32_t i) const noexcept {
        return MakeInt64(Entries[i - 1].ValueHigh, Entries[i - 1].ValueLow);
    }
};

// Empties node: all bytes zero, the given number, no neighbours (-1), Count 0,
// KeyStart 2048.
void ClearNode(TTermNode& node, int32_t number) noexcept;

// Decodes node.Bytes (a 2048-byte disk image) into the header and entry fields
// and checks the node: Number >= 0, 16 + 12 * Count <= KeyStart <= 2048, every
// key 0..255 bytes long and lying within [KeyStart, 2048). False for a damaged
// node (its fields are then unspecified).
bool DecodeNode(TTermNode& node) noexcept;

// Writes header and entries 1..Count into node.Bytes (big-endian); key bytes
// and the free gap are left as they are.
void EncodeNode(TTermNode& node) noexcept;

// A 2048-byte node image read where it lies (a mapped page of the file, which
// a writer in another process may be changing meanwhile): the header decoded
// once, each entry decoded when it is asked for, and every field checked as
// DecodeNode checks it each time it is decoded, so that bytes changing under
// the reader can give a wrong answer (which the reader's snapshot check then
// throws away) but never a read outside the image.
class TNodeImage {
public:
    // Decodes and checks the header; false for a damaged node.
    bool Open(const uint8_t* image) noexcept;
    int32_t Number() const noexcept { return Number_; }
    int32_t Previous() const noexcept { return Previous_; }
    int32_t Next() const noexcept { return Next_; }
    int32_t Count() const noexcept { return Count_; }
    // Entry i (1..Count) and its key; false when the entry is damaged.
    bool Entry(int32_t i, TNodeEntry& entry, std::string_view& key) const noexcept;
    // True when every entry passes DecodeNode's checks.
    bool EntriesSound() const noexcept;

private:
    const uint8_t* Image_ = nullptr;
    int32_t Number_ = 0;
    int32_t Previous_ = 0;
    int32_t Next_ = 0;
    int32_t Count_ = 0;
    int32_t KeyStart_ = 0;
};

// Encodes only the 16-byte header into out / decodes it from in.
void EncodeNodeHeader(const TTermNode& node, uint8_t* out) noexcept;
void DecodeNodeHeader(const uint8_t* in, int32_t& number, int32_t& previous, int32_t& next,
                      uint16_t& count, uint16_t& keyStart) noexcept;

// Bytes of entry i's value words (ValueLow, ValueHigh) within a node image, for
// rewriting one leaf entry's offset in place.
inline constexpr int64_t NodeEntryValueOffset(int32_t i) noexcept {
    return kNodeHeaderBytes + int64_t{kNodeEntryBytes} * (i - 1) + 4;
}

struct TIfpFileHeader {
    int32_t EndLow;
    int32_t EndHigh;
    int32_t IndexNodes;
    int32_t LeafNodes;
    int32_t Mark;
};

void DecodeIfpHeader(const uint8_t* in, TIfpFileHeader& h) noexcept;
void EncodeIfpHeader(const TIfpFileHeader& h, uint8_t* out) noexcept;

struct TPostingBlockHeader {
    int32_t NextLow;
    int32_t NextHigh;
    int32_t Total;
    int32_t Used;
    int32_t Capacity;

    int64_t Next() const noexcept { return MakeInt64(NextHigh, NextLow); }
    bool IsBigList() const noexcept { return NextHigh == IFP_BIG_LIST; }
    // The chain ends here (the high word of Next is -1).
    bool EndsChain() const noexcept { return NextHigh == -1; }
};

// Decodes a block header; false when it fails its check (Used > Capacity, or
// Total, Used or Capacity negative). The fields are decoded either way.
bool DecodeBlockHeader(const uint8_t* in, TPostingBlockHeader& h) noexcept;
void EncodeBlockHeader(const TPostingBlockHeader& h, uint8_t* out) noexcept;

// Decodes a posting; false when Mfn or Pos, read as signed, is negative (the
// posting is decoded either way).
bool DecodePosting(const uint8_t* in, TPosting& p) noexcept;
void EncodePosting(const TPosting& p, uint8_t* out) noexcept;
// Decodes count postings stored one after the other at in; in may be the
// bytes of out itself (decoded in place). Validity is not checked.
void DecodePostings(const uint8_t* in, int32_t count, TPosting* out) noexcept;
inline bool PostingIsValid(const TPosting& p) noexcept {
    return static_cast<int32_t>(p.Mfn) >= 0 && static_cast<int32_t>(p.Position) >= 0;
}

struct TBigListDescriptor {
    TPosting First;
    int32_t BlockLow;
    int32_t BlockHigh;

    int64_t Block() const noexcept { return MakeInt64(BlockHigh, BlockLow); }
};

void DecodeDescriptor(const uint8_t* in, TBigListDescriptor& d) noexcept;
void EncodeDescriptor(const TBigListDescriptor& d, uint8_t* out) noexcept;

inline int32_t DecodeRootWord(const uint8_t* in) noexcept { return LoadBe32Signed(in); }
inline void EncodeRootWord(int32_t root, uint8_t* out) noexcept {
    StoreBe32(out, static_cast<uint32_t>(root));
}

}  // namespace tolma
