// Term and posting insertion: exact bytes, offsets and file sizes of the
// writer, node splits, preallocation, big lists and files without a control
// header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/storage/inverted_check.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"

namespace {

using namespace inv_test;
using namespace tolma;

class InsertTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.File("db");
        CreateEmptyInvertedFile(base_);
        ASSERT_EQ(OpenInvertedFileForUpdate(*space_, base_.c_str()), 0);
    }
    void Insert(const std::string& term, const TPosting& p, Status want = kOk) {
        EXPECT_EQ(InsertTermPosting(*space_, term.c_str(), p), want) << term;
    }
    std::vector<uint8_t> Ifp() const { return ReadFileBytes(base_ + ".ifp"); }
    void ExpectSound() {
        const TInvertedCheckReport r = CheckInvertedFile(*space_);
        EXPECT_TRUE(r.Ok()) << r.Text();
    }
    // Header words of the block at offset.
    std::vector<int32_t> BlockAt(const std::vector<uint8_t>& ifp, size_t offset) const {
        return {Be32At(ifp, offset), Be32At(ifp, offset + 4), Be32At(ifp, offset + 8), Be32At(ifp, offset + 12),
                Be32At(ifp, offset + 16)};
    }

    TTempDir dir_;
    TSpace space_;
    std::string base_;
};

TEST_F(InsertTest, FirstTermOfAnEmptyDatabase) {
    Insert("ABC", P(7, 200, 1, 3));
    const auto ifp = Ifp();
    EXPECT_EQ(ifp.size(), 1000020u);
    EXPECT_EQ(BlockAt(ifp, 0), (std::vector<int32_t>{56, 0, 1, 1, -2}));
    EXPECT_EQ(BlockAt(ifp, 20), (std::vector<int32_t>{-1, -1, 1, 1, 1}));
    EXPECT_EQ(PostingAt(ifp, 40), P(7, 200, 1, 3));
    EXPECT_EQ(FileSizeOf(base_ + ".n01"), 2050048);
    EXPECT_EQ(FileSizeOf(base_ + ".l01"), 2050048);

    const auto n01 = ReadFileBytes(base_ + ".n01");
    EXPECT_EQ(Be32At(n01, 0), 1);  // root word = Number of node 1
    EXPECT_EQ(Be32At(n01, 4), -1);
    EXPECT_EQ(Be32At(n01, 8), -1);
    EXPECT_EQ(Be16At(n01, 12), 1);
    EXPECT_EQ(Be16At(n01, 14), 2047);
    EXPECT_EQ(Be16At(n01, 16), 1);
    EXPECT_EQ(Be16At(n01, 18), 2047);
    EXPECT_EQ(Be32At(n01, 20), -1);
    EXPECT_EQ(Be32At(n01, 24), 0);
    EXPECT_EQ(n01[2047], 0x01);

    const auto l01 = ReadFileBytes(base_ + ".l01");
    EXPECT_EQ(Be32At(l01, 0), 1);
    EXPECT_EQ(Be16At(l01, 12), 1);
    EXPECT_EQ(Be16At(l01, 14), 2045);
    EXPECT_EQ(Be16At(l01, 16), 3);
    EXPECT_EQ(Be16At(l01, 18), 2045);
    EXPECT_EQ(Be32At(l01, 20), 20);
    EXPECT_EQ(Be32At(l01, 24), 0);
    EXPECT_EQ(std::string(l01.begin() + 2045, l01.begin() + 2048), "ABC");
    ExpectSound();
}

TEST_F(InsertTest, SecondAndThirdPostingSplitThenFill) {
    Insert("T", P(1));
    Insert("T", P(2));
    auto ifp = Ifp();
    // The full first block (capacity 1) splits: it keeps posting 1 with the
    // chain total, a new block of capacity 2 at 56 takes posting 2.
    EXPECT_EQ(BlockAt(ifp, 20), (std::vector<int32_t>{56, 0, 2, 1, 1}));
    EXPECT_EQ(BlockAt(ifp, 56), (std::vector<int32_t>{-1, -1, 1, 1, 2}));
    EXPECT_EQ(PostingAt(ifp, 76), P(2));
    EXPECT_EQ(Be32At(ifp, 0), 56 + 20 + 32);

    Insert("T", P(3));
    ifp = Ifp();
    EXPECT_EQ(BlockAt(ifp, 20), (std::vector<int32_t>{56, 0, 3, 1, 1}));
    EXPECT_EQ(BlockAt(ifp, 56), (std::vector<int32_t>{-1, -1, 2, 2, 2}));
    EXPECT_EQ(PostingAt(ifp, 92), P(3));
    EXPECT_EQ(Be32At(ifp, 0), 108);  // nothing appended
    ExpectSound();
}

