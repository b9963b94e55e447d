// The inverted file's structure codecs: the checks of a node's header and
// entries, of a posting-block header and of a posting, and each structure's
// round trip through its disk bytes.
#include "engine/storage/inverted_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace tolma {
namespace {

// Packs each word big-endian, four bytes per word in the given order, so {1, 2} becomes 00 00 00
// 01 00 00 00 02.
std::vector<uint8_t> BeWords(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words) StoreBe32(&out[4 * i++], w);
    return out;
}

// A node image with count entries (those that fit in the node), entry i a
// key of one byte at keyStart + i - 1 (kept inside the node).
void FillNode(TTermNode& node, int32_t number, uint16_t count, uint16_t keyStart) {
    // The whole node starts as 0xEE filler, so any byte not written below holds a known nonzero
    // value.
    std::memset(node.Bytes, 0xEE, sizeof node.Bytes);
    // Header words: number, then 7 and 9 (read back as Previous and Next), then the count at byte
    // 12 and the key start at byte 14.
    StoreBe32(node.Bytes, static_cast<uint32_t>(number));
    StoreBe32(node.Bytes + 4, 7);
    StoreBe32(node.Bytes + 8, 9);
    StoreBe16(node.Bytes + 12, count);
    StoreBe16(node.Bytes + 14, keyStart);
    // Stops at the last entry that fits, so a count such as 255 stays in the header while only the
    // entries that fit are written.
    for (uint32_t i = 0; i < count && kNodeHeaderBytes + kNodeEntryBytes * (i + 1) <= kNodeSize; ++i) {
        uint8_t* e = node.Bytes + kNodeHeaderBytes + kNodeEntryBytes * i;
        StoreBe16(e, 1);
        // Clamped to the last byte so each one-byte key stays inside the node.
        StoreBe16(e + 2, static_cast<uint16_t>(std::min<uint32_t>(keyStart + i, kNodeSize - 1)));
        // Entry i+1 gets low word i*10 and high word i*100; for entry 3 that is 20 and 200, which
        // the round trip reads back as 200 << 32 | 20.
        StoreBe32(e + 4, i * 10);
        StoreBe32(e + 8, i * 100);
    }
}

TEST(InvertedCodec, NodeHeaderChecks) {
    struct Case {
        const char* Name;
        int32_t Number;
        uint16_t Count, KeyStart;
        bool Sound;
    };
    // The bounds fit a 16-byte header and 12-byte entries: 16 + 12*169 = 2044, so 169 entries may
    // end exactly at key start 2044 but not at 2043, and 170 would need 2056 > 2048.
    const Case cases[] = {
        {"empty node", 1, 0, 2048, true},
        {"entries end where the keys start", 1, 169, 2044, true},
        {"entries run into the keys", 1, 169, 2043, false},
        {"more entries than a node holds", 1, 170, 2048, false},
        {"count far past the node", 1, 255, 2048, false},
        {"key start past the node", 1, 1, 2049, false},
        {"keys overlap the entries", 1, 3, 40, false},
        {"negative number", -1, 1, 2000, false},
    };
    for (const Case& c : cases) {
        TTermNode node;
        FillNode(node, c.Number, c.Count, c.KeyStart);
        // The decoder and TNodeImage::Open must give the same verdict on every header.
        EXPECT_EQ(DecodeNode(node), c.Sound) << c.Name;
        TNodeImage image;
        EXPECT_EQ(image.Open(node.Bytes), c.Sound) << c.Name;
    }
}

TEST(InvertedCodec, NodeEntryChecks) {
    struct Case {
        const char* Name;
        uint16_t KeyStart, KeyLength, KeyOffset;
        bool Sound;
    };
    // Key limits: 1793 + 255 = 2048 ends exactly at the node's end, while 256 bytes fail even
    // though 1792 + 256 also ends at 2048; likewise 2000 + 48 fits and 2000 + 49 does not.
    const Case cases[] = {
        {"key at the key start", 2000, 5, 2000, true},
        {"key ending at the node's end", 2000, 48, 2000, true},
        {"longest key", 1793, 255, 1793, true},
        {"key too long", 1792, 256, 1792, false},
        {"key before the key start", 2000, 1, 1999, false},
        {"key running past the node", 2000, 49, 2000, false},
    };
    for (const Case& c : cases) {
        TTermNode node;
        FillNode(node, 1, 1, c.KeyStart);
        StoreBe16(node.Bytes + kNodeHeaderBytes, c.KeyLength);
        StoreBe16(node.Bytes + kNodeHeaderBytes + 2, c.KeyOffset);
        EXPECT_EQ(DecodeNode(node), c.Sound) << c.Name;
        TNodeImage image;
        // Count 1 with these key starts is always a sound header, so only the entry checks can
        // differ.
        ASSERT_TRUE(image.Open(node.Bytes)) << c.Name;
        EXPECT_EQ(image.EntriesSound(), c.Sound) << c.Name;
        TNodeEntry e{};
        std::string_view key;
        EXPECT_EQ(image.Entry(1, e, key), c.Sound) << c.Name;
    }
}

