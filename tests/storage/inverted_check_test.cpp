// The checker names the leaf or posting block that a write cut in half left
// damaged: only the first half reached the disk, the rest is zero (space that
// was never written) or what the node or block held before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/byte_order.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"

namespace {

using namespace inv_test;
using namespace tolma;

constexpr size_t kNode = 2048;

class HalfWritten : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.File("db");
        CreateEmptyInvertedFile(base_);
        ASSERT_EQ(OpenInvertedFileForUpdate(*space_, base_.c_str()), 0);
        for (int i = 0; i < 300; ++i) ASSERT_EQ(InsertTermPosting(*space_, Term(i).c_str(), P(i + 1)), kOk);
        for (uint32_t m = 1; m <= 55; ++m) ASSERT_EQ(InsertTermPosting(*space_, "MANY", P(m * 4)), kOk);
        ASSERT_EQ(Check(), "");
    }

    static std::string Term(int i) {
        char text[16];
        std::snprintf(text, sizeof text, "TERM%03d", i);
        return text;
    }
    // The checker's report on the files as they are, from a reading context.
    std::string Check() {
        TSpace reader;
        EXPECT_EQ(Tolmainitterm(reader.get(), base_.c_str()), 0);
        return CheckInvertedFile(*reader).Text();
    }
    // Offset, capacity and used slots of the fullest block of MANY's chain
    // that has free slots, never written (a block appended by a split). Of a
    // block whose free slots still hold postings that moved on, a torn write
    // can leave well-ordered postings that no check tells from sound ones.
    struct TBlock {
        int64_t Offset = -1;
        int32_t Capacity = 0;
        int32_t Used = 0;
    };
    // The place of MANY's leaf entry in the leaf file (found by scanning the
    // leaves for the key), and the offset of its first block; 0 and -1 when
    // there is none.
    size_t LeafEntryOfMany(int64_t& offset) {
        const std::vector<uint8_t> l01 = ReadFileBytes(base_ + ".l01");
        offset = -1;
        for (size_t node = 0; node + kNode <= l01.size(); node += kNode) {
            const uint16_t count = Be16At(l01, node + 12);
            for (uint16_t i = 0; i < count && count < 170; ++i) {
                const size_t entry = node + 16 + 12 * i;
                const uint16_t length = Be16At(l01, entry);
                const uint16_t at = Be16At(l01, entry + 2);
                if (std::string(l01.begin() + node + at, l01.begin() + node + at + length) == "MANY") {
                    offset = static_cast<int64_t>(Be32At(l01, entry + 8)) * 4294967296LL +
                             static_cast<uint32_t>(Be32At(l01, entry + 4));
                    return entry;
                }
            }
        }
        return 0;
    }
    TBlock FullestBlockOfMany() {
        const std::vector<uint8_t> ifp = ReadFileBytes(base_ + ".ifp");
        int64_t offset = -1;
        LeafEntryOfMany(offset);
        TBlock best;
        for (int guard = 0; offset >= 0 && guard < 100; ++guard) {
            const size_t at = static_cast<size_t>(offset);
            const int32_t used = Be32At(ifp, at + 12);
            const int32_t capacity = Be32At(ifp, at + 16);
            const auto slots = ifp.begin() + static_cast<std::ptrdiff_t>(at) + 20;
            const bool zeroFree = std::all_of(slots + 16 * used, slots + 16 * capacity, [](uint8_t b) { return b == 0; });
            if (used < capacity && zeroFree && used > best.Used) best = {offset, capacity, used};
            if (Be32At(ifp, at + 4) == -1) break;
            offset = static_cast<uint32_t>(Be32At(ifp, at));
        }
        return best;
    }
    // Writes the first half of `after` over a region whose rest keeps `rest`.
    void WriteHalf(const std::string& path, size_t at, size_t length, const std::vector<uint8_t>& after,
                   const std::vector<uint8_t>& rest) {
        std::vector<uint8_t> bytes(rest.begin() + at, rest.begin() + at + length);
        std::copy(after.begin() + at, after.begin() + at + length / 2, bytes.begin());
        PatchFile(path, static_cast<int64_t>(at), bytes);
    }

    TTempDir dir_;
    TSpace space_;
    std::string base_;
};