// A list or a batch adds a lone posting past the chain's end as it adds a
// run: a full last block gets one new block of twice its capacity after it,
// not a split into two blocks half full.
TEST_F(InsertTest, ALonePostingPastAFullLastBlockGoesToABlockOfTwiceItsCapacity) {
    const std::vector<TPosting> first{P(1), P(2), P(3), P(4)};
    bool done = false;
    ASSERT_EQ(InsertTermPostingsIfNew(*space_, "T", first.data(), 4, done), kOk);
    ASSERT_TRUE(done);
    EXPECT_EQ(BlockAt(Ifp(), 20), (std::vector<int32_t>{-1, -1, 4, 4, 4}));
    const TPosting lone = P(9);
    const struct {
        bool IfNew;  // InsertTermPostingsIfNew, else InsertTermPostings
        int32_t Mfn;
    } kCases[] = {{true, 9}, {false, 10}};
    for (const auto& c : kCases) {
        const TPosting p = P(c.Mfn);
        if (c.IfNew) {
            done = false;
            ASSERT_EQ(InsertTermPostingsIfNew(*space_, "T", &p, 1, done), kOk);
            EXPECT_TRUE(done);
        } else {
            ASSERT_EQ(InsertTermPostings(*space_, "T", &p, 1), kOk);
        }
    }
    const auto ifp = Ifp();
    // The first block, full, links the new block at 104 (20 + 20 + 4 x 16).
    EXPECT_EQ(BlockAt(ifp, 20), (std::vector<int32_t>{104, 0, 6, 4, 4}));
    EXPECT_EQ(BlockAt(ifp, 104), (std::vector<int32_t>{-1, -1, 2, 2, 8}));
    EXPECT_EQ(PostingAt(ifp, 124), lone);
    EXPECT_EQ(PostingAt(ifp, 140), P(10));
    EXPECT_EQ(Be32At(ifp, 0), 104 + 20 + 8 * 16);
    ExpectSound();
}

TEST_F(InsertTest, SmallerPostingSplitsAFullFirstBlock) {
    Insert("T", P(5));
    Insert("T", P(3));
    const auto ifp = Ifp();
    EXPECT_EQ(BlockAt(ifp, 20), (std::vector<int32_t>{56, 0, 2, 1, 1}));
    EXPECT_EQ(PostingAt(ifp, 40), P(3));
    EXPECT_EQ(BlockAt(ifp, 56), (std::vector<int32_t>{-1, -1, 1, 1, 2}));
    EXPECT_EQ(PostingAt(ifp, 76), P(5));
    ExpectSound();
}

TEST_F(InsertTest, FullBlockSplitsEvenWithAFreeSlotBefore) {
    // Handing a posting to the block before would move it across two writes;
    // a full block splits instead, with one commit write.
    Insert("T", P(1));
    Insert("T", P(2));
    Insert("T", P(4));
    ASSERT_EQ(DeletePosting(*space_, "T", P(1)), kOk);  // first block: Used 0, Total 2
    Insert("T", P(3));
    const auto ifp = Ifp();
    EXPECT_EQ(BlockAt(ifp, 20), (std::vector<int32_t>{56, 0, 3, 0, 1}));
    EXPECT_EQ(BlockAt(ifp, 56), (std::vector<int32_t>{108, 0, 2, 2, 2}));
    EXPECT_EQ(PostingAt(ifp, 76), P(2));
    EXPECT_EQ(PostingAt(ifp, 92), P(3));
    EXPECT_EQ(BlockAt(ifp, 108), (std::vector<int32_t>{-1, -1, 1, 1, 3}));
    EXPECT_EQ(PostingAt(ifp, 128), P(4));
    EXPECT_EQ(Be32At(ifp, 0), 176);
    ExpectSound();
}

