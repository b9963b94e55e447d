// Posting deletion, and damaged inverted files answering -401 instead of
// looping, crashing or allocating without bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/byte_order.h"
#include "engine/journal/file_access.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"
#include "tests/write_faults.h"

namespace {

using namespace inv_test;
using namespace tolma;

class DeleteTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.File("db");
        TInvertedFixture fx;
        fx.AddSimple("ONE", {P(1)});
        fx.AddSimple("FIVE", {P(1), P(2), P(3), P(4), P(5)});
        fx.Add(TFixtureTerm{"CHAIN", {TFixtureBlock{2, {P(1), P(2)}}, TFixtureBlock{3, {P(5), P(6), P(7)}}}});
        fx.AddSimple("TWICE", {P(3), P(3), P(4)});
        TFixtureTerm big{"BIG", {}, true, 2};
        big.Blocks = {TFixtureBlock{2, {P(1), P(2)}}, TFixtureBlock{2, {P(8), P(9)}}};
        fx.Add(big);
        layout_ = fx.Write(base_);
        ASSERT_EQ(OpenInvertedFileForUpdate(*space_, base_.c_str()), 0);
    }
    std::vector<TPosting> Postings(const std::string& term, int32_t* total = nullptr) {
        char key[256] = {};
        std::memcpy(key, term.c_str(), term.size());
        EXPECT_EQ(Tolmafind(space_.get(), key), 0) << term;
        if (total != nullptr) *total = Tolmanposts(space_.get());
        return ReadCursorPostings(space_.get());
    }
    void ExpectSound() {
        const TInvertedCheckReport r = CheckInvertedFile(*space_);
        EXPECT_TRUE(r.Ok()) << r.Text();
    }
    std::vector<uint8_t> Ifp() const { return ReadFileBytes(base_ + ".ifp"); }

    TTempDir dir_;
    TSpace space_;
    std::string base_;
    TFixtureLayout layout_;
};

TEST_F(DeleteTest, OnlyPostingLeavesTheTermWithoutPostings) {
    ASSERT_EQ(DeletePosting(*space_, "ONE", P(1)), kOk);
    int32_t total = -1;
    EXPECT_TRUE(Postings("ONE", &total).empty());
    EXPECT_EQ(total, 0);
    const auto ifp = Ifp();
    const size_t f = static_cast<size_t>(layout_.FirstBlock[0]);
    EXPECT_EQ(Be32At(ifp, f + 8), 0);
    EXPECT_EQ(Be32At(ifp, f + 12), 0);
    ExpectSound();
}

TEST_F(DeleteTest, MiddleAndLastPostingsOfABlock) {
    const size_t f = static_cast<size_t>(layout_.FirstBlock[1]);
    ASSERT_EQ(DeletePosting(*space_, "FIVE", P(2)), kOk);
    auto ifp = Ifp();
    EXPECT_EQ(Be32At(ifp, f + 12), 4);
    EXPECT_EQ(PostingAt(ifp, f + 20 + 16), P(3));
    EXPECT_EQ(PostingAt(ifp, f + 20 + 48), P(5));
    // The slot it frees is zeroed: a later insertion cut after its header
    // shows a zero posting there (which the repair drops), never a stale copy.
    EXPECT_EQ(PostingAt(ifp, f + 20 + 64), P(0, 0, 0, 0));
    ASSERT_EQ(DeletePosting(*space_, "FIVE", P(5)), kOk);
    ifp = Ifp();
    EXPECT_EQ(Be32At(ifp, f + 12), 3);
    EXPECT_EQ(Postings("FIVE"), (std::vector<TPosting>{P(1), P(3), P(4)}));
    ExpectSound();
}

TEST_F(DeleteTest, SecondBlockOfAChain) {
    ASSERT_EQ(DeletePosting(*space_, "CHAIN", P(6)), kOk);
    const auto ifp = Ifp();
    const size_t first = static_cast<size_t>(layout_.Blocks[2][0]), second = static_cast<size_t>(layout_.Blocks[2][1]);
    EXPECT_EQ(Be32At(ifp, first + 8), 4);
    EXPECT_EQ(Be32At(ifp, second + 8), 2);
    EXPECT_EQ(Be32At(ifp, second + 12), 2);
    EXPECT_EQ(Postings("CHAIN"), (std::vector<TPosting>{P(1), P(2), P(5), P(7)}));
    ExpectSound();
}

TEST_F(DeleteTest, OneCopyOfATwiceStoredPosting) {
    ASSERT_EQ(DeletePosting(*space_, "TWICE", P(3)), kOk);
    EXPECT_EQ(Postings("TWICE"), (std::vector<TPosting>{P(3), P(4)}));
    ExpectSound();
}

