// Byte order of disk structures: word layout, checks, node bounds.
#include "engine/foundation/byte_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tolma {
namespace {

std::vector<uint8_t> BeWords(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out(words.size() * 4);
    size_t i = 0;
    for (uint32_t w : words) StoreBe32(&out[4 * i++], w);
    return out;
}

uint32_t HostWordAt(const std::vector<uint8_t>& b, size_t offset) {
    uint32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}
uint16_t HostHalfAt(const std::vector<uint8_t>& b, size_t offset) {
    uint16_t v;
    std::memcpy(&v, b.data() + offset, 2);
    return v;
}

std::vector<uint8_t> NodeHeader(int32_t number, uint16_t count, uint16_t keyStart) {
    std::vector<uint8_t> b(16);
    StoreBe32(&b[0], static_cast<uint32_t>(number));
    StoreBe32(&b[4], 7);
    StoreBe32(&b[8], 9);
    StoreBe16(&b[12], count);
    StoreBe16(&b[14], keyStart);
    return b;
}

TEST(WordHelpers, BigAndLittleEndian) {
    uint8_t b[4];
    StoreBe32(b, 0x01020304);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ(LoadBe32(b), 0x01020304u);
    EXPECT_EQ(LoadLe32(b), 0x04030201u);
    StoreBe16(b, 0xABCD);
    EXPECT_EQ(LoadBe16(b), 0xABCD);
    StoreLe16(b, 0xABCD);
    EXPECT_EQ(b[0], 0xCD);
    EXPECT_EQ(LoadLe16(b), 0xABCD);
    StoreLe32(b, 0xFFFFFFFE);
    EXPECT_EQ(LoadLe32(b), 0xFFFFFFFEu);
    StoreBe32(b, 0xFFFFFFFF);
    EXPECT_EQ(LoadBe32Signed(b), -1);
}

TEST(ConvertFromDisk, ChecksOfEachKind) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
        int32_t Kind;
        bool Expected;
    };
    const std::vector<Case> cases = {
        {"header count 255, key start 2048", NodeHeader(1, 255, 2048), kDiskNodeHeader, true},
        {"header count 256", NodeHeader(1, 256, 2048), kDiskNodeHeader, false},
        {"header key start 2049", NodeHeader(1, 1, 2049), kDiskNodeHeader, false},
        {"header negative number", NodeHeader(-1, 1, 2000), kDiskNodeHeader, false},
        {"block header ok", BeWords({1, 2, 3, 4, 4}), kDiskPostingBlockHeader, true},
        {"block header w3 > w4", BeWords({1, 2, 3, 5, 4}), kDiskPostingBlockHeader, false},
        {"block header w2 < 0", BeWords({1, 2, 0xFFFFFFFF, 1, 4}), kDiskPostingBlockHeader, false},
        {"block header w4 < 0", BeWords({1, 2, 3, 0xFFFFFFFE, 0xFFFFFFFF}), kDiskPostingBlockHeader, false},
        {"posting ok", BeWords({5, 200, 1, 3}), kDiskPosting, true},
        {"posting mfn 2^31", BeWords({0x80000000u, 200, 1, 3}), kDiskPosting, false},
        {"posting position < 0", BeWords({5, 200, 1, 0xFFFFFFFF}), kDiskPosting, false},
        {"posting tag 2^31 is not checked", BeWords({5, 0x80000000u, 1, 3}), kDiskPosting, true},
        {"big list with bad posting", BeWords({0x80000000u, 1, 1, 1, 9, 9}), kDiskBigListDescriptor, true},
        {"control record", BeWords({0, 1, 2, 3, 4, 5, 6, 7, 0xFFFFFFFF}), kDiskControlRecord, true},
    };
    for (auto c : cases) EXPECT_EQ(ConvertFromDisk(c.Bytes.data(), c.Kind), c.Expected) << c.Name;
}

TEST(ConvertFromDisk, ConvertsEvenWhenTheCheckFails) {
    auto bytes = BeWords({1, 2, 3, 5, 4});
    EXPECT_FALSE(ConvertFromDisk(bytes.data(), kDiskPostingBlockHeader));
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(HostWordAt(bytes, 4 * i), std::vector<uint32_t>({1, 2, 3, 5, 4})[i]);
}

TEST(ConvertFromDisk, KindsThatConvertNothing) {
    for (int32_t kind : {0, 12, 13, 14, 15, 16, -1, 1000}) {
        auto bytes = BeWords({0x01020304, 0x05060708});
        const auto before = bytes;
        EXPECT_TRUE(ConvertFromDisk(bytes.data(), kind)) << kind;
        EXPECT_EQ(bytes, before) << kind;
        ConvertToDisk(bytes.data(), kind);
        EXPECT_EQ(bytes, before) << kind;
    }
}