TEST_F(HalfWritten, LeafIsNamed) {
    const std::string l01 = base_ + ".l01";
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "rest as before" : "rest zero");
        const std::vector<uint8_t> before = ReadFileBytes(l01);
        // A term that goes into leaf 2, right after its first term.
        const size_t leaf2 = kNode;
        const uint16_t length = Be16At(before, leaf2 + 16);
        const uint16_t at = Be16At(before, leaf2 + 18);
        const std::string first(before.begin() + leaf2 + at, before.begin() + leaf2 + at + length);
        ASSERT_EQ(InsertTermPosting(*space_, (first + (stale ? "B" : "A")).c_str(), P(999)), kOk);
        const std::vector<uint8_t> after = ReadFileBytes(l01);
        ASSERT_EQ(Be16At(after, leaf2 + 12), Be16At(before, leaf2 + 12) + 1) << "no split";
        std::vector<uint8_t> rest = stale ? before : after;
        if (!stale) std::fill(rest.begin() + leaf2 + kNode / 2, rest.begin() + leaf2 + kNode, 0);
        WriteHalf(l01, leaf2, kNode, after, rest);
        const std::string report = Check();
        EXPECT_NE(report.find("leaf 2: "), std::string::npos) << report;
        PatchFile(l01, static_cast<int64_t>(leaf2), std::vector<uint8_t>(after.begin() + leaf2, after.begin() + leaf2 + kNode));
        ASSERT_EQ(Check(), "");
    }
}

TEST_F(HalfWritten, PostingBlockIsNamed) {
    const std::string ifp = base_ + ".ifp";
    for (const bool stale : {false, true}) {
        SCOPED_TRACE(stale ? "rest as before" : "rest zero");
        const TBlock block = FullestBlockOfMany();
        ASSERT_GT(block.Offset, 0);
        ASSERT_LT(block.Used, block.Capacity) << "room for one more";
        const size_t at = static_cast<size_t>(block.Offset);
        const size_t length = 20 + 16 * static_cast<size_t>(block.Capacity);
        ASSERT_GT(20 + 16 * static_cast<size_t>(block.Used), length / 2 + 16) << "postings in the second half";
        const std::vector<uint8_t> before = ReadFileBytes(ifp);
        // A posting that goes into the block's first slots (MFNs are multiples of 4).
        const uint32_t mfn = static_cast<uint32_t>(Be32At(before, at + 20)) + 1;
        ASSERT_EQ(InsertTermPosting(*space_, "MANY", P(mfn)), kOk);
        const std::vector<uint8_t> after = ReadFileBytes(ifp);
        ASSERT_EQ(Be32At(after, at + 12), block.Used + 1) << "into this block";
        std::vector<uint8_t> rest = stale ? before : after;
        if (!stale) std::fill(rest.begin() + at + length / 2, rest.begin() + at + length, 0);
        WriteHalf(ifp, at, length, after, rest);
        const std::string report = Check();
        EXPECT_NE(report.find(" " + std::to_string(block.Offset)), std::string::npos) << report;
        PatchFile(ifp, static_cast<int64_t>(at), std::vector<uint8_t>(after.begin() + at, after.begin() + at + length));
        ASSERT_EQ(Check(), "");
    }
}

// Offsets read from the file that lie at the far end of the 64-bit range
// (a block's next-block field, a term's first block) are outside the logical
// file, and named so; nothing is added to them that could overflow.
TEST_F(HalfWritten, FarOffsetsAreOutsideTheFile) {
    int64_t first = -1;
    const size_t entry = LeafEntryOfMany(first);
    ASSERT_GT(entry, 0u);
    ASSERT_GT(first, 0);
    const std::string l01 = base_ + ".l01", ifp = base_ + ".ifp";
    const std::vector<uint8_t> leaves = ReadFileBytes(l01), postings = ReadFileBytes(ifp);
    // The offset as its two big-endian words, low then high.
    const auto words = [](int64_t value) {
        std::vector<uint8_t> bytes(8);
        StoreBe32(bytes.data(), static_cast<uint32_t>(value));
        StoreBe32(bytes.data() + 4, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
        return bytes;
    };
    struct Case {
        const char* what;
        const std::string* file;
        int64_t at;
        int64_t value;
        std::string named;
    } cases[] = {
        {"next block", &ifp, first, INT64_MAX, "Next 9223372036854775807 outside the logical file"},
        {"next block, last bytes", &ifp, first, INT64_MAX - 11, "Next 9223372036854775796 outside the logical file"},
        {"first block", &l01, static_cast<int64_t>(entry) + 4, INT64_MAX - 5,
         "first block at 9223372036854775802 outside the logical file"},
    };
    for (const Case& c : cases) {
        PatchFile(*c.file, c.at, words(c.value));
        const std::string report = Check();
        EXPECT_NE(report.find(c.named), std::string::npos) << c.what << ": " << report;
        PatchFile(l01, 0, leaves);
        PatchFile(ifp, 0, postings);
        ASSERT_EQ(Check(), "");
    }
}

}  // namespace