TEST_F(DeleteTest, BigListKeepsItsDescriptors) {
    ASSERT_EQ(DeletePosting(*space_, "BIG", P(8)), kOk);
    const auto ifp = Ifp();
    const size_t d = static_cast<size_t>(layout_.FirstBlock[4]);
    const size_t data = static_cast<size_t>(layout_.Blocks[4][1]);
    EXPECT_EQ(Be32At(ifp, d + 8), 3);
    EXPECT_EQ(Be32At(ifp, d + 12), 2);
    EXPECT_EQ(PostingAt(ifp, d + 20 + 24), P(8));  // the descriptor still names 8
    EXPECT_EQ(Be32At(ifp, data + 8), 1);
    EXPECT_EQ(Postings("BIG"), (std::vector<TPosting>{P(1), P(2), P(9)}));
    ExpectSound();
}

TEST_F(DeleteTest, AbsentTermsAndPostingsChangeNothing) {
    const auto before = Ifp();
    EXPECT_EQ(DeletePosting(*space_, "ONE ", P(1)), kTermNotFound);  // not trimmed
    EXPECT_EQ(DeletePosting(*space_, "NONE", P(1)), kTermNotFound);
    EXPECT_EQ(DeletePosting(*space_, "FIVE", P(9)), kTermNotFound);
    EXPECT_EQ(DeletePosting(*space_, "FIVE", P(2, 2)), kTermNotFound);
    EXPECT_EQ(DeletePosting(*space_, "", P(1)), kFail);
    EXPECT_EQ(DeletePosting(*space_, std::string(256, 'A').c_str(), P(1)), kFail);
    EXPECT_EQ(Ifp(), before);
    ASSERT_EQ(DeletePosting(*space_, "ONE", P(1)), kOk);
    EXPECT_EQ(DeletePosting(*space_, "ONE", P(1)), kTermNotFound);
}

// A lookup after a change reads the postings as the change left them: a block
// too large to be read whole by the lookup's bisection, whose postings a walk
// of the stream loaded before the change, is loaded again (a writer that
// counts copies, deletes one and counts again).
TEST(PostingsAfterAChange, ALookupNeverStepsOverPostingsLoadedBeforeIt) {
    TTempDir dir;
    const std::string base = dir.File("db");
    std::vector<TPosting> wide;
    for (uint32_t mfn = 1; mfn <= 600; ++mfn) wide.push_back(P(mfn));
    TInvertedFixture fx;
    fx.AddSimple("WIDE", wide);
    fx.Write(base);
    TSpace space;
    ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
    struct TCase {
        const char* Name;
        Status (*Change)(TDbSpace& space);
        TPosting Sought, Next;
    };
    const TCase cases[] = {
        {"a deletion before the posting sought",
         [](TDbSpace& s) { return DeletePosting(s, "WIDE", P(200)); }, P(299), P(300)},
        {"a deletion right after it", [](TDbSpace& s) { return DeletePosting(s, "WIDE", P(400)); }, P(399), P(401)},
        {"an insertion before it", [](TDbSpace& s) { return InsertTermPosting(s, "WIDE", P(100, 2)); }, P(499), P(500)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The whole stream walked: the block's postings are loaded.
        ASSERT_EQ(FindPosting(*space, "WIDE", P(1)), 0);
        while (NextPosting(*space) == kOk) {
        }
        ASSERT_EQ(c.Change(*space), kOk);
        ASSERT_EQ(FindPosting(*space, "WIDE", c.Sought), 0);
        EXPECT_EQ(space->TermContexts[0]->Current, c.Sought);
        ASSERT_EQ(NextPosting(*space), kOk);
        EXPECT_EQ(space->TermContexts[0]->Current, c.Next);
    }
}

// ---- Damaged files ------------------------------------------------------------

class DamageTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.File("db");
        CreateEmptyInvertedFile(base_);
        ASSERT_EQ(OpenInvertedFileForUpdate(*space_, base_.c_str()), 0);
        for (int i = 0; i < 400; ++i) {
            ASSERT_EQ(InsertTermPosting(*space_, ("TERM" + std::to_string(1000 + i)).c_str(), P(1)), kOk);
        }
        ASSERT_EQ(InsertTermPosting(*space_, "TERM1000", P(2)), kOk);
        ASSERT_EQ(InsertTermPosting(*space_, "TERM1000", P(3)), kOk);
    }
    int32_t Find(const char* term) {
        char key[256] = {};
        std::strcpy(key, term);
        return Tolmafind(space_.get(), key);
    }
    TTempDir dir_;
    TSpace space_;
    std::string base_;
};

