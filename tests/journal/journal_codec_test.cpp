// The journal's byte layout: header, marker and frames round-trip, and a
// frame torn, changed, of another generation or out of sequence is refused.
#include "engine/journal/journal_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace tolma;

// Stores the CRC32C of bytes 0 .. at-1, big-endian, at offset `at`.
void StoreCrcAt(uint8_t* bytes, size_t at) {
    const uint32_t crc = Crc32c(bytes, at);
    for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
}

TEST(JournalCodec, Crc32cOfTheCheckString) {
    EXPECT_EQ(Crc32c("123456789", 9), 0xE3069283u);
    // Continuing a checksum equals one over the whole.
    EXPECT_EQ(Crc32c("6789", 4, Crc32c("12345", 5)), 0xE3069283u);
}

TEST(JournalCodec, HeaderAndMarkerRoundTripAndRefuseDamage) {
    uint8_t header[kJournalHeaderSize];
    EncodeJournalHeader(TJournalHeader{0x0123456789ABCDEFull}, header);
    TJournalHeader h;
    ASSERT_TRUE(DecodeJournalHeader(header, sizeof header, h));
    EXPECT_EQ(h.Salt, 0x0123456789ABCDEFull);
    header[17] ^= 1;
    EXPECT_FALSE(DecodeJournalHeader(header, sizeof header, h));

    TJournalMarker m;
    m.Salt = 7;
    m.AppliedSequence = 42;
    m.End = 5000;
    std::memset(m.BootId, 0xAB, sizeof m.BootId);
    uint8_t marker[kJournalMarkerSize];
    EncodeJournalMarker(m, marker);
    TJournalMarker back;
    ASSERT_TRUE(DecodeJournalMarker(marker, sizeof marker, back));
    EXPECT_EQ(back.Salt, 7u);
    EXPECT_EQ(back.AppliedSequence, 42u);
    EXPECT_EQ(back.End, 5000u);
    EXPECT_EQ(std::memcmp(back.BootId, m.BootId, sizeof m.BootId), 0);
    marker[30] ^= 4;
    EXPECT_FALSE(DecodeJournalMarker(marker, sizeof marker, back));
}

TEST(JournalCodec, FrameRoundTripsEntriesInOrder) {
    TJournalFrameBuilder builder;
    const std::string first = "block bytes", second = "entry";
    const size_t at = builder.AddEntry(kJournalData, 0, 4092, first.size(), first.data());
    builder.AddEntry(kJournalZeros, 1, 36, 1048540, nullptr);
    builder.AddEntry(kJournalData, 1, 12, second.size(), second.data());
    std::memcpy(builder.At(at), "BLOCK", 5);  // a later write inside the entry lands in place
    const std::string_view frame = builder.Finish(99, 3, {"db.ifp", "/abs/db.xrf"});
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame.data());

    TJournalFrameReader reader;
    ASSERT_TRUE(reader.Open(bytes, frame.size(), 99, 3));
    std::vector<std::string> files;
    ASSERT_TRUE(reader.Files(files));
    EXPECT_EQ(files, (std::vector<std::string>{"db.ifp", "/abs/db.xrf"}));
    TJournalEntry e;
    ASSERT_TRUE(reader.Next(e));
    EXPECT_EQ(e.Kind, kJournalData);
    EXPECT_EQ(e.File, 0);
    EXPECT_EQ(e.Offset, 4092u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.Data), e.Length), "BLOCK bytes");
    ASSERT_TRUE(reader.Next(e));
    EXPECT_EQ(e.Kind, kJournalZeros);
    EXPECT_EQ(e.Length, 1048540u);
    EXPECT_EQ(e.Data, nullptr);
    ASSERT_TRUE(reader.Next(e));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.Data), e.Length), "entry");
    EXPECT_FALSE(reader.Next(e));
}

