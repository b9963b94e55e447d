// A dictionary node read where it lies: TNodeImage decodes what DecodeNode
// decodes, and refuses each kind of damage DecodeNode refuses, entry by entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/byte_order.h"
#include "engine/storage/inverted_codec.h"
#include "engine/storage/inverted_nodes.h"

namespace tolma {
namespace {

// The disk image of a leaf holding keys (ascending) with values 100, 101, ...
std::vector<uint8_t> LeafImage(const std::vector<std::string>& keys) {
    // ClearNode numbers the node 7, and Previous and Next get 6 and 8, so the header checks in the
    // first test can tell the three fields apart.
    TTermNode node;
    ClearNode(node, 7);
    // Callers pass the keys ascending; key i gets the value 100 + i.
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_TRUE(InsertNodeEntry(node, keys[i], static_cast<int64_t>(100 + i), static_cast<int32_t>(i + 1)));
    node.Previous = 6;
    node.Next = 8;
    // EncodeNode fills Bytes, and the whole kNodeSize-byte image is copied out as the node would
    // lie on disk.
    EncodeNode(node);
    return std::vector<uint8_t>(node.Bytes, node.Bytes + kNodeSize);
}

TEST(NodeImage, DecodesWhatDecodeNodeDecodes) {
    // The 255-byte key is the longest accepted; a length of 256 is refused below. The last key
    // carries bytes above 0x7F.
    const std::vector<uint8_t> image = LeafImage({"ALPHA", "BETA", std::string(255, 'Z'), "\xD0\x96UK"});
    TTermNode decoded;
    std::memcpy(decoded.Bytes, image.data(), kNodeSize);
    ASSERT_TRUE(DecodeNode(decoded));
    TNodeImage node;
    ASSERT_TRUE(node.Open(image.data()));
    EXPECT_EQ(node.Number(), 7);
    EXPECT_EQ(node.Previous(), 6);
    EXPECT_EQ(node.Next(), 8);
    // The counts must agree before entries are compared index by index.
    ASSERT_EQ(node.Count(), decoded.Count);
    EXPECT_TRUE(node.EntriesSound());
    for (int32_t i = 1; i <= node.Count(); ++i) {
        TNodeEntry e{};
        std::string_view key;
        ASSERT_TRUE(node.Entry(i, e, key)) << i;
        EXPECT_EQ(key, decoded.Key(i)) << i;
        EXPECT_EQ(MakeInt64(e.ValueHigh, e.ValueLow), decoded.Value(i)) << i;
    }
    // Entries are numbered from 1, so both index 0 and Count + 1 must be refused.
    TNodeEntry e{};
    std::string_view key;
    EXPECT_FALSE(node.Entry(0, e, key));
    EXPECT_FALSE(node.Entry(node.Count() + 1, e, key));
}

TEST(NodeImage, RefusesWhatDecodeNodeRefuses) {
    struct Case {
        const char* Name;
        size_t At;                   // byte patched
        std::vector<uint8_t> Bytes;  // its new bytes
        bool HeaderSound;            // Open answers true
        int32_t DamagedEntry;        // the entry Entry refuses (0: none)
    };
    // The offsets read as a 16-byte header followed by 12-byte entries, each with a big-endian key
    // length and then a key offset. For example, {0x01, 0x00} at 16 + 12 sets entry 2's length to
    // 256.
    const Case cases[] = {
        {"negative number", 0, {0x80, 0, 0, 0}, false, 0},
        {"entries beyond the key start", 12, {0x00, 0xAA}, false, 0},
        {"key start beyond the node", 14, {0x08, 0x01}, false, 0},
        {"key longer than 255 bytes", 16 + 12, {0x01, 0x00}, true, 2},
        {"key running past the node", 16 + 12 * 2 + 2, {0x07, 0xFF}, true, 3},
        {"key below the key start", 16 + 2, {0x00, 0x40}, true, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = LeafImage({"ALPHA", "BETA", "GAMMA"});
        // Each case patches a fresh image, so only one kind of damage is present at a time.
        std::copy(c.Bytes.begin(), c.Bytes.end(), image.begin() + static_cast<ptrdiff_t>(c.At));
        TTermNode decoded;
        std::memcpy(decoded.Bytes, image.data(), kNodeSize);
        EXPECT_FALSE(DecodeNode(decoded)) << c.Name;
        TNodeImage node;
        ASSERT_EQ(node.Open(image.data()), c.HeaderSound) << c.Name;
        // When Open refuses the header, Count cannot be relied on, so no entries are walked.
        if (!c.HeaderSound) continue;
        EXPECT_FALSE(node.EntriesSound()) << c.Name;
        for (int32_t i = 1; i <= node.Count(); ++i) {
            TNodeEntry e{};
            std::string_view key;
            // Only the patched entry is refused; its neighbours still decode.
            EXPECT_EQ(node.Entry(i, e, key), i != c.DamagedEntry) << c.Name << " entry " << i;
        }
    }
}

}  // namespace
}  // namespace tolma