TEST_F(InsertTest, EqualPostingIsStoredAgainAndRefillAfterDeletingAll) {
    Insert("T", P(4));
    Insert("T", P(4));
    char key[256] = "T";
    ASSERT_EQ(Tolmafind(space_.get(), key), 0);
    EXPECT_EQ(Tolmanposts(space_.get()), 2);
    EXPECT_EQ(ReadCursorPostings(space_.get()), (std::vector<TPosting>{P(4), P(4)}));
    ExpectSound();

    ASSERT_EQ(DeletePosting(*space_, "T", P(4)), kOk);
    ASSERT_EQ(DeletePosting(*space_, "T", P(4)), kOk);
    Insert("T", P(9));
    const auto ifp = Ifp();
    EXPECT_EQ(BlockAt(ifp, 20), (std::vector<int32_t>{56, 0, 1, 1, 1}));
    EXPECT_EQ(PostingAt(ifp, 40), P(9));
    ExpectSound();
}

TEST_F(InsertTest, NegativeMfnChangesNoFile) {
    Insert("A", P(1));
    const auto before = Ifp();
    Insert("A", P(0x80000000u));
    Insert("B", P(0xFFFFFFFFu));
    EXPECT_EQ(Ifp(), before);
    char key[256] = "B";
    EXPECT_EQ(Tolmafind(space_.get(), key), -203);
}

// A posting whose Pos reads as negative fails the reader's check: stored, it
// would end every stream of its term and make the term unwritable.
TEST_F(InsertTest, NegativePositionChangesNoFile) {
    Insert("A", P(1));
    const auto before = Ifp();
    Insert("A", P(2, 1, 1, 0x80000000u));
    Insert("B", P(1, 1, 1, 0xFFFFFFFFu));
    EXPECT_EQ(Ifp(), before);
    Insert("A", P(3));
    char key[256] = "A";
    ASSERT_EQ(Tolmafind(space_.get(), key), 0);
    EXPECT_EQ(ReadCursorPostings(space_.get()), (std::vector<TPosting>{P(1), P(3)}));
}

TEST_F(InsertTest, EmptyAndOverlongTermsAreRefused) {
    Insert("", P(1), kFail);
    Insert(std::string(256, 'X'), P(1), kFail);
    EXPECT_EQ(FileSizeOf(base_ + ".l01"), 0);
    Insert(std::string(255, 'X'), P(1));
    char key[256];
    std::string k(255, 'X');
    std::memcpy(key, k.c_str(), 256);
    EXPECT_EQ(Tolmafind(space_.get(), key), 0);
}

TEST_F(InsertTest, TermsBeforeAndAfterEveryTerm) {
    Insert("M", P(1));
    Insert("A", P(1));
    Insert("Z", P(1));
    const auto l01 = ReadFileBytes(base_ + ".l01");
    ASSERT_EQ(Be16At(l01, 12), 3);
    auto keyOf = [&](int i) {
        const size_t e = 16 + 12 * (i - 1);
        return std::string(l01.begin() + Be16At(l01, e + 2), l01.begin() + Be16At(l01, e + 2) + Be16At(l01, e));
    };
    EXPECT_EQ(keyOf(1), "A");
    EXPECT_EQ(keyOf(2), "M");
    EXPECT_EQ(keyOf(3), "Z");
    // Keys lie below each other in the order they arrived.
    EXPECT_EQ(Be16At(l01, 16 + 2), 2046);
    EXPECT_EQ(Be16At(l01, 16 + 12 + 2), 2047);
    EXPECT_EQ(Be16At(l01, 16 + 24 + 2), 2045);
    ExpectSound();
}

std::string Term100(int i) {
    std::string t(100, 'A');
    t[97] = static_cast<char>('A' + i / 26);
    t[98] = static_cast<char>('A' + i % 26);
    t[99] = 'X';
    return t;
}

