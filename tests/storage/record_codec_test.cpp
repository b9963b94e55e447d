// The whole-version codec: encoding packs texts in directory order, decoding
// checks the leader and the directory as a reader needs.
#include "engine/storage/record_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/status.h"

namespace {

using namespace tolma;

// A directory entry as the master file holds it: tag, position, length, each
// a big-endian word.
void PutDirectoryEntry(const TDirectoryEntry& entry, uint8_t* bytes) {
    // Each word takes four bytes, so tag, position and length fill 12 bytes, one directory entry;
    // the callers below place it right after the leader.
    EncodeWord(entry.Tag, bytes);
    EncodeWord(entry.Position, bytes + 4);
    EncodeWord(entry.Length, bytes + 8);
}

TEST(RecordCodec, EncodesTextsInDirectoryOrderAndDecodesThemBack) {
    // Texts stored out of order, one entry reaching past the data (clamped)
    // and one with a negative position (empty).
    const std::string data = "worldhello!";
    // Read as tag, position, length over "worldhello!": tag 200 holds "hello", tag 100 "world",
    // tag 300 starts at 10 and is cut to the single byte "!", and tag 400 gets nothing.
    const TDirectoryEntry directory[] = {{200, 5, 5}, {100, 0, 5}, {300, 10, 50}, {400, -1, 3}};
    TRecordLeader leader{7, 0, 36, 0, 0, 0, 2, REC_CURRENT};
    // 32 bytes of leader, 4 × 12 of directory and 5 + 5 + 1 bytes of text make 91; the entry with
    // a negative position adds none.
    ASSERT_EQ(EncodedVersionLength(directory, 4, data), 32 + 48 + 5 + 5 + 1);
    std::vector<uint8_t> bytes(static_cast<size_t>(EncodedVersionLength(directory, 4, data)));
    TDirectoryEntry packed[4];
    EncodeRecordVersion(leader, directory, 4, data, bytes.data(), packed);
    // Encoding fills in the leader's length, its base (32 + 48 = 80) and its field count over the
    // zeros given for them.
    EXPECT_EQ(leader.RecordLength, 91);
    EXPECT_EQ(leader.Base, 80);
    EXPECT_EQ(leader.FieldCount, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()) + 80, 11), "helloworld!");
    const TDirectoryEntry expected[] = {{200, 0, 5}, {100, 5, 5}, {300, 10, 1}, {400, 11, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(packed[i].Tag, expected[i].Tag);
        EXPECT_EQ(packed[i].Position, expected[i].Position) << i;
        EXPECT_EQ(packed[i].Length, expected[i].Length) << i;
    }

    const TRecordLeader read = DecodeLeader(bytes.data());
    EXPECT_EQ(read.Mfn, 7);
    EXPECT_EQ(read.BackOffsetLow, 36);
    EXPECT_EQ(read.Version, 2);
    EXPECT_EQ(CheckVersionLeader(read, 7), kOk);
    int64_t length = 0;
    // From the four encoded entries alone the length still comes out as 91, the base 80 plus 11
    // bytes of text.
    ASSERT_EQ(VersionLengthFromDirectory(bytes.data() + kLeaderSize, 4, length), kOk);
    EXPECT_EQ(length, 91);
    ASSERT_EQ(DecodeDirectoryInPlace(bytes.data(), 91, 4), kOk);
    TDirectoryEntry host;
    // After the in-place decode the second entry reads straight into a host struct, so its
    // big-endian words were turned where they lay.
    std::memcpy(&host, bytes.data() + kLeaderSize + kDirectoryEntrySize, sizeof host);
    EXPECT_EQ(host.Tag, 100);
    EXPECT_EQ(host.Position, 5);
}

TEST(RecordCodec, DecodingRefusesDamagedVersions) {
    const struct {
        const char* fault;
        TRecordLeader leader;
        int32_t local;
    } leaders[] = {
        {"another MFN", {8, 44, 0, 0, 44, 1, 1, 0}, 7},
        {"negative field count", {7, 44, 0, 0, 20, -1, 1, 0}, 7},
        {"field count beyond 32 bits", {7, 44, 0, 0, 32, kMaxFieldCount + 1, 1, 0}, 7},
        {"base not 32 + 12 * count", {7, 44, 0, 0, 40, 1, 1, 0}, 7},
    };
    // Each leader breaks one rule against local MFN 7; the negative count comes with base 20,
    // which is 32 + 12 × -1, so only the count is at fault.
    for (const auto& c : leaders) EXPECT_EQ(CheckVersionLeader(c.leader, c.local), kRecordDamaged) << c.fault;

    // One directory entry; data of 4 bytes.
    const struct {
        const char* fault;
        TDirectoryEntry entry;
        int64_t length;
    } entries[] = {
        {"text past the data", {1, 2, 3}, 48},
        {"negative position", {1, -1, 1}, 48},
        {"negative length", {1, 0, -2}, 48},
        {"record shorter than its directory", {1, 0, 0}, 40},
    };
    // 48 bytes hold the 32-byte leader, one 12-byte entry and 4 bytes of text; 2 + 3 runs past
    // those 4 bytes, and a length of 40 ends before the entry does.
    for (const auto& c : entries) {
        uint8_t bytes[48] = {};
        PutDirectoryEntry(c.entry, bytes + kLeaderSize);
        EXPECT_EQ(DecodeDirectoryInPlace(bytes, c.length, 1), kRecordDamaged) << c.fault;
    }
    uint8_t directory[12];
    PutDirectoryEntry(TDirectoryEntry{1, 0, -5}, directory);
    int64_t length = 0;
    EXPECT_EQ(VersionLengthFromDirectory(directory, 1, length), kRecordDamaged);
}

}  // namespace