TEST_F(DamageTest, CycleInTheIndexAnswers401) {
    // Point the root's second child back at the root.
    const auto n01 = ReadFileBytes(base_ + ".n01");
    const int32_t root = Be32At(n01, 0);
    ASSERT_GE(root, 1);
    const size_t node = static_cast<size_t>(root - 1) * 2048;
    const uint16_t count = Be16At(n01, node + 12);
    ASSERT_GE(count, 2);
    // The last entry leads to the last leaf, where TERM1399 lies.
    PatchFile(base_ + ".n01", static_cast<int64_t>(node + 16 + 12 * (count - 1) + 4), Be32Bytes({root}));
    EXPECT_EQ(Find("TERM1399"), -401);
    EXPECT_EQ(InsertTermPosting(*space_, "TERM1399", P(9)), kInvertedFileError);
    EXPECT_FALSE(CheckInvertedFile(*space_).Ok());
}

TEST_F(DamageTest, OutOfRangeKeysAndCountsAnswer401) {
    // A leaf entry whose key runs past the end of the node.
    PatchFile(base_ + ".l01", 16 + 2, {0x07, 0xFF});
    EXPECT_EQ(Find("TERM1000"), -401);
    char buffer[256] = "X";
    EXPECT_EQ(Tolmanxtterm(space_.get(), buffer), -203);  // the cursor was dropped
    PatchFile(base_ + ".l01", 16 + 2, {0x07, 0xF0});
    // A node whose count would put entries beyond the node.
    PatchFile(base_ + ".l01", 12, {0x00, 0xAA});
    EXPECT_EQ(Find("TERM1000"), -401);
    EXPECT_EQ(DeletePosting(*space_, "TERM1000", P(1)), kInvertedFileError);
}

TEST_F(DamageTest, HugeUsedCountIsRefusedWithoutAllocating) {
    ASSERT_EQ(Find("TERM1001"), 0);
    TTermContext& ctx = *space_->TermContexts[0];
    const int64_t f = ctx.LeafNode.Value(ctx.Path.back());
    PatchFile(base_ + ".ifp", f + 8, Be32Bytes({0x7FFFFFF0, 0x7FFFFFF0, 0x7FFFFFF0}));
    ASSERT_EQ(Find("TERM1001"), 0);
    EXPECT_EQ(Tolmanxtpost(space_.get()), -401);
    EXPECT_EQ(InsertTermPosting(*space_, "TERM1001", P(5)), kInvertedFileError);
}

TEST_F(DamageTest, CycleInABlockChainEnds) {
    ASSERT_EQ(Find("TERM1000"), 0);
    TTermContext& ctx = *space_->TermContexts[0];
    const int64_t f = ctx.LeafNode.Value(ctx.Path.back());
    const auto ifp = ReadFileBytes(base_ + ".ifp");
    const int64_t second = Be32At(ifp, static_cast<size_t>(f));
    // The second block (emptied) points back at the first.
    PatchFile(base_ + ".ifp", second, Be32Bytes({static_cast<int32_t>(f), 0, 0, 0}));
    PatchFile(base_ + ".ifp", f + 8, Be32Bytes({1}));
    ASSERT_EQ(Find("TERM1000"), 0);
    int steps = 0;
    while (Tolmanxtpost(space_.get()) == 0 && steps < 1000000) ++steps;
    EXPECT_LT(steps, 1000000);
    TTolmaPosting big{99, 0, 0, 0};
    EXPECT_EQ(TolmaFindPosting(space_.get(), "TERM1000", &big), -401);
    EXPECT_EQ(InsertTermPosting(*space_, "TERM1000", P(99)), kInvertedFileError);
    EXPECT_EQ(DeletePosting(*space_, "TERM1000", P(99)), kInvertedFileError);
}

TEST_F(DamageTest, InconsistentControlHeaderIsNotWrittenOver) {
    // The header says no leaves while the tree has many: inserting a new term
    // must not build a fresh tree over the old one.
    PatchFile(base_ + ".ifp", 12, Be32Bytes({0}));
    EXPECT_EQ(InsertTermPosting(*space_, "NEWTERM", P(1)), kInvertedFileError);
    EXPECT_EQ(Find("TERM1200"), 0);
}