TEST_F(InsertTest, LeafSplitOfHundredByteTerms) {
    for (int i = 0; i < 18; ++i) Insert(Term100(i * 2), P(1));
    auto l01 = ReadFileBytes(base_ + ".l01");
    EXPECT_EQ(Be16At(l01, 12), 18);
    EXPECT_EQ(Be32At(ReadFileBytes(base_ + ".ifp"), 12), 1);
    // The 19th term sorts between entries 12 and 13: it goes to the right half.
    Insert(Term100(23), P(1));
    l01 = ReadFileBytes(base_ + ".l01");
    EXPECT_EQ(Be16At(l01, 12), 10);            // leaf 1 keeps entries 1..10
    EXPECT_EQ(Be32At(l01, 8), 2);              // Next = leaf 2
    EXPECT_EQ(Be32At(l01, 2048 + 0), 2);       // leaf 2
    EXPECT_EQ(Be32At(l01, 2048 + 4), 1);       // Previous = leaf 1
    EXPECT_EQ(Be32At(l01, 2048 + 8), -1);
    EXPECT_EQ(Be16At(l01, 2048 + 12), 9);      // 8 moved + the new term
    const auto n01 = ReadFileBytes(base_ + ".n01");
    EXPECT_EQ(Be16At(n01, 12), 2);
    const size_t e2 = 16 + 12;
    EXPECT_EQ(Be32At(n01, e2 + 4), -2);
    EXPECT_EQ(std::string(n01.begin() + Be16At(n01, e2 + 2), n01.begin() + Be16At(n01, e2 + 2) + 100), Term100(20));
    const auto ifp = ReadFileBytes(base_ + ".ifp");
    EXPECT_EQ(Be32At(ifp, 8), 1);   // index nodes
    EXPECT_EQ(Be32At(ifp, 12), 2);  // leaves
    ExpectSound();
    const auto all = ReadAllForward(space_.get());
    ASSERT_EQ(all.size(), 19u);
    EXPECT_EQ(all[11].Term, Term100(22));
    EXPECT_EQ(all[12].Term, Term100(23));
}

// Where the 19th 100-byte term falls decides which half takes it; the key
// moved up is always the new leaf's first term (the new term itself when it
// lands just after the split point).
TEST(InsertSplitPoint, NewTermInEitherHalf) {
    struct TCase {
        std::string Term;
        uint16_t Left, Right;
        std::string Separator;
    } cases[] = {
        {std::string(100, 'A'), 11, 8, Term100(20)},  // before every term: position 1
        {Term100(17), 11, 8, Term100(20)},            // position 10, the last kept entry
        {Term100(19), 10, 9, Term100(19)},            // position 11: first of the new leaf
        {Term100(35), 10, 9, Term100(20)},            // after every term
    };
    for (const TCase& c : cases) {
        TTempDir dir;
        const std::string base = dir.File("db");
        CreateEmptyInvertedFile(base);
        TSpace space;
        ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
        for (int i = 0; i < 18; ++i) ASSERT_EQ(InsertTermPosting(*space, Term100(i * 2).c_str(), P(1)), kOk);
        ASSERT_EQ(InsertTermPosting(*space, c.Term.c_str(), P(2)), kOk);
        const auto l01 = ReadFileBytes(base + ".l01");
        EXPECT_EQ(Be16At(l01, 12), c.Left) << c.Term;
        EXPECT_EQ(Be16At(l01, 2048 + 12), c.Right) << c.Term;
        const auto n01 = ReadFileBytes(base + ".n01");
        ASSERT_EQ(Be16At(n01, 12), 2);
        const size_t e2 = 16 + 12;
        EXPECT_EQ(Be16At(n01, e2), 100);
        EXPECT_EQ(std::string(n01.begin() + Be16At(n01, e2 + 2), n01.begin() + Be16At(n01, e2 + 2) + 100), c.Separator)
            << c.Term;
        const TInvertedCheckReport r = CheckInvertedFile(*space);
        EXPECT_TRUE(r.Ok()) << r.Text();
        char key[256] = {};
        std::memcpy(key, c.Term.data(), c.Term.size());
        EXPECT_EQ(Tolmafind(space.get(), key), 0);
        EXPECT_EQ(Tolmanposts(space.get()), 1);
    }
}

