// Byte codecs of the inverted-file structures (layout tables in the header).
#include "engine/storage/inverted_codec.h"

#include <cstring>

namespace tolma {

// An empty node has no entries, and its key area starts at the node's end. Previous and Next are
// both set to -1.
void ClearNode(TTermNode& node, int32_t number) noexcept {
    std::memset(node.Bytes, 0, sizeof node.Bytes);
    node.Number = number;
    node.Previous = -1;
    node.Next = -1;
    node.Count = 0;
    node.KeyStart = static_cast<uint16_t>(kNodeSize);
}

// Number, Previous and Next are signed big-endian 32-bit words at offsets 0, 4 and 8. Count and
// KeyStart are 16-bit at 12 and 14.
void DecodeNodeHeader(const uint8_t* in, int32_t& number, int32_t& previous, int32_t& next,
                      uint16_t& count, uint16_t& keyStart) noexcept {
    number = LoadBe32Signed(in);
    previous = LoadBe32Signed(in + 4);
    next = LoadBe32Signed(in + 8);
    count = LoadBe16(in + 12);
    keyStart = LoadBe16(in + 14);
}

void EncodeNodeHeader(const TTermNode& node, uint8_t* out) noexcept {
    StoreBe32(out, static_cast<uint32_t>(node.Number));
    StoreBe32(out + 4, static_cast<uint32_t>(node.Previous));
    StoreBe32(out + 8, static_cast<uint32_t>(node.Next));
    StoreBe16(out + 12, node.Count);
    StoreBe16(out + 14, node.KeyStart);
}

// The header tests come first, so the entry loop runs only when the table ends at or before
// KeyStart. It stops at the first bad key bounds, leaving Entries partly filled. A zero key length
// is not refused here.
bool DecodeNode(TTermNode& node) noexcept {
    DecodeNodeHeader(node.Bytes, node.Number, node.Previous, node.Next, node.Count, node.KeyStart);
    if (node.Number < 0) return false;
    if (node.Count > kMaxNodeEntries) return false;
    if (node.KeyStart > kNodeSize) return false;
    if (kNodeHeaderBytes + kNodeEntryBytes * int32_t{node.Count} > int32_t{node.KeyStart}) return false;
    const uint8_t* p = node.Bytes + kNodeHeaderBytes;
    for (int32_t i = 0; i < node.Count; ++i, p += kNodeEntryBytes) {
        TNodeEntry& e = node.Entries[i];
        e.KeyLength = LoadBe16(p);
        e.KeyOffset = LoadBe16(p + 2);
        e.ValueLow = LoadBe32Signed(p + 4);
        e.ValueHigh = LoadBe32Signed(p + 8);
        if (e.KeyLength > kMaxKeyLength) return false;
        if (e.KeyOffset < node.KeyStart) return false;
        if (int32_t{e.KeyOffset} + int32_t{e.KeyLength} > kNodeSize) return false;
    }
    return true;
}

// Only the header and entry table are written; key bytes are expected in Bytes already. The loop
// is capped at kMaxNodeEntries, while the header keeps Count as given.
void EncodeNode(TTermNode& node) noexcept {
    EncodeNodeHeader(node, node.Bytes);
    uint8_t* p = node.Bytes + kNodeHeaderBytes;
    const int32_t count = node.Count <= kMaxNodeEntries ? node.Count : kMaxNodeEntries;
    for (int32_t i = 0; i < count; ++i, p += kNodeEntryBytes) {
        const TNodeEntry& e = node.Entries[i];
        StoreBe16(p, e.KeyLength);
        StoreBe16(p + 2, e.KeyOffset);
        StoreBe32(p + 4, static_cast<uint32_t>(e.ValueLow));
        StoreBe32(p + 8, static_cast<uint32_t>(e.ValueHigh));
    }
}

// Fields are read straight from a borrowed image without copying it, so the image must outlive
// this object. It applies the same header tests as DecodeNode.
bool TNodeImage::Open(const uint8_t* image) noexcept {
    Image_ = image;
    uint16_t count = 0, keyStart = 0;
    DecodeNodeHeader(image, Number_, Previous_, Next_, count, keyStart);
    Count_ = count;
    KeyStart_ = keyStart;
    return Number_ >= 0 && Count_ <= kMaxNodeEntries && KeyStart_ <= kNodeSize &&
           kNodeHeaderBytes + kNodeEntryBytes * Count_ <= KeyStart_;
}

// i is 1-based. A bad index or bad key bounds gives false and leaves key unset.
bool TNodeImage::Entry(int32_t i, TNodeEntry& e, std::string_view& key) const noexcept {
    if (i < 1 || i > Count_) return false;
    const uint8_t* p = Image_ + kNodeHeaderBytes + kNodeEntryBytes * (i - 1);
    e.KeyLength = LoadBe16(p);
    e.KeyOffset = LoadBe16(p + 2);
    e.ValueLow = LoadBe32Signed(p + 4);
    e.ValueHigh = LoadBe32Signed(p + 8);
    // The checks use the values just loaded, whatever the bytes hold by now.
    if (e.KeyLength > kMaxKeyLength || e.KeyOffset < KeyStart_ || int32_t{e.KeyOffset} + e.KeyLength > kNodeSize)
        return false;
    // The key is a view into the image, not a copy.
    key = std::string_view(reinterpret_cast<const char*>(Image_) + e.KeyOffset, e.KeyLength);
    return true;
}

// Unlike Entry, every entry is tested and the results are combined rather than stopping at the
// first fault.
bool TNodeImage::EntriesSound() const noexcept {
    const uint8_t* p = Image_ + kNodeHeaderBytes;
    bool sound = true;
    for (int32_t i = 0; i < Count_; ++i, p += kNodeEntryBytes) {
        const int32_t length = LoadBe16(p);
        const int32_t offset = LoadBe16(p + 2);
        sound &= length <= kMaxKeyLength && offset >= KeyStart_ && offset + length <= kNodeSize;
    }
    return sound;
}

// Five signed big-endian words: logical end low and high, index node count, leaf count and mark,
// 20 bytes in all.
void DecodeIfpHeader(const uint8_t* in, TIfpFileHeader& h) noexcept {
    h.EndLow = LoadBe32Signed(in);
    h.EndHigh = LoadBe32Signed(in + 4);
    h.IndexNodes = LoadBe32Signed(in + 8);
    h.LeafNodes = LoadBe32Signed(in + 12);
    h.Mark = LoadBe32Signed(in + 16);
}

void EncodeIfpHeader(const TIfpFileHeader& h, uint8_t* out) noexcept {
    StoreBe32(out, static_cast<uint32_t>(h.EndLow));
    StoreBe32(out + 4, static_cast<uint32_t>(h.EndHigh));
    StoreBe32(out + 8, static_cast<uint32_t>(h.IndexNodes));
    StoreBe32(out + 12, static_cast<uint32_t>(h.LeafNodes));
    StoreBe32(out + 16, static_cast<uint32_t>(h.Mark));
}

// The fields are filled even when the result is false. The checker re-tests them itself.
bool DecodeBlockHeader(const uint8_t* in, TPostingBlockHeader& h) noexcept {
    h.NextLow = LoadBe32Signed(in);
    h.NextHigh = LoadBe32Signed(in + 4);
    h.Total = LoadBe32Signed(in + 8);
    h.Used = LoadBe32Signed(in + 12);
    h.Capacity = LoadBe32Signed(in + 16);
    return h.Used <= h.Capacity && h.Total >= 0 && h.Used >= 0 && h.Capacity >= 0;
}

void EncodeBlockHeader(const TPostingBlockHeader& h, uint8_t* out) noexcept {
    StoreBe32(out, static_cast<uint32_t>(h.NextLow));
    StoreBe32(out + 4, static_cast<uint32_t>(h.NextHigh));
    StoreBe32(out + 8, static_cast<uint32_t>(h.Total));
    StoreBe32(out + 12, static_cast<uint32_t>(h.Used));
    StoreBe32(out + 16, static_cast<uint32_t>(h.Capacity));
}

namespace {

// Four unsigned big-endian words, Mfn, Tag, Occurrence and Position, 16 bytes per posting.
inline TPosting LoadPosting(const uint8_t* in) noexcept {
    return TPosting{LoadBe32(in), LoadBe32(in + 4), LoadBe32(in + 8), LoadBe32(in + 12)};
}

}  // namespace

bool DecodePosting(const uint8_t* in, TPosting& p) noexcept {
    p = LoadPosting(in);
    return PostingIsValid(p);
}

void DecodePostings(const uint8_t* in, int32_t count, TPosting* out) noexcept {
    for (int32_t i = 0; i < count; ++i, in += kPostingBytes) {
        out[i] = LoadPosting(in);  // loaded whole before the store: in may be out
    }
}

void EncodePosting(const TPosting& p, uint8_t* out) noexcept {
    StoreBe32(out, p.Mfn);
    StoreBe32(out + 4, p.Tag);
    StoreBe32(out + 8, p.Occurrence);
    StoreBe32(out + 12, p.Position);
}

// The first posting is followed by the block offset as low and high words at 16 and 20. The
// validity result of First is ignored.
void DecodeDescriptor(const uint8_t* in, TBigListDescriptor& d) noexcept {
    DecodePosting(in, d.First);
    d.BlockLow = LoadBe32Signed(in + 16);
    d.BlockHigh = LoadBe32Signed(in + 20);
}

void EncodeDescriptor(const TBigListDescriptor& d, uint8_t* out) noexcept {
    EncodePosting(d.First, out);
    StoreBe32(out + 16, static_cast<uint32_t>(d.BlockLow));
    StoreBe32(out + 20, static_cast<uint32_t>(d.BlockHigh));
}

}  // namespace tolma