TEST(InvertedCodec, NodeRoundTrips) {
    TTermNode node;
    FillNode(node, 3, 3, 2000);
    // Captured before decoding so the re-encode can be compared byte for byte, filler included.
    const std::vector<uint8_t> image(node.Bytes, node.Bytes + kNodeSize);
    ASSERT_TRUE(DecodeNode(node));
    EXPECT_EQ(node.Number, 3);
    EXPECT_EQ(node.Previous, 7);
    EXPECT_EQ(node.Next, 9);
    EXPECT_EQ(node.Count, 3);
    // Entry 3's one-byte key lies at key start 2000 + 2.
    EXPECT_EQ(node.Entry(3).KeyOffset, 2002);
    EXPECT_EQ(node.Value(3), int64_t{200} << 32 | 20);
    EncodeNode(node);
    EXPECT_EQ(std::vector<uint8_t>(node.Bytes, node.Bytes + kNodeSize), image);
}

TEST(InvertedCodec, BlockHeaderAndPostingChecks) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        bool Sound;
    };
    // Five header words; the fourth is used and the fifth capacity, so used 5 over capacity 4
    // fails.
    const Case blocks[] = {
        {"full block", BeWords({1, 2, 3, 4, 4}), true},
        {"more used than capacity", BeWords({1, 2, 3, 5, 4}), false},
        {"negative total", BeWords({1, 2, 0xFFFFFFFF, 1, 4}), false},
        {"negative capacity", BeWords({1, 2, 3, 0xFFFFFFFE, 0xFFFFFFFF}), false},
        {"big-list descriptor block", BeWords({0, static_cast<uint32_t>(IFP_BIG_LIST), 9, 1, 2}), true},
    };
    for (const Case& c : blocks) {
        TPostingBlockHeader h{};
        EXPECT_EQ(DecodeBlockHeader(c.Bytes.data(), h), c.Sound) << c.Name;
        std::vector<uint8_t> again(kBlockHeaderBytes);
        EncodeBlockHeader(h, again.data());
        // Unsound headers still decode fully, so every case must re-encode to its exact input.
        EXPECT_EQ(again, c.Bytes) << c.Name;  // decoded whatever the check says
    }
    // Postings are mfn, tag, occurrence, position; mfn and position must stay below 2^31, the tag
    // is not range-checked.
    const Case postings[] = {
        {"posting", BeWords({5, 200, 1, 3}), true},
        {"mfn 2^31", BeWords({0x80000000u, 200, 1, 3}), false},
        {"position 2^31", BeWords({5, 200, 1, 0xFFFFFFFF}), false},
        {"tag 2^31 is not checked", BeWords({5, 0x80000000u, 1, 3}), true},
    };
    for (const Case& c : postings) {
        TPosting p{};
        EXPECT_EQ(DecodePosting(c.Bytes.data(), p), c.Sound) << c.Name;
        std::vector<uint8_t> again(kPostingBytes);
        EncodePosting(p, again.data());
        EXPECT_EQ(again, c.Bytes) << c.Name;
    }
}

TEST(InvertedCodec, DescriptorAndControlHeaderRoundTrip) {
    // The descriptor's first mfn 0x80000000 is kept as read; decoding has no check to fail.
    const std::vector<uint8_t> descriptor = BeWords({0x80000000u, 1, 1, 1, 9, 0xFFFFFFFF});
    TBigListDescriptor d{};
    DecodeDescriptor(descriptor.data(), d);
    EXPECT_EQ(d.First.Mfn, 0x80000000u);
    EXPECT_EQ(d.Block(), MakeInt64(-1, 9));
    std::vector<uint8_t> again(kDescriptorBytes);
    EncodeDescriptor(d, again.data());
    EXPECT_EQ(again, descriptor);

    // Fourth word read as LeafNodes, fifth as the header mark.
    const std::vector<uint8_t> header = BeWords({0x10, 0, 3, 4, static_cast<uint32_t>(IFP_HEADER_MARK)});
    TIfpFileHeader h{};
    DecodeIfpHeader(header.data(), h);
    EXPECT_EQ(h.Mark, IFP_HEADER_MARK);
    EXPECT_EQ(h.LeafNodes, 4);
    std::vector<uint8_t> encoded(kIfpHeaderBytes);
    EncodeIfpHeader(h, encoded.data());
    EXPECT_EQ(encoded, header);
}

}  // namespace
}  // namespace tolma