// A builder handed on keeps its bytes for the next frame; the one it came
// from is empty (no table, no before-images) and builds a frame of its own.
TEST(JournalCodec, BuilderMovedOnKeepsItsBlockAndLeavesAnEmptyOne) {
    TJournalFrameBuilder first;
    const std::string bytes(100000, 'b');
    first.AddEntry(kJournalData, 0, 0, bytes.size(), bytes.data());
    first.AddFileTable({"db.mst"});
    first.BeginBeforeImages();
    std::memcpy(first.AddBeforeImage(0, 0, 3), "old", 3);
    first.Seal(7, 1);
    const size_t capacity = first.Capacity();
    TJournalFrameBuilder next = std::move(first);
    EXPECT_EQ(next.Capacity(), capacity);
    EXPECT_EQ(first.Capacity(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(first.Size(), 0u);
    EXPECT_TRUE(first.Empty());
    {
        // Sealed straight away: an empty table and no before-images of the
        // frame it built before.
        first.AddEntry(kJournalZeros, 0, 0, 5, nullptr);
        const std::string_view frame = first.Seal(7, 2);
        TJournalFrameReader reader;
        ASSERT_TRUE(reader.Open(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 7, 2));
        EXPECT_EQ(reader.Header().FileCount, 0);
        EXPECT_EQ(reader.Header().EntryCount, 1u);
        EXPECT_FALSE(reader.OpenBeforeImages());
        first.Clear();
    }
    next.Clear();
    EXPECT_TRUE(next.Empty());
    for (TJournalFrameBuilder* b : {&first, &next}) {
        b->AddEntry(kJournalData, 0, 8, 3, "new");
        b->AddFileTable({"db.xrf"});
        b->BeginBeforeImages();
        b->SetSizeBefore(0, 9);
        std::memcpy(b->AddBeforeImage(0, 8, 1), "o", 1);
        const std::string_view frame = b->Seal(7, 2);
        TJournalFrameReader reader;
        ASSERT_TRUE(reader.Open(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 7, 2));
        std::vector<std::string> files;
        ASSERT_TRUE(reader.Files(files));
        EXPECT_EQ(files, (std::vector<std::string>{"db.xrf"}));
        TJournalEntry e;
        ASSERT_TRUE(reader.Next(e));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.Data), e.Length), "new");
        EXPECT_FALSE(reader.Next(e));
        ASSERT_TRUE(reader.OpenBeforeImages());
        EXPECT_EQ(reader.SizeBefore(0), 9u);
        TJournalBeforeImage image;
        ASSERT_TRUE(reader.NextBeforeImage(image));
        EXPECT_EQ(image.Offset, 8u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.Data), image.Length), "o");
        EXPECT_FALSE(reader.NextBeforeImage(image));
    }
    EXPECT_EQ(next.Capacity(), capacity);  // no new block for a smaller frame
}

// The before-images follow the file table under the frame's flag bit 1: each
// file's size before the commit, then the overwritten runs; the entries and
// the table read as in a frame without them, and a changed image byte fails
// the checksum.
TEST(JournalCodec, BeforeImagesRoundTripAfterTheFileTable) {
    TJournalFrameBuilder builder;
    const std::string data = "new bytes";
    builder.AddEntry(kJournalData, 1, 100, data.size(), data.data());
    builder.AddFileTable({"db.mst", "/abs/db.xrf"});
    builder.BeginBeforeImages();
    builder.SetSizeBefore(0, 0);
    builder.SetSizeBefore(1, 104);
    std::memcpy(builder.AddBeforeImage(1, 100, 4), "OLD!", 4);
    std::memcpy(builder.AddBeforeImage(0, 7, 2), "xy", 2);
    const std::string_view frame = builder.Seal(11, 2, kJournalFrameDurable);
    std::vector<uint8_t> bytes(frame.begin(), frame.end());

    TJournalFrameReader reader;
    ASSERT_TRUE(reader.Open(bytes.data(), bytes.size(), 11, 2));
    EXPECT_EQ(reader.Header().Flags, kJournalFrameDurable | kJournalFrameBeforeImages);
    std::vector<std::string> files;
    ASSERT_TRUE(reader.Files(files));
    EXPECT_EQ(files, (std::vector<std::string>{"db.mst", "/abs/db.xrf"}));
    TJournalEntry e;
    ASSERT_TRUE(reader.Next(e));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.Data), e.Length), data);
    EXPECT_FALSE(reader.Next(e));
    ASSERT_TRUE(reader.OpenBeforeImages());
    EXPECT_EQ(reader.SizeBefore(0), 0u);
    EXPECT_EQ(reader.SizeBefore(1), 104u);
    TJournalBeforeImage image;
    ASSERT_TRUE(reader.NextBeforeImage(image));
    EXPECT_EQ(image.File, 1);
    EXPECT_EQ(image.Offset, 100u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.Data), image.Length), "OLD!");
    ASSERT_TRUE(reader.NextBeforeImage(image));
    EXPECT_EQ(image.File, 0);
    EXPECT_EQ(image.Offset, 7u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.Data), image.Length), "xy");
    EXPECT_FALSE(reader.NextBeforeImage(image));

    bytes[bytes.size() - 3] ^= 1;  // a byte of the last image
    EXPECT_FALSE(reader.Open(bytes.data(), bytes.size(), 11, 2));
}

