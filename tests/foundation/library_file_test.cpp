// Library files (.TLX): the little-endian codec, opening (new, foreign,
// damaged), item lookup and item reading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/library_file.h"
#include "engine/foundation/text_list.h"

namespace fs = std::filesystem;
using namespace tolma;

namespace {

struct LibItem {
    std::string Name;
    std::string Text;
    uint16_t Flags = 0;
};

// A library file image: header, `capacity` slots, then the items in order.
std::string BuildLibrary(const std::vector<LibItem>& items, int32_t capacity = 100, int32_t count = -1) {
    // The image starts zero-filled at header size plus `capacity` slots, so unused slots and any
    // header bytes not set below stay zero, and items are appended after the last slot.
    std::string bytes(static_cast<size_t>(kLibHeaderSize + capacity * kLibDirEntrySize), '\0');
    TLibHeader header;
    std::memcpy(header.Signature, kLibSignature, 16);
    header.Capacity = capacity;
    // The default of -1 stores the real number of items; a non-negative count lets a test store a
    // Count that disagrees with the items, such as 50 for three items.
    header.Count = count >= 0 ? count : static_cast<int32_t>(items.size());
    EncodeLibHeader(header, reinterpret_cast<uint8_t*>(bytes.data()));
    for (size_t k = 0; k < items.size(); ++k) {
        TLibDirEntry entry;
        // Each slot points at the item header about to be appended, so its offset is the image
        // size at that moment; the first item sits right after the last slot.
        entry.DataOffset = static_cast<int32_t>(bytes.size());
        entry.Name = items[k].Name;
        // Items past `capacity` still have their bytes appended but get no slot, so no name leads
        // to them.
        if (static_cast<int32_t>(k) < capacity) {
            EncodeLibDirEntry(entry, reinterpret_cast<uint8_t*>(bytes.data()) + kLibHeaderSize +
                                         k * kLibDirEntrySize);
        }
        uint8_t head[kLibItemHeaderSize];
        // The item Id is its 1-based slot number (k + 1); the damaged-item test rewrites it so
        // that it no longer matches its slot.
        EncodeLibItemHeader(TLibItemHeader{static_cast<int32_t>(k + 1),
                                           static_cast<int32_t>(items[k].Text.size()), items[k].Flags},
                            head);
        bytes.append(reinterpret_cast<const char*>(head), kLibItemHeaderSize);
        bytes.append(items[k].Text);
    }
    return bytes;
}

class LibraryFileTest : public ::testing::Test {
protected:
    // Each test gets its own directory under the build tree, named after the test and wiped first,
    // so files left by an earlier run or by another test never change what Open finds.
    void SetUp() override {
        dir_ = fs::path(TOLMA_TEST_BINARY_DIR) / ("tlx_" + std::string(::testing::UnitTest::GetInstance()
                                                                           ->current_test_info()
                                                                           ->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The stream is a temporary, so it is flushed and closed before the path is returned and
    // opened by the code under test.
    std::string Write(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    fs::path dir_;
};

TEST(LibraryCodec, HeaderIsLittleEndianAtFixedOffsets) {
    TLibHeader h;
    std::memcpy(h.Signature, kLibSignature, 16);
    h.Capacity = 0x01020304;
    h.Count = 7;
    uint8_t bytes[kLibHeaderSize] = {};
    EncodeLibHeader(h, bytes);
    EXPECT_EQ(0, std::memcmp(bytes, "TOLMA_LIBRARY_01", 16));
    // Capacity 0x01020304 lands in bytes 20..23 low byte first (0x04 at 20, 0x01 at 23), and Count
    // starts at byte 24.
    EXPECT_EQ(bytes[20], 0x04);
    EXPECT_EQ(bytes[23], 0x01);
    EXPECT_EQ(bytes[24], 7);
    const TLibHeader back = DecodeLibHeader(bytes);
    EXPECT_EQ(back.Capacity, 0x01020304);
    EXPECT_EQ(back.Count, 7);
}

TEST(LibraryCodec, DirectoryEntryNameFillsOrPadsItsField) {
    uint8_t bytes[kLibDirEntrySize];
    EncodeLibDirEntry(TLibDirEntry{-5, "BRIEF"}, bytes);
    EXPECT_EQ(bytes[0], 0xFB);  // -5, low byte first
    EXPECT_EQ(bytes[3], 0xFF);
    // The name field starts at byte 14: BRIEF fills bytes 14..18, and byte 19 is its NUL padding.
    EXPECT_EQ(bytes[14], 'B');
    EXPECT_EQ(bytes[19], 0);
    TLibDirEntry e = DecodeLibDirEntry(bytes);
    EXPECT_EQ(e.DataOffset, -5);
    EXPECT_EQ(e.Name, "BRIEF");

    const std::string full(24, 'N');  // a 24-character name has no NUL
    // A name longer than the 24-byte field is cut to 24 characters on encode, so EXTRA is lost and
    // decoding gives back exactly the 24 N characters.
    EncodeLibDirEntry(TLibDirEntry{1, full + "EXTRA"}, bytes);
    EXPECT_EQ(DecodeLibDirEntry(bytes).Name, full);
}

TEST(LibraryCodec, ItemHeaderRoundTrip) {
    uint8_t bytes[kLibItemHeaderSize];
    EncodeLibItemHeader(TLibItemHeader{3, 1000, 0x8001}, bytes);
    EXPECT_EQ(bytes[4], 0xE8);  // 1000 = 0x3E8
    EXPECT_EQ(bytes[5], 0x03);
    // After Id at bytes 0..3 and Length at 4..7, Flags takes the two bytes 8..9, low first; 0x8001
    // checks that the top bit survives the round trip.
    EXPECT_EQ(bytes[8], 0x01);
    EXPECT_EQ(bytes[9], 0x80);
    const TLibItemHeader h = DecodeLibItemHeader(bytes);
    EXPECT_EQ(h.Id, 3);
    EXPECT_EQ(h.Length, 1000);
    EXPECT_EQ(h.Flags, 0x8001);
}

TEST(SplitTextLinesTest, LineEndsAndFinalLine) {
    std::vector<std::string> lines;
    // CRLF, LF and a lone CR each end one line, and a final line end adds no empty line, so five
    // lines come back, the empty one from the pair of LFs.
    SplitTextLines("A\r\nB\n\nC\rD\r\n", lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"A", "B", "", "C", "D"}));
    lines.clear();
    // Empty text gives no lines at all, not one empty line.
    SplitTextLines("", lines);
    EXPECT_TRUE(lines.empty());
    SplitTextLines("\n\r", lines);  // LF then CR: one line, then an empty one
    EXPECT_EQ(lines, (std::vector<std::string>{"", ""}));
}

TEST_F(LibraryFileTest, OpeningAMissingFileCreatesAnEmptyLibrary) {
    const std::string path = (dir_ / "NEW_PFT.TLX").string();
    TLib lib;
    // A missing file is created: Open returns 0 with capacity 100 and no items.
    EXPECT_EQ(lib.Open(path), 0);
    EXPECT_TRUE(lib.IsOpen());
    EXPECT_EQ(lib.NameCount(), 0u);
    EXPECT_EQ(lib.Header().Capacity, 100);
    EXPECT_EQ(lib.Header().Count, 0);
    lib.Close();
    EXPECT_FALSE(lib.IsOpen());
    // 3836 bytes are the header plus 100 empty slots; every byte from offset 36 on is zero, so a
    // new library has only its signature and header fields set.
    ASSERT_EQ(fs::file_size(path), 3836u);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.substr(0, 16), "TOLMA_LIBRARY_01");
    EXPECT_EQ(bytes.substr(36), std::string(3800, '\0'));
}

TEST_F(LibraryFileTest, ForeignFileIsNotALibrary) {
    // A wrong signature and a file shorter than the 16-byte signature both give kLibNotALibrary
    // and leave the library closed.
    const std::string path = Write("x.tlx", std::string("NOT_A_LIBRARY_00") + std::string(40, '\0'));
    TLib lib;
    EXPECT_EQ(lib.Open(path), kLibNotALibrary);
    EXPECT_FALSE(lib.IsOpen());
    const std::string shortFile = Write("y.tlx", "TOLMA_LIB");
    EXPECT_EQ(lib.Open(shortFile), kLibNotALibrary);
    EXPECT_EQ(fs::file_size(shortFile), 9u);  // left untouched
}

TEST_F(LibraryFileTest, ReadsTitleLinesAndFlag) {
    const std::string path = Write(
        "CAT_PFT.TLX", BuildLibrary({{"BRIEF", "TITLE\r\nline 1\r\nline 2", 1},
                                     {"FULL", "Full title\r\nv200", 0},
                                     {"EMPTYLINES", "\r\n", 0}}));
    TLib lib;
    ASSERT_EQ(lib.Open(path), 0);
    EXPECT_EQ(lib.NameCount(), 3u);
    std::vector<std::string> lines;
    std::string title = "old";
    // On success ReadItem returns the item's flags (1 here, as BRIEF was built with Flags 1), puts
    // the first text line in the title and the remaining lines in `lines`.
    EXPECT_EQ(lib.ReadItem(lines, title, "brief"), 1);  // lower case finds the upper-case name
    EXPECT_EQ(title, "TITLE");
    EXPECT_EQ(lines, (std::vector<std::string>{"line 1", "line 2"}));
    EXPECT_EQ(lib.ReadItem(lines, title, "FULL"), 0);
    EXPECT_EQ(title, "Full title");
    EXPECT_EQ(lines, (std::vector<std::string>{"v200"}));
    // Text of a single CRLF gives an empty title and no body lines, because the line end after the
    // title adds no empty line.
    EXPECT_EQ(lib.ReadItem(lines, title, "EMPTYLINES"), 0);
    EXPECT_EQ(title, "");
    EXPECT_TRUE(lines.empty());

    TPList list;
    // ReadItemList fills a TPList with the same body lines and returns the same flag, and its
    // lookup ignores case too.
    EXPECT_EQ(lib.ReadItemList(list, title, "Brief"), 1);
    EXPECT_EQ(title, "TITLE");
    ASSERT_EQ(list.Count, 2);
    EXPECT_STREQ(list.Get(1), "line 2");
}

TEST_F(LibraryFileTest, MissingNameLeavesTitleAndEmptiesLines) {
    const std::string path = Write("a.tlx", BuildLibrary({{"ONE", "T\r\nx"}}));
    TLib lib;
    ASSERT_EQ(lib.Open(path), 0);
    // `lines` is filled beforehand to show that a failed lookup clears it, while the title keeps
    // its old value.
    std::vector<std::string> lines{"stale"};
    std::string title = "kept";
    EXPECT_EQ(lib.ReadItem(lines, title, "TWO"), kLibItemNotFound);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(title, "kept");
    // Find answers kLibItemNotFound for an unknown name and a positive value for a known one,
    // again regardless of case.
    EXPECT_EQ(lib.Find("TWO"), kLibItemNotFound);
    EXPECT_GT(lib.Find("one"), 0);
}

TEST_F(LibraryFileTest, LongNamesAreLookedUpByTheirFirst24Characters) {
    const std::string name24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    const std::string path = Write("a.tlx", BuildLibrary({{name24, "T\r\nbody"}}));
    TLib lib;
    ASSERT_EQ(lib.Open(path), 0);
    std::vector<std::string> lines;
    std::string title;
    // Only the first 24 characters of the asked name count and case is ignored, so this
    // 31-character lower-case name finds the 24-character upper-case entry.
    EXPECT_EQ(lib.ReadItem(lines, title, "abcdefghijklmnopqrstuvwxyz_more"), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"body"}));
}