TEST_F(DamageTest, FailedWriteIsReportedAndSpaceStaysAccounted) {
    // A new term takes three writes: its first block, the control header, the leaf.
    for (int n = 1; n <= 3; ++n) {
        const auto before = ReadFileBytes(base_ + ".ifp");
        const Status st = write_faults::WithWriteFailing(
            n, [&] { return InsertTermPosting(*space_, ("NEW" + std::to_string(n)).c_str(), P(1)); });
        EXPECT_EQ(st, kWriteFailed) << n;
        const TInvertedCheckReport r = CheckInvertedFile(*space_);
        EXPECT_TRUE(r.Ok()) << n << "\n" << r.Text();
    }
    // The same terms go in once writes work again.
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(InsertTermPosting(*space_, ("NEW" + std::to_string(n)).c_str(), P(1)), kOk);
    const TInvertedCheckReport r = CheckInvertedFile(*space_);
    EXPECT_TRUE(r.Ok()) << r.Text();
}


// A full leaf whose entries all name the same key bytes passes the node check,
// but its halves cannot be rebuilt from those bytes: the split must refuse it
// instead of writing keys beyond the node.
TEST(DamageSplit, LeafWithSharedKeyBytesIsNotSplit) {
    TTempDir dir;
    const std::string base = dir.File("db");
    CreateEmptyInvertedFile(base);
    TSpace space;
    ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
    ASSERT_EQ(InsertTermPosting(*space, "A", P(1)), kOk);
    // Leaf 1: 148 entries, each a 255-byte key at 1793 (1 byte of free space).
    const uint16_t count = 148, keyStart = 1793;
    std::vector<uint8_t> leaf(2048, 0);
    StoreBe32(leaf.data(), 1);
    StoreBe32(leaf.data() + 4, static_cast<uint32_t>(-1));
    StoreBe32(leaf.data() + 8, static_cast<uint32_t>(-1));
    StoreBe16(leaf.data() + 12, count);
    StoreBe16(leaf.data() + 14, keyStart);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t* e = leaf.data() + 16 + 12 * i;
        StoreBe16(e, 255);
        StoreBe16(e + 2, keyStart);
        StoreBe32(e + 4, 20);
        StoreBe32(e + 8, 0);
    }
    std::memset(leaf.data() + keyStart, 'M', 255);
    PatchFile(base + ".l01", 0, leaf);
    const auto l01 = ReadFileBytes(base + ".l01");
    const auto n01 = ReadFileBytes(base + ".n01");
    EXPECT_EQ(InsertTermPosting(*space, "Z", P(2)), kInvertedFileError);
    EXPECT_EQ(ReadFileBytes(base + ".l01"), l01);
    EXPECT_EQ(ReadFileBytes(base + ".n01"), n01);
}


// Control-header counts that point past the ends of the files are damage: an
// insertion must not append at a far offset (a file of gigabytes) or take a
// node number far beyond the node file.
TEST(DamageHeader, LogicalEndOrNodeCountBeyondTheFiles) {
    TTempDir dir;
    const std::string base = dir.File("db");
    CreateEmptyInvertedFile(base);
    TSpace space;
    ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
    ASSERT_EQ(InsertTermPosting(*space, "A", P(1)), kOk);
    const int64_t ifpSize = FileSizeOf(base + ".ifp");

    PatchFile(base + ".ifp", 0, Be32Bytes({0x7FFFFF00, 0}));  // logical end near 2 GiB
    EXPECT_EQ(InsertTermPosting(*space, "B", P(1)), kInvertedFileError);
    EXPECT_EQ(FileSizeOf(base + ".ifp"), ifpSize);
    PatchFile(base + ".ifp", 0, Be32Bytes({56, 0}));

    // Terms of 255 bytes: the eighth one splits leaf 1 and needs a new leaf.
    for (int i = 0; i < 7; ++i) ASSERT_EQ(InsertTermPosting(*space, std::string(255, 'C' + i).c_str(), P(1)), kOk);
    const int64_t l01Size = FileSizeOf(base + ".l01");
    PatchFile(base + ".ifp", 12, Be32Bytes({1000000}));  // leaves in use: far beyond the file
    EXPECT_EQ(InsertTermPosting(*space, std::string(255, 'Z').c_str(), P(1)), kInvertedFileError);
    EXPECT_EQ(FileSizeOf(base + ".l01"), l01Size);
    PatchFile(base + ".ifp", 12, Be32Bytes({1}));
    EXPECT_EQ(InsertTermPosting(*space, std::string(255, 'Z').c_str(), P(1)), kOk);
    const TInvertedCheckReport r = CheckInvertedFile(*space);
    EXPECT_TRUE(r.Ok()) << r.Text();
}

}  // namespace