TEST_F(InsertTest, RootSplitMakesNodeThreeTheRoot) {
    // 255-byte terms: 7 fit in a leaf and 7 separators fill the root.
    auto term = [](int i) {
        std::string t(255, 'K');
        t[250] = static_cast<char>('A' + i / 26);
        t[251] = static_cast<char>('A' + i % 26);
        return t;
    };
    int i = 0;
    int32_t rootWord = 1;
    while (rootWord == 1 && i < 400) {
        Insert(term(i), P(static_cast<uint32_t>(i + 1)));
        ++i;
        rootWord = ReadRootWord(space_->TermContexts[0]->IndexFile);
    }
    ASSERT_EQ(rootWord, 3);
    const auto n01 = ReadFileBytes(base_ + ".n01");
    // Node 1 (left half) keeps the root word 3 in its Number field; node 2 is
    // the split-off half; node 3 is the root: 0x01 -> 1, separator -> 2.
    EXPECT_EQ(Be32At(n01, 8), 2);             // node 1 Next
    EXPECT_EQ(Be32At(n01, 2048), 2);          // node 2 Number
    EXPECT_EQ(Be32At(n01, 2 * 2048), 3);      // node 3 Number
    EXPECT_EQ(Be16At(n01, 2 * 2048 + 12), 2);
    EXPECT_EQ(Be16At(n01, 2 * 2048 + 16), 1);
    EXPECT_EQ(Be32At(n01, 2 * 2048 + 20), 1);
    EXPECT_EQ(Be32At(n01, 2 * 2048 + 32), 2);
    EXPECT_EQ(n01[3 * 2048 - 1], 0x01);
    // The root's separator is a copy of node 2's first key, which node 2 keeps.
    auto keyOf = [&](size_t node, size_t i) {
        const size_t e = node * 2048 + 16 + 12 * (i - 1);
        const size_t at = node * 2048 + Be16At(n01, e + 2);
        return std::string(n01.begin() + at, n01.begin() + at + Be16At(n01, e));
    };
    EXPECT_EQ(keyOf(2, 2).size(), 255u);
    EXPECT_EQ(keyOf(2, 2), keyOf(1, 1));
    EXPECT_EQ(Be32At(ReadFileBytes(base_ + ".ifp"), 8), 3);
    ExpectSound();
    EXPECT_EQ(ReadAllForward(space_.get()).size(), static_cast<size_t>(i));
    // More terms go on working with the moved root.
    for (int k = 0; k < 200; ++k) Insert(term(1000 + k), P(1));
    ExpectSound();
    EXPECT_EQ(ReadAllForward(space_.get()).size(), static_cast<size_t>(i + 200));
}

TEST_F(InsertTest, WriteWithPreallocationChunks) {
    Insert("A", P(1));  // logical end 56, physical 1,000,020
    TTermContext& ctx = *space_->TermContexts[0];
    TIfpWriteSession s(ctx);
    ASSERT_EQ(s.Load(), kOk);
    std::vector<uint8_t> big(1500000, 0xAB);
    // Exactly at the logical end: the zero chunk is count + 1,000,000.
    ASSERT_EQ(WriteWithPreallocation(s, big.data(), 56, 1500000), kOk);
    EXPECT_EQ(FileSizeOf(base_ + ".ifp"), 56 + 2500000);
    EXPECT_EQ(IfpEndOffset(s), 56 + 1500000);
    // A write straddling the logical end is refused and writes nothing.
    const auto before = Ifp();
    EXPECT_EQ(WriteWithPreallocation(s, big.data(), 100, 1500000), kInvertedFileError);
    // The control header is never written over.
    EXPECT_EQ(WriteWithPreallocation(s, big.data(), 4, 8), kInvertedFileError);
    EXPECT_EQ(Ifp(), before);
    // Inside the logical file: written in place, nothing appended.
    ASSERT_EQ(WriteWithPreallocation(s, big.data(), 60, 10), kOk);
    EXPECT_EQ(IfpEndOffset(s), 56 + 1500000);
    // A small append that reaches the physical end adds 1,000,000 bytes.
    TIfpWriteSession t(ctx);
    ASSERT_EQ(t.Load(), kOk);
    t.Header.EndLow = static_cast<int32_t>(56 + 2500000 - 10);
    ASSERT_EQ(WriteWithPreallocation(t, big.data(), -1, 20), kOk);
    EXPECT_EQ(FileSizeOf(base_ + ".ifp"), 56 + 2500000 - 10 + 1000000);
}