// A frame without the bit (an older frame, or one whose images were dropped)
// has none, and its table must fill the frame to its end.
TEST(JournalCodec, AFrameWithoutTheBitHasNoBeforeImages) {
    TJournalFrameBuilder builder;
    builder.AddEntry(kJournalData, 0, 0, 3, "abc");
    builder.AddFileTable({"db.ifp"});
    builder.BeginBeforeImages();
    std::memcpy(builder.AddBeforeImage(0, 0, 3), "old", 3);
    builder.DropBeforeImages();
    const std::string_view frame = builder.Seal(3, 1);
    TJournalFrameReader reader;
    ASSERT_TRUE(reader.Open(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 3, 1));
    EXPECT_EQ(reader.Header().Flags & kJournalFrameBeforeImages, 0);
    std::vector<std::string> files;
    ASSERT_TRUE(reader.Files(files));
    EXPECT_EQ(files, (std::vector<std::string>{"db.ifp"}));
    EXPECT_FALSE(reader.OpenBeforeImages());
}

TEST(JournalCodec, TornChangedOrForeignFramesAreRefused) {
    TJournalFrameBuilder builder;
    const std::vector<uint8_t> data(9000, 0x5A);
    builder.AddEntry(kJournalData, 0, 0, data.size(), data.data());
    const std::string_view frame = builder.Finish(5, 1, {"db.l01"});
    std::vector<uint8_t> bytes(frame.begin(), frame.end());
    TJournalFrameReader reader;
    ASSERT_TRUE(reader.Open(bytes.data(), bytes.size(), 5, 1));
    const struct {
        const char* what;
        size_t size;
        uint64_t salt;
        uint64_t sequence;
        size_t flip;  // byte changed (SIZE_MAX: none)
    } cases[] = {
        {"cut at a page boundary", 4096, 5, 1, SIZE_MAX},
        {"another generation", bytes.size(), 6, 1, SIZE_MAX},
        {"out of sequence", bytes.size(), 5, 2, SIZE_MAX},
        {"one byte of data changed", bytes.size(), 5, 1, 5000},
        {"the file table changed", bytes.size(), 5, 1, bytes.size() - 1},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> copy = bytes;
        if (c.flip != SIZE_MAX) copy[c.flip] ^= 0x10;
        EXPECT_FALSE(reader.Open(copy.data(), c.size, c.salt, c.sequence)) << c.what;
    }
}

// The identity of a generation, the master file's first bytes and a frame's
// flags come back as written.
TEST(JournalCodec, IdentityFirstBytesAndFlagsRoundTrip) {
    uint8_t header[kJournalHeaderSize];
    EncodeJournalHeader(
        TJournalHeader{5, 0x1122334455667788ull, 1048576, 1765800000987654321ull, 0xABCDEF01ull, kJournalFolderSynced},
        header);
    TJournalHeader h;
    ASSERT_TRUE(DecodeJournalHeader(header, sizeof header, h));
    EXPECT_EQ(h.Salt, 5u);
    EXPECT_EQ(h.MasterInode, 0x1122334455667788ull);
    EXPECT_EQ(h.MasterSize, 1048576u);
    EXPECT_EQ(h.MasterBirth, 1765800000987654321ull);
    EXPECT_EQ(h.JournalInode, 0xABCDEF01ull);
    EXPECT_EQ(h.Flags, kJournalFolderSynced);
    // Flags, identity, birth time and the journal's inode are under the checksum.
    for (const size_t at : {size_t{13}, size_t{30}, size_t{44}, size_t{55}}) {
        uint8_t changed[kJournalHeaderSize];
        std::memcpy(changed, header, sizeof header);
        changed[at] ^= 1;
        EXPECT_FALSE(DecodeJournalHeader(changed, sizeof changed, h)) << at;
    }

    TJournalMarker m;
    m.Salt = 5;
    m.MasterChange = 1765800000123456789ull;
    uint8_t marker[kJournalMarkerSize];
    EncodeJournalMarker(m, marker);
    TJournalMarker back;
    ASSERT_TRUE(DecodeJournalMarker(marker, sizeof marker, back));
    EXPECT_EQ(back.MasterChange, m.MasterChange);

    uint8_t first[kJournalFirstBytes];
    for (size_t i = 0; i < sizeof first; ++i) first[i] = static_cast<uint8_t>(i * 7);
    uint8_t block[kJournalFirstBytesSize];
    EncodeJournalFirstBytes(first, block);
    uint8_t read[kJournalFirstBytes] = {};
    ASSERT_TRUE(DecodeJournalFirstBytes(block, sizeof block, read));
    EXPECT_EQ(std::memcmp(read, first, sizeof first), 0);
    block[10] ^= 2;
    EXPECT_FALSE(DecodeJournalFirstBytes(block, sizeof block, read));

    TJournalFrameBuilder builder;
    builder.AddEntry(kJournalData, 0, 0, 1, "x");
    const std::string_view frame = builder.Finish(5, 1, {"db.mst"}, kJournalFrameDurable);
    TJournalFrameReader reader;
    ASSERT_TRUE(reader.Open(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), 5, 1));
    EXPECT_EQ(reader.Header().Flags, kJournalFrameDurable);
}