TEST_F(LibraryFileTest, DamagedItemsAnswerMinus100) {
    std::string bytes = BuildLibrary({{"GOOD", "T\r\nok"}, {"WRONGID", "T\r\nx"}, {"EMPTY", "T"}});
    // Item 2 claims to belong to slot 9; item 3 has length 0.
    const auto slotOffset = [&](int k) {
        // Decodes 1-based slot k from the directory and returns the byte offset of its item
        // header.
        TLibDirEntry e = DecodeLibDirEntry(reinterpret_cast<const uint8_t*>(bytes.data()) + kLibHeaderSize +
                                           (k - 1) * kLibDirEntrySize);
        return static_cast<size_t>(e.DataOffset);
    };
    // Overwrites the low byte of item 2's Id with 9, so it no longer matches its slot number 2.
    bytes[slotOffset(2)] = 9;
    // Zeroes the 4-byte Length at offset 4 of item 3's header.
    std::memset(&bytes[slotOffset(3) + 4], 0, 4);
    const std::string path = Write("d.tlx", bytes);
    TLib lib;
    ASSERT_EQ(lib.Open(path), 0);
    std::vector<std::string> lines;
    std::string title;
    EXPECT_EQ(lib.ReadItem(lines, title, "WRONGID"), kLibItemDamaged);
    // A damaged item also leaves `lines` empty, and damaged neighbours do not stop GOOD from being
    // read.
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(lib.ReadItem(lines, title, "EMPTY"), kLibItemDamaged);
    EXPECT_EQ(lib.ReadItem(lines, title, "GOOD"), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"ok"}));
}