TEST(InsertBigList, DescriptorBlockMovesWhenItOverflows) {
    TTempDir dir;
    const std::string base = dir.File("big");
    TInvertedFixture fx;
    TFixtureTerm big{"BIG", {}, true, 4};
    for (uint32_t b = 0; b < 4; ++b) big.Blocks.push_back(TFixtureBlock{2, {P(10 * b + 1), P(10 * b + 2)}});
    fx.Add(big);
    fx.AddSimple("OTHER", {P(1)});
    const TFixtureLayout layout = fx.Write(base);
    TSpace space;
    ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);

    // Into the full second data block (11, 12): it splits, m = 5 > 4.
    ASSERT_EQ(InsertTermPosting(*space, "BIG", P(11, 5)), kOk);
    const auto ifp = ReadFileBytes(base + ".ifp");
    const int64_t end0 = layout.End;
    // The new data block came first at the old end (capacity 2, one posting),
    // then the moved descriptor block with capacity 8.
    const size_t data = static_cast<size_t>(end0);
    EXPECT_EQ(Be32At(ifp, data + 8), 1);
    EXPECT_EQ(Be32At(ifp, data + 12), 1);
    EXPECT_EQ(Be32At(ifp, data + 16), 2);
    EXPECT_EQ(PostingAt(ifp, data + 20), P(12));
    const size_t moved = data + 20 + 32;
    EXPECT_EQ(Be32At(ifp, moved + 4), IFP_BIG_LIST);
    EXPECT_EQ(Be32At(ifp, moved + 8), 9);
    EXPECT_EQ(Be32At(ifp, moved + 12), 5);
    EXPECT_EQ(Be32At(ifp, moved + 16), 8);
    EXPECT_EQ(Be32At(ifp, 0), static_cast<int32_t>(moved + 20 + 8 * 24));
    // Descriptors in order; the third names the new block.
    EXPECT_EQ(PostingAt(ifp, moved + 20 + 2 * 24), P(12));
    EXPECT_EQ(Be32At(ifp, moved + 20 + 2 * 24 + 16), static_cast<int32_t>(data));
    // The leaf entry points at the moved block.
    const auto l01 = ReadFileBytes(base + ".l01");
    EXPECT_EQ(Be32At(l01, 16 + 4), static_cast<int32_t>(moved));
    const TInvertedCheckReport r = CheckInvertedFile(*space);
    EXPECT_TRUE(r.Ok()) << r.Text();

    char key[256] = "BIG";
    ASSERT_EQ(Tolmafind(space.get(), key), 0);
    EXPECT_EQ(Tolmanposts(space.get()), 9);
    EXPECT_EQ(ReadCursorPostings(space.get()),
              (std::vector<TPosting>{P(1), P(2), P(11), P(11, 5), P(12), P(21), P(22), P(31), P(32)}));
}

TEST(InsertBigList, RoomAndEmptiedDataBlocks) {
    TTempDir dir;
    const std::string base = dir.File("big");
    TInvertedFixture fx;
    TFixtureTerm big{"BIG", {}, true, 4};
    big.Blocks.push_back(TFixtureBlock{4, {P(1), P(3)}});
    TFixtureBlock emptied{2, {}};
    emptied.DescriptorFirst = P(10);
    big.Blocks.push_back(emptied);
    big.Blocks.push_back(TFixtureBlock{2, {P(20)}});
    fx.Add(big);
    fx.Write(base);
    TSpace space;
    ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
    ASSERT_EQ(InsertTermPosting(*space, "BIG", P(2)), kOk);   // room in block 1
    ASSERT_EQ(InsertTermPosting(*space, "BIG", P(11)), kOk);  // refills the emptied block
    ASSERT_EQ(InsertTermPosting(*space, "BIG", P(25)), kOk);  // room in block 3
    const TInvertedCheckReport r = CheckInvertedFile(*space);
    EXPECT_TRUE(r.Ok()) << r.Text();
    char key[256] = "BIG";
    ASSERT_EQ(Tolmafind(space.get(), key), 0);
    EXPECT_EQ(Tolmanposts(space.get()), 6);
    EXPECT_EQ(ReadCursorPostings(space.get()), (std::vector<TPosting>{P(1), P(2), P(3), P(11), P(20), P(25)}));
}