// A header and a marker of the first layout (no identity, no change time)
// are still read.
TEST(JournalCodec, HeaderAndMarkerOfTheFirstLayoutAreRead) {
    uint8_t header[kJournalHeaderSize] = {'T', 'O', 'L', 'M', 'A', 'J', 'N', 'L', 0, 0, 0, 1, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0x12, 0x34};
    StoreCrcAt(header, 24);
    TJournalHeader h;
    ASSERT_TRUE(DecodeJournalHeader(header, sizeof header, h));
    EXPECT_EQ(h.Salt, 0x1234u);
    EXPECT_EQ(h.MasterInode, 0u);

    uint8_t marker[kJournalMarkerSize] = {'T', 'J', 'M', 'K'};
    marker[15] = 0x09;                 // salt 9
    marker[23] = 0x02;                 // applied sequence 2
    marker[30] = 0x08;                 // end 2048
    std::memset(marker + 32, 0xCD, kJournalBootIdSize);
    StoreCrcAt(marker, 48);
    TJournalMarker m;
    ASSERT_TRUE(DecodeJournalMarker(marker, sizeof marker, m));
    EXPECT_EQ(m.Salt, 9u);
    EXPECT_EQ(m.AppliedSequence, 2u);
    EXPECT_EQ(m.End, 2048u);
    EXPECT_EQ(m.MasterChange, 0u);
    EXPECT_EQ(m.BootId[0], 0xCD);
}

// A header of the second layout (identity without a birth time, checksum at
// offset 40) is still read, with no flags.
TEST(JournalCodec, HeaderOfTheSecondLayoutIsRead) {
    uint8_t header[kJournalHeaderSize] = {'T', 'O', 'L', 'M', 'A', 'J', 'N', 'L', 0, 0, 0, 2};
    header[23] = 0x77;       // salt 0x77
    header[31] = 0x2A;       // inode 42
    header[37] = 0x10;       // size 1 MiB
    StoreCrcAt(header, 40);
    TJournalHeader h;
    ASSERT_TRUE(DecodeJournalHeader(header, sizeof header, h));
    EXPECT_EQ(h.Salt, 0x77u);
    EXPECT_EQ(h.MasterInode, 42u);
    EXPECT_EQ(h.MasterSize, 1048576u);
    EXPECT_EQ(h.MasterBirth, 0u);
    EXPECT_EQ(h.Flags, 0u);
    header[8 + 3] = 4;  // a version this code does not know
    EXPECT_FALSE(DecodeJournalHeader(header, sizeof header, h));
}

// The note of a cancelled frame round-trips; zeros or a changed byte are no note.
TEST(JournalCodec, CancelNoteRoundTripsAndZerosAreNone) {
    uint8_t note[kJournalCancelSize];
    EncodeJournalCancel(TJournalCancel{0xFEDCBA9876543210ull, 17, 0xA5A5F00Du}, note);
    TJournalCancel back;
    ASSERT_TRUE(DecodeJournalCancel(note, sizeof note, back));
    EXPECT_EQ(back.Salt, 0xFEDCBA9876543210ull);
    EXPECT_EQ(back.Sequence, 17u);
    EXPECT_EQ(back.FrameChecksum, 0xA5A5F00Du);
    note[20] ^= 8;
    EXPECT_FALSE(DecodeJournalCancel(note, sizeof note, back));
    const uint8_t zeros[kJournalCancelSize] = {};
    EXPECT_FALSE(DecodeJournalCancel(zeros, sizeof zeros, back));
}

}  // namespace