TEST_F(LibraryFileTest, HostileHeaderAndOffsetsNeverReadOutOfBounds) {
    // Count above Capacity, a huge Capacity, a data offset past the end and a
    // length far beyond the file: nothing crashes, nothing huge is allocated.
    std::string bytes = BuildLibrary({{"A", "T\r\na"}, {"B", "T\r\nb"}, {"C", "T\r\nccc"}}, 3, 50);
    const std::string path = Write("h.tlx", bytes);
    TLib lib;
    ASSERT_EQ(lib.Open(path), 0);
    // Capacity 3 with Count 50: only three slots exist, and NameCount reports the three names
    // found, not the stored Count.
    EXPECT_EQ(lib.NameCount(), 3u);

    // Capacity 2^31-1 and Count 3: no directory larger than the file is read.
    std::string huge = bytes;
    // Count's low byte becomes 3 (its upper bytes are already zero from 50), and bytes 20..23 make
    // Capacity 0x7FFFFFFF, low byte first.
    huge[24] = 3;
    huge[20] = '\xFF';
    huge[21] = '\xFF';
    huge[22] = '\xFF';
    huge[23] = '\x7F';
    ASSERT_EQ(lib.Open(Write("huge.tlx", huge)), 0);
    EXPECT_EQ(lib.NameCount(), 3u);

    // Slot 1 points past the end; slot 3's length is 2^31-1.
    std::string hostile = bytes;
    uint8_t* slot1 = reinterpret_cast<uint8_t*>(hostile.data()) + kLibHeaderSize;
    const TLibDirEntry third =
        DecodeLibDirEntry(reinterpret_cast<const uint8_t*>(hostile.data()) + kLibHeaderSize + 2 * kLibDirEntrySize);
    // Slot 1 keeps the name A but now points at offset 0x7FFFFFF0, far past the end of the file.
    EncodeLibDirEntry(TLibDirEntry{0x7FFFFFF0, "A"}, slot1);
    // Item C's Length, at offset 4 of its header, becomes 0x7FFFFFFF; C is the last item, so only
    // its three body bytes follow.
    std::memcpy(&hostile[static_cast<size_t>(third.DataOffset) + 4], "\xFF\xFF\xFF\x7F", 4);
    ASSERT_EQ(lib.Open(Write("hostile.tlx", hostile)), 0);
    std::vector<std::string> lines;
    std::string title;
    // An offset outside the file makes the item damaged rather than being read.
    EXPECT_EQ(lib.ReadItem(lines, title, "A"), kLibItemDamaged);
    EXPECT_EQ(lib.ReadItem(lines, title, "C"), 0);  // cut at the end of the file
    EXPECT_EQ(lines, (std::vector<std::string>{"ccc"}));

    // A directory cut short by the end of the file loads the slots present.
    ASSERT_EQ(lib.Open(Write("cut.tlx", bytes.substr(0, kLibHeaderSize + kLibDirEntrySize + 10))), 0);
    // The file holds the header, one whole slot and 10 bytes of the next slot, so only the whole
    // slot is loaded.
    EXPECT_EQ(lib.NameCount(), 1u);
}