TEST(InsertUnmarked, FileWithoutControlHeaderAppendsAtThePhysicalEnd) {
    TTempDir dir;
    const std::string base = dir.File("old");
    TInvertedFixture fx;
    fx.AddSimple("B", {P(1)});
    fx.Write(base, /*marked=*/false);
    const int64_t ifpSize = FileSizeOf(base + ".ifp");
    ASSERT_EQ(ifpSize, 36);
    TSpace space;
    ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
    ASSERT_EQ(InsertTermPosting(*space, "A", P(5)), kOk);
    ASSERT_EQ(InsertTermPosting(*space, "B", P(6)), kOk);
    // No preallocation: the files grow by exactly what is written.
    EXPECT_EQ(FileSizeOf(base + ".ifp"), 36 + 36 + 20 + 32);
    EXPECT_EQ(FileSizeOf(base + ".l01"), 2048);
    const auto ifp = ReadFileBytes(base + ".ifp");
    EXPECT_EQ(Be32At(ifp, 36 + 16), 1);   // A's block: capacity 1
    EXPECT_EQ(Be32At(ifp, 0), 72);        // B's first block links to the split-off block
    char key[256] = "B";
    ASSERT_EQ(Tolmafind(space.get(), key), 0);
    EXPECT_EQ(ReadCursorPostings(space.get()), (std::vector<TPosting>{P(1), P(6)}));
    const TInvertedCheckReport r = CheckInvertedFile(*space);
    EXPECT_TRUE(r.Ok()) << r.Text();
}

TEST(InsertPartitioned, TermsGoToTheirParts) {
    TTempDir dir;
    const std::string base = dir.File("part");
    const std::vector<std::string> bounds{"B", "D", "F", "H", "J", "L", "N", "P", "R"};
    std::vector<TInvertedFixture> parts(10);
    for (int n = 0; n < 10; ++n) parts[n].AddSimple(std::string(1, static_cast<char>('A' + 2 * n)), {P(1)});
    WritePartitioned(base, bounds, parts);
    TSpace space;
    ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
    ASSERT_EQ(space->Partitioned, 1);
    ASSERT_EQ(InsertTermPosting(*space, "D", P(2)), kOk);   // equal to boundary 2: part 2
    ASSERT_EQ(InsertTermPosting(*space, "DA", P(3)), kOk);  // part 3
    ASSERT_EQ(InsertTermPosting(*space, "ZZ", P(4)), kOk);  // part 10
    EXPECT_EQ(space->CurrentPart, 10);
    const TInvertedCheckReport r = CheckInvertedFile(*space);
    EXPECT_TRUE(r.Ok()) << r.Text();
    const auto all = ReadAllForward(space.get());
    std::vector<std::string> terms;
    for (const auto& t : all) terms.push_back(t.Term);
    EXPECT_EQ(terms, (std::vector<std::string>{"A", "C", "D", "DA", "E", "G", "I", "K", "M", "O", "Q", "S", "ZZ"}));
    EXPECT_EQ(FileSizeOf(base + ".l01"), 0);  // the main files are not touched
}


// The insertion that first looks for an equal posting: for every place a
// posting can take (a new term, ordinary chains of several blocks, a big list,
// a term whose postings were all deleted), it writes nothing when the term
// holds the posting and otherwise exactly the bytes InsertTermPosting writes.
TEST(InsertIfAbsent, WritesNothingOverACopyAndElseWhatAPlainInsertionWrites) {
    TInvertedFixture fx;
    fx.AddSimple("ONE", {P(5)});
    fx.Add(TFixtureTerm{"MANY", {TFixtureBlock{2, {P(1), P(2)}}, TFixtureBlock{3, {P(5), P(7)}}, TFixtureBlock{2, {P(9)}}}});
    TFixtureTerm big{"BIG", {}, true, 4};
    big.Blocks.push_back(TFixtureBlock{4, {P(1), P(3)}});
    TFixtureBlock emptied{2, {}};
    emptied.DescriptorFirst = P(10);
    big.Blocks.push_back(emptied);
    big.Blocks.push_back(TFixtureBlock{2, {P(20), P(22)}});
    fx.Add(big);
    fx.Add(TFixtureTerm{"GONE", {TFixtureBlock{1, {}}}});
    const struct {
        const char* Term;
        TPosting Posting;
        bool Held;
    } cases[] = {
        {"NEW", P(1), false},   {"ONE", P(5), true},    {"ONE", P(6), false},  {"ONE", P(4), false},
        {"MANY", P(1), true},   {"MANY", P(5), true},   {"MANY", P(7), true},  {"MANY", P(9), true},
        {"MANY", P(6), false},  {"MANY", P(8), false},  {"MANY", P(10), false}, {"MANY", P(2, 2), false},
        {"BIG", P(3), true},    {"BIG", P(20), true},   {"BIG", P(22), true},  {"BIG", P(2), false},
        {"BIG", P(11), false},  {"BIG", P(30), false},  {"GONE", P(1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Term) + " " + std::to_string(c.Posting.Mfn) + "/" + std::to_string(c.Posting.Tag));
        TTempDir dir;
        const std::string plain = dir.File("plain"), once = dir.File("once");
        fx.Write(plain);
        fx.Write(once);
        const auto files = [](const std::string& base) {
            return std::vector<std::vector<uint8_t>>{ReadFileBytes(base + ".n01"), ReadFileBytes(base + ".l01"),
                                                     ReadFileBytes(base + ".ifp")};
        };
        const auto before = files(once);
        TSpace a, b;
        ASSERT_EQ(OpenInvertedFileForUpdate(*a, plain.c_str()), 0);
        ASSERT_EQ(OpenInvertedFileForUpdate(*b, once.c_str()), 0);
        bool added = !c.Held;
        ASSERT_EQ(InsertTermPostingIfAbsent(*b, c.Term, c.Posting, added), kOk);
        EXPECT_EQ(added, !c.Held);
        if (c.Held) {
            EXPECT_EQ(files(once), before);
            continue;
        }
        ASSERT_EQ(InsertTermPosting(*a, c.Term, c.Posting), kOk);
        EXPECT_EQ(files(once), files(plain));
        const TInvertedCheckReport r = CheckInvertedFile(*b);
        EXPECT_TRUE(r.Ok()) << r.Text();
    }
}