TEST(ConvertToDisk, RoundTripsEveryWordKind) {
    for (int32_t kind : {1, 2, 3, 4, 5, 8, 9, 10}) {
        const size_t size = DiskStructSize(kind);
        std::vector<uint8_t> host(size);
        for (size_t i = 0; i < size; ++i) host[i] = static_cast<uint8_t>(i * 7 + 1);
        host[3] = 0;  // keep word 0 non-negative for the checks of kinds 8 and 9
        std::vector<uint8_t> disk = host;
        ConvertToDisk(disk.data(), kind);
        // The first word is now big-endian.
        EXPECT_EQ(LoadBe32(disk.data()), HostWordAt(host, 0)) << kind;
        ConvertFromDisk(disk.data(), kind);
        EXPECT_EQ(disk, host) << kind;
    }
}

TEST(ConvertFromDisk, NodeEntryHalfWords) {
    std::vector<uint8_t> entry(12);
    StoreBe16(&entry[0], 5);
    StoreBe16(&entry[2], 2040);
    StoreBe32(&entry[4], 77);
    StoreBe32(&entry[8], 0xFFFFFFFF);
    EXPECT_TRUE(ConvertFromDisk(entry.data(), kDiskNodeEntry));
    EXPECT_EQ(HostHalfAt(entry, 0), 5);
    EXPECT_EQ(HostHalfAt(entry, 2), 2040);
    EXPECT_EQ(HostWordAt(entry, 4), 77u);
    EXPECT_EQ(HostWordAt(entry, 8), 0xFFFFFFFFu);
}

std::vector<uint8_t> WholeNode(uint16_t count, uint16_t keyStart) {
    std::vector<uint8_t> node(kTermNodeSize, 0xEE);
    const auto header = NodeHeader(3, count, keyStart);
    std::copy(header.begin(), header.end(), node.begin());
    for (uint32_t i = 0; i < count && 16 + 12 * (i + 1) <= kTermNodeSize; ++i) {
        uint8_t* e = &node[16 + 12 * i];
        StoreBe16(e, static_cast<uint16_t>(i + 1));
        StoreBe16(e + 2, static_cast<uint16_t>(2000 - i));
        StoreBe32(e + 4, i * 10);
        StoreBe32(e + 8, i * 100);
    }
    return node;
}

TEST(ConvertFromDisk, WholeNodeConvertsItsEntries) {
    auto node = WholeNode(3, 2000);
    const auto original = node;
    ASSERT_TRUE(ConvertFromDisk(node.data(), kDiskTermNode));
    EXPECT_EQ(HostHalfAt(node, 12), 3);
    EXPECT_EQ(HostHalfAt(node, 14), 2000);
    EXPECT_EQ(HostHalfAt(node, 16 + 12 * 2), 3);
    EXPECT_EQ(HostWordAt(node, 16 + 12 * 2 + 8), 200u);
    // Bytes after the entries are untouched.
    EXPECT_TRUE(std::equal(node.begin() + 16 + 36, node.end(), original.begin() + 16 + 36));
    ConvertToDisk(node.data(), kDiskTermNode);
    EXPECT_EQ(node, original);
}

TEST(ConvertFromDisk, WholeNodeRejectsEntriesPastItsKeys) {
    struct Case {
        uint16_t Count, KeyStart;
        bool Expected;
    };
    const std::vector<Case> cases = {
        {0, 2048, true},      // empty node
        {169, 2044, true},    // 16 + 12 * 169 = 2044: entries end where keys start
        {169, 2043, false},
        {170, 2048, false},   // 16 + 12 * 170 = 2056 runs past the node
        {255, 2048, false},   // passes the header check, but cannot fit
        {256, 2048, false},
        {3, 40, false},       // keys would overlap the entries
    };
    for (const auto& c : cases) {
        auto node = WholeNode(c.Count, c.KeyStart);
        const auto tail = std::vector<uint8_t>(node.begin() + 16, node.end());
        EXPECT_EQ(ConvertFromDisk(node.data(), kDiskTermNode), c.Expected) << c.Count << "/" << c.KeyStart;
        if (!c.Expected) {
            // A damaged node keeps its entries unconverted.
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), node.begin() + 16)) << c.Count;
        }
    }
}

TEST(ConvertToDisk, WholeNodeNeverWritesPastItsEnd) {
    // A node in memory claiming 255 entries: only entries inside 2048 bytes swap.
    std::vector<uint8_t> buffer(kTermNodeSize + 64);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i % 251);
    const auto original = buffer;
    uint16_t count = 255, keyStart = 2048;
    std::memcpy(&buffer[12], &count, 2);
    std::memcpy(&buffer[14], &keyStart, 2);
    ConvertToDisk(buffer.data(), kDiskTermNode);
    EXPECT_EQ(LoadBe16(&buffer[12]), 255);
    for (size_t i = kTermNodeSize; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], original[i]) << i;
    EXPECT_NE(buffer[16], original[16]);  // the entries inside the node were swapped
}

}  // namespace
}  // namespace tolma