TEST_F(LibraryFileTest, ExistingUnopenableFileIsLeftAlone) {
    const fs::path folder = dir_ / "folder.tlx";
    // A directory takes the file's name, so Open meets an existing path that it can neither read
    // as a library nor create.
    fs::create_directories(folder);
    TLib lib;
    const int32_t rc = lib.Open(folder.string());
    // Either failure code passes; what counts is that Open neither removed nor replaced the
    // directory.
    EXPECT_TRUE(rc == kLibCannotCreate || rc == kLibNotALibrary) << rc;
    EXPECT_TRUE(fs::is_directory(folder));
}

// The seed of the library-file fuzz target (tests/fuzz/corpus/library_file/):
// a small library built here, of three slots and two items, one flagged and
// one of a name of 24 characters, that opens and reads. Without it the
// fuzzer must first find the 16-byte signature. The checked-in file is the
// one built here; TOLMA_WRITE_FUZZ_SEEDS=1 writes it anew.
TEST_F(LibraryFileTest, FuzzSeedIsASmallLibraryBuiltHere) {
    // Capacity 3 leaves one slot free, and the second name is exactly 24 characters, so it fills
    // its field with no NUL.
    const std::string seed = BuildLibrary(
        {{"BRIEF", "Brief\r\n(v700^a,', ')\r\nv200^a", 1}, {"ABCDEFGHIJKLMNOPQRSTUVWX", "Full\r\nv200", 0}}, 3);
    const fs::path path = fs::path(TOLMA_SOURCE_DIR) / "tests/fuzz/corpus/library_file/two_items";
    // Only TOLMA_WRITE_FUZZ_SEEDS set to exactly 1 rewrites the stored seed; otherwise the stored
    // file must equal the image built here byte for byte.
    if (const char* write = std::getenv("TOLMA_WRITE_FUZZ_SEEDS"); write != nullptr && std::string(write) == "1") {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << seed;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, seed) << path << " is not the library built here (TOLMA_WRITE_FUZZ_SEEDS=1 writes it)";

    TLib lib;
    // The stored copy, not the freshly built image, is opened, so the checked-in file itself is
    // shown to open and read.
    ASSERT_EQ(lib.Open(Write("seed.tlx", stored)), 0);
    ASSERT_EQ(lib.NameCount(), 2u);
    std::vector<std::string> lines;
    std::string title;
    EXPECT_EQ(lib.ReadItem(lines, title, "BRIEF"), 1);
    EXPECT_EQ(title, "Brief");
    EXPECT_EQ(lines, (std::vector<std::string>{"(v700^a,', ')", "v200^a"}));
    EXPECT_EQ(lib.ReadItem(lines, title, "abcdefghijklmnopqrstuvwx"), 0);
    EXPECT_EQ(lines, (std::vector<std::string>{"v200"}));
    // Header, three slots and two short items stay under 300 bytes.
    EXPECT_LT(stored.size(), 300u);
}

}  // namespace