// A run goes in whole only where the term cannot hold any of its postings: a
// new term, or a sorted run past the chain's last posting; any other run (one
// posting held, a run that reaches into the chain, a big list) writes nothing
// and is left to the caller, who counts the copies first.
TEST(InsertIfAbsent, RunsGoInWholeOnlyWhereNoCopyCanBe) {
    TInvertedFixture fx;
    fx.Add(TFixtureTerm{"MANY", {TFixtureBlock{2, {P(1), P(2)}}, TFixtureBlock{3, {P(5), P(7)}}}});
    TFixtureTerm big{"BIG", {}, true, 4};
    big.Blocks.push_back(TFixtureBlock{4, {P(1), P(3)}});
    fx.Add(big);
    fx.Add(TFixtureTerm{"FULL", {TFixtureBlock{1, {P(1)}}, TFixtureBlock{2, {P(5), P(7)}}}});
    const struct {
        const char* Term;
        std::vector<TPosting> Run;
        bool Done;
    } cases[] = {
        {"NEW", {P(1), P(2), P(2)}, true},
        {"MANY", {P(8), P(9)}, true},
        {"MANY", {P(8)}, true},
        {"FULL", {P(8)}, true},
        {"MANY", {P(7)}, false},
        {"MANY", {P(6), P(9)}, false},
        {"MANY", {P(9), P(8)}, false},
        {"BIG", {P(4), P(5)}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Term) + " run of " + std::to_string(c.Run.size()));
        TTempDir dir;
        const std::string whole = dir.File("whole"), once = dir.File("once");
        fx.Write(whole);
        fx.Write(once);
        const std::vector<uint8_t> before = ReadFileBytes(once + ".ifp");
        TSpace a, b;
        ASSERT_EQ(OpenInvertedFileForUpdate(*a, whole.c_str()), 0);
        ASSERT_EQ(OpenInvertedFileForUpdate(*b, once.c_str()), 0);
        const auto n = static_cast<int32_t>(c.Run.size());
        bool done = !c.Done;
        ASSERT_EQ(InsertTermPostingsIfNew(*b, c.Term, c.Run.data(), n, done), kOk);
        EXPECT_EQ(done, c.Done);
        if (!c.Done) {
            EXPECT_EQ(ReadFileBytes(once + ".ifp"), before);
            continue;
        }
        ASSERT_EQ(InsertTermPostings(*a, c.Term, c.Run.data(), n), kOk);
        for (const char* ext : {".n01", ".l01", ".ifp"}) EXPECT_EQ(ReadFileBytes(once + ext), ReadFileBytes(whole + ext)) << ext;
        const TInvertedCheckReport r = CheckInvertedFile(*b);
        EXPECT_TRUE(r.Ok()) << r.Text();
    }
}

}  // namespace
