// Opening the inverted file (single and ten parts), dictionary search and
// browsing, and posting reading through the exported calls.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/foundation/text_list.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"

namespace {

using namespace inv_test;
using tolma::TTermNode;

// The 256-byte buffer the exported calls read the key from and write the answer term into. At most
// 255 bytes are copied into the zeroed array, so a NUL always ends it; Str reads up to that NUL.
struct TKey {
    char Text[256];
    explicit TKey(const std::string& s) {
        std::memset(Text, 0, sizeof Text);
        std::memcpy(Text, s.data(), std::min<size_t>(s.size(), 255));
    }
    std::string Str() const { return Text; }
};

// ---- Opening and parts ------------------------------------------------------

TEST(InvertedOpen, MissingLeafFileFailsAndLeavesNothingOpen) {
    // Without the leaf file, the open answers -401 and undoes itself: no context, no path, and
    // later calls answer -401 rather than touching half-opened files.
    TTempDir dir;
    const std::string base = dir.File("db");
    CreateEmptyInvertedFile(base);
    std::filesystem::remove(base + ".l01");
    TSpace space;
    EXPECT_EQ(Tolmainitterm(space.get(), base.c_str()), -401);
    EXPECT_EQ(space->TermContexts[0], nullptr);
    EXPECT_EQ(space->InvPath, nullptr);
    TKey key("A");
    EXPECT_EQ(Tolmafind(space.get(), key.Text), -401);
}

// Closing a space that has never been opened must be harmless and leaves CurrentPart at 0. A real
// close clears both the context and InvPath.
TEST(InvertedOpen, OpensSetsPathAndClosesHarmlessly) {
    TTempDir dir;
    const std::string base = dir.File("db");
    CreateEmptyInvertedFile(base);
    TSpace space;
    Tolmacloseterm(space.get());  // nothing open
    EXPECT_EQ(space->CurrentPart, 0);
    ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0);
    ASSERT_NE(space->InvPath, nullptr);
    EXPECT_EQ(std::string(space->InvPath), base);
    EXPECT_EQ(space->Partitioned, 0);
    Tolmacloseterm(space.get());
    EXPECT_EQ(space->TermContexts[0], nullptr);
    EXPECT_EQ(space->InvPath, nullptr);
}

// Nine boundaries split the dictionary into ten parts.
const std::vector<std::string> kBounds{"B", "D", "F", "H", "J", "L", "N", "P", "R"};

// Vector index n becomes part n+1 and holds the letter 'A'+2n (Mfn n+1) and that letter followed
// by "Z" (Mfn n+100). Part 1 holds A and AZ, part 3 holds E and EZ, part 10 holds S and SZ; each
// boundary letter falls between two parts.
std::vector<TInvertedFixture> TwoTermsPerPart() {
    std::vector<TInvertedFixture> parts(10);
    for (int n = 0; n < 10; ++n) {
        const std::string t(1, static_cast<char>('A' + 2 * n));
        parts[n].AddSimple(t, {P(static_cast<uint32_t>(n + 1))});
        parts[n].AddSimple(t + "Z", {P(static_cast<uint32_t>(n + 100))});
    }
    return parts;
}

TEST(InvertedOpen, TenPartsOpenPartitionedAndAMissingPartFallsBack) {
    TTempDir dir;
    const std::string base = dir.File("p");
    WritePartitioned(base, kBounds, TwoTermsPerPart());
    {
        TSpace space;
        ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0);
        EXPECT_EQ(space->Partitioned, 1);
        EXPECT_EQ(space->BoundaryTerms->Count, 9);
        // Slots 0..10 are all filled: the main files plus one context per part.
        for (int n = 0; n <= 10; ++n) EXPECT_NE(space->TermContexts[n], nullptr);
        // A second open closes the first one's parts first.
        ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0);
        EXPECT_EQ(space->Partitioned, 1);
    }
    // With one part's node file gone, the open falls back to the single main files: not
    // partitioned, no boundaries, no part contexts. Here the main files are empty, so a lookup
    // answers -202 with an empty buffer.
    std::filesystem::remove(base + ".n01_3");
    TSpace space;
    ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0);
    EXPECT_EQ(space->Partitioned, 0);
    EXPECT_EQ(space->BoundaryTerms->Count, 0);
    for (int n = 1; n <= 10; ++n) EXPECT_EQ(space->TermContexts[n], nullptr);
    TKey key("A");
    EXPECT_EQ(Tolmafind(space.get(), key.Text), -202);  // the main files are empty
    EXPECT_EQ(key.Str(), "");
}

TEST(InvertedOpen, BoundaryFileWithOtherThanNineLinesIsIgnored) {
    TTempDir dir;
    const std::string base = dir.File("p");
    WritePartitioned(base, kBounds, TwoTermsPerPart());
    for (int lines : {8, 10}) {
        std::string inv;
        // The .inv file holds one boundary per line; 8 or 10 lines are not taken as boundaries.
        for (int i = 0; i < lines; ++i) inv += "T" + std::to_string(i) + "\n";
        WriteFileBytes(base + ".inv", std::vector<uint8_t>(inv.begin(), inv.end()));
        TSpace space;
        ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0);
        EXPECT_EQ(space->Partitioned, 0) << lines;
        EXPECT_EQ(space->BoundaryTerms->Count, 0);
    }
}

TEST(InvertedOpen, TermPartOfRoutesByBoundaries) {
    TTempDir dir;
    const std::string base = dir.File("p");
    WritePartitioned(base, kBounds, TwoTermsPerPart());
    TSpace space;
    ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0);
    struct TCase {
        const char* Term;
        int32_t Part;
    } cases[] = {{"B", 1}, {"BA", 2}, {"", 1}, {"A", 1}, {"R", 9}, {"RA", 10}, {"ZZZ", 10}, {"H", 4}};
    for (const TCase& c : cases) {
        EXPECT_EQ(tolma::TermPartOf(*space, c.Term), c.Part) << c.Term;
        // TermPartOf also sets CurrentPart as it routes.
        EXPECT_EQ(space->CurrentPart, c.Part);
    }
    TSpace single;
    CreateEmptyInvertedFile(dir.File("s"));
    ASSERT_EQ(Tolmainitterm(single.get(), dir.File("s").c_str()), 0);
    single->CurrentPart = 5;
    // An unpartitioned file always routes to 0 and resets CurrentPart, whatever it held.
    EXPECT_EQ(tolma::TermPartOf(*single, "X"), 0);
    EXPECT_EQ(single->CurrentPart, 0);
}

// ---- Dictionary search and browsing -------------------------------------------

class DictionaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.File("db");
        TInvertedFixture fx;
        // Three leaves of two terms: (ABC, ABD) (B, C) (D, E).
        for (const char* t : {"ABC", "ABD", "B", "C", "D", "E"}) fx.AddSimple(t, {P(static_cast<uint32_t>(t[0]))});
        // Mfn is the term's first byte, so each term has one posting.
        fx.Write(base_, true, 2);
        ASSERT_EQ(Tolmainitterm(space_.get(), base_.c_str()), 0);
    }
    TTempDir dir_;
    TSpace space_;
    std::string base_;
};

// Each case gives the status and the buffer: 0 when found; -202 with the next term when the key is
// absent; -203 with the last term when the key is past the end. Trailing blanks are ignored ("ABC
// \t" finds ABC), and "  " acts as the empty key, landing on the first term.
TEST_F(DictionaryTest, FindAnswersAndBuffers) {
    struct TCase {
        const char* Key;
        int32_t Status;
        const char* Buffer;
    } cases[] = {
        {"ABC", 0, "ABC"},      {"E", 0, "E"},        {"AB", -202, "ABC"}, {"A", -202, "ABC"},
        {"ABCD", -202, "ABD"},  {"BA", -202, "C"},    {"ABE", -202, "B"},  {"CZ", -202, "D"},
        {"F", -203, "E"},       {"ABC \t", 0, "ABC"}, {"  ", -202, "ABC"},
    };
    for (const TCase& c : cases) {
        TKey key(c.Key);
        EXPECT_EQ(Tolmafind(space_.get(), key.Text), c.Status) << c.Key;
        EXPECT_EQ(key.Str(), c.Buffer) << c.Key;
    }
}

TEST_F(DictionaryTest, StepsAcrossLeavesBothWays) {
    // -202 still places the cursor on the next term, so the steps start from B and cross leaf
    // borders in both directions.
    TKey key("ABE");  // between leaves 1 and 2: cursor on B
    ASSERT_EQ(Tolmafind(space_.get(), key.Text), -202);
    ASSERT_EQ(Tolmanxtterm(space_.get(), key.Text), 0);
    EXPECT_EQ(key.Str(), "C");
    ASSERT_EQ(Tolmaprevterm(space_.get(), key.Text), 0);
    EXPECT_EQ(key.Str(), "B");
    ASSERT_EQ(Tolmaprevterm(space_.get(), key.Text), 0);
    EXPECT_EQ(key.Str(), "ABD");
    EXPECT_EQ(Tolmanposts(space_.get()), 1);

    std::vector<std::string> back = ReadAllBackward(space_.get());
    EXPECT_EQ(back, (std::vector<std::string>{"E", "D", "C", "B", "ABD", "ABC"}));
    // At the first term: -204, the cursor stays, the buffer is emptied.
    EXPECT_EQ(Tolmaprevterm(space_.get(), key.Text), -204);
    EXPECT_EQ(key.Str(), "");
    EXPECT_EQ(Tolmanposts(space_.get()), 0);
    EXPECT_EQ(Tolmanxtpost(space_.get()), -401);
    // The failed step left the cursor on ABC, so the next step gives ABD.
    ASSERT_EQ(Tolmanxtterm(space_.get(), key.Text), 0);
    EXPECT_EQ(key.Str(), "ABD");
}

TEST_F(DictionaryTest, AfterTheLastTerm) {
    TKey key("ZZ");
    ASSERT_EQ(Tolmafind(space_.get(), key.Text), -203);
    EXPECT_EQ(key.Str(), "E");
    // Past the end, the next step answers -203 and empties the buffer, but the cursor stays on E,
    // so a step back gives D.
    EXPECT_EQ(Tolmanxtterm(space_.get(), key.Text), -203);
    EXPECT_EQ(key.Str(), "");
    ASSERT_EQ(Tolmaprevterm(space_.get(), key.Text), 0);
    EXPECT_EQ(key.Str(), "D");
}

TEST(DictionaryEmpty, EmptyDictionaryAndFreshCursor) {
    TTempDir dir;
    const std::string base = dir.File("db");
    CreateEmptyInvertedFile(base);
    TSpace space;
    ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0);
    TKey key("ANY");
    // A fresh cursor has nothing to step from: -203, and the buffer is not written.
    EXPECT_EQ(Tolmanxtterm(space.get(), key.Text), -203);
    EXPECT_EQ(key.Str(), "ANY");  // no cursor: buffer unchanged
    EXPECT_EQ(Tolmafind(space.get(), key.Text), -202);
    EXPECT_EQ(key.Str(), "");
    // A root word of 0 in a longer file is empty too.
    WriteFileBytes(base + ".n01", std::vector<uint8_t>(4096, 0));
    TKey again("X");
    EXPECT_EQ(Tolmafind(space.get(), again.Text), -202);
    EXPECT_EQ(again.Str(), "");
}

class PartitionedTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.File("p");
        WritePartitioned(base_, kBounds, TwoTermsPerPart());
        ASSERT_EQ(Tolmainitterm(space_.get(), base_.c_str()), 0);
        ASSERT_EQ(space_->Partitioned, 1);
    }
    TTempDir dir_;
    TSpace space_;
    std::string base_;
};

// Unlike the single-file test, where "A" before "ABC" gave -202, a key before the first term of a
// partitioned file answers -204 and puts the first term in the buffer.
TEST_F(PartitionedTest, BeginningEndAndPartBorders) {
    TKey key("  ");
    EXPECT_EQ(Tolmafind(space_.get(), key.Text), -204);
    EXPECT_EQ(key.Str(), "A");
    TKey before("0");
    EXPECT_EQ(Tolmafind(space_.get(), before.Text), -204);
    EXPECT_EQ(before.Str(), "A");

    TKey last("EZ");  // last term of part 3
    ASSERT_EQ(Tolmafind(space_.get(), last.Text), 0);
    EXPECT_EQ(space_->CurrentPart, 3);
    // Stepping past a part's last term moves into the next part: CurrentPart goes 3 to 4, and
    // posting counts come from the new part.
    ASSERT_EQ(Tolmanxtterm(space_.get(), last.Text), 0);
    EXPECT_EQ(last.Str(), "G");
    EXPECT_EQ(space_->CurrentPart, 4);
    EXPECT_EQ(Tolmanposts(space_.get()), 1);
    ASSERT_EQ(Tolmaprevterm(space_.get(), last.Text), 0);
    EXPECT_EQ(last.Str(), "EZ");
    EXPECT_EQ(space_->CurrentPart, 3);

    TKey end("SZ");
    ASSERT_EQ(Tolmafind(space_.get(), end.Text), 0);
    EXPECT_EQ(Tolmanxtterm(space_.get(), end.Text), -203);
    TKey first("A");
    ASSERT_EQ(Tolmafind(space_.get(), first.Text), 0);
    EXPECT_EQ(Tolmaprevterm(space_.get(), first.Text), -204);

    // A key beyond the last term of its part: -203 with that part's last term.
    TKey gap("CZZ");
    EXPECT_EQ(Tolmafind(space_.get(), gap.Text), -203);
    EXPECT_EQ(gap.Str(), "CZ");

    const auto all = ReadAllForward(space_.get());
    // Ten parts of two terms each, read both ways across every border.
    ASSERT_EQ(all.size(), 20u);
    EXPECT_EQ(all.back().Term, "SZ");
    EXPECT_EQ(ReadAllBackward(space_.get()).size(), 20u);
}

TEST_F(PartitionedTest, StepIntoAnEmptyPart) {
    tolma::CloseInvertedFile(*space_);
    // Part 4's node and leaf files become empty before the reopen. A step from part 3's last term
    // then answers -202 with an empty buffer instead of going on to part 5.
    for (const char* ext : {".n01_4", ".l01_4"}) WriteFileBytes(base_ + ext, {});
    ASSERT_EQ(Tolmainitterm(space_.get(), base_.c_str()), 0);
    TKey key("EZ");
    ASSERT_EQ(Tolmafind(space_.get(), key.Text), 0);
    EXPECT_EQ(Tolmanxtterm(space_.get(), key.Text), -202);
    EXPECT_EQ(key.Str(), "");
}

TEST_F(PartitionedTest, StepIntoADamagedPartIsAnError) {
    // Part 4's own files are untouched, so "G" is found; it is stepping into the damaged part 3
    // from either side that must answer -401.
    PatchFile(base_ + ".l01_3", 12, {0x00, 0xAA});  // part 3's only leaf fails its check
    TKey key("G");  // first term of part 4
    ASSERT_EQ(Tolmafind(space_.get(), key.Text), 0);
    EXPECT_EQ(Tolmaprevterm(space_.get(), key.Text), -401);
    TKey before("CZ");  // last term of part 2
    ASSERT_EQ(Tolmafind(space_.get(), before.Text), 0);
    EXPECT_EQ(Tolmanxtterm(space_.get(), before.Text), -401);
}

// ---- Posting reading ------------------------------------------------------------

class PostingTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.File("db");
        TInvertedFixture fx;
        // Each term covers a case for the posting reader: empty first or middle blocks, a negative
        // Mfn, and big lists whose descriptors differ from their data.
        TFixtureTerm zero{"ZERO", {TFixtureBlock{2, {}, 0}}};
        fx.Add(zero);
        // First block emptied, the second holds postings.
        fx.Add(TFixtureTerm{"EMPTYFIRST", {TFixtureBlock{1, {}}, TFixtureBlock{2, {P(5), P(6)}}}});
        // An emptied middle block.
        fx.Add(TFixtureTerm{"MIDDLE", {TFixtureBlock{2, {P(1), P(2)}}, TFixtureBlock{3, {}}, TFixtureBlock{2, {P(7)}}}});
        // A posting with a negative Mfn in the second slot.
        fx.Add(TFixtureTerm{"BAD", {TFixtureBlock{3, {P(1), P(0x80000001u), P(3)}}}});
        // Big list: first data block emptied.
        TFixtureTerm big{"BIG", {}, true, 4};
        TFixtureBlock emptied{2, {}};
        // The descriptor claims a first posting of 1 while the block holds none, so the reader
        // must trust the block, not the descriptor.
        emptied.DescriptorFirst = P(1);
        big.Blocks = {emptied, TFixtureBlock{2, {P(4, 2), P(9)}}};
        fx.Add(big);
        // Big list whose only data block is empty.
        TFixtureTerm hollow{"HOLLOW", {}, true, 2};
        hollow.Blocks = {emptied};
        // The total says 1 but the only data block is empty.
        hollow.BigTotal = 1;
        fx.Add(hollow);
        fx.AddSimple("MANY", {P(1, 2, 3, 4), P(2), P(2, 5), P(8), P(10)}, 6);
        // Big list of two data blocks with a gap between them.
        TFixtureTerm pair{"PAIR", {}, true, 2};
        pair.Blocks = {TFixtureBlock{2, {P(1), P(2)}}, TFixtureBlock{2, {P(8), P(9)}}};
        fx.Add(pair);
        layout_ = fx.Write(base_);
        ASSERT_EQ(Tolmainitterm(space_.get(), base_.c_str()), 0);
    }
    // Looks up a term through TKey and drops the buffer, leaving the cursor and postings ready for
    // the posting calls.
    int32_t Find(const std::string& term) {
        TKey key(term);
        return Tolmafind(space_.get(), key.Text);
    }
    TTempDir dir_;
    TSpace space_;
    std::string base_;
    TFixtureLayout layout_;
};

TEST_F(PostingTest, TermWithoutPostings) {
    ASSERT_EQ(Find("ZERO"), 0);
    EXPECT_EQ(Tolmanposts(space_.get()), 0);
    // With no postings, stepping and reading fields both answer -401.
    EXPECT_EQ(Tolmanxtpost(space_.get()), -401);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), -401);
}

TEST_F(PostingTest, EmptyBlocksArePassedOver) {
    ASSERT_EQ(Find("EMPTYFIRST"), 0);
    EXPECT_EQ(Tolmanposts(space_.get()), 2);
    EXPECT_EQ(ReadCursorPostings(space_.get()), (std::vector<TPosting>{P(5), P(6)}));
    ASSERT_EQ(Find("MIDDLE"), 0);
    EXPECT_EQ(ReadCursorPostings(space_.get()), (std::vector<TPosting>{P(1), P(2), P(7)}));
    ASSERT_EQ(Find("BIG"), 0);
    EXPECT_EQ(Tolmanposts(space_.get()), 2);
    // The count skips the emptied first block, and the reader does not take the descriptor's P(1)
    // as a posting.
    EXPECT_EQ(ReadCursorPostings(space_.get()), (std::vector<TPosting>{P(4, 2), P(9)}));
}

TEST_F(PostingTest, BigListWithoutPostingsAnswersNotFound) {
    TKey key("HOLLOW");
    ASSERT_EQ(tolma::FindTerm(*space_, key.Text, true), 0);  // prepares the postings
    EXPECT_EQ(Tolmainitpost(space_.get()), -202);
    EXPECT_EQ(Tolmanxtpost(space_.get()), -401);
}

TEST_F(PostingTest, FieldsOfTheCurrentPosting) {
    ASSERT_EQ(Find("MANY"), 0);
    EXPECT_EQ(Tolmanposts(space_.get()), 5);
    // Before the first step, every field reads 0.
    for (int16_t f = 1; f <= 4; ++f) EXPECT_EQ(Tolmaposting(space_.get(), f), 0);  // before the first step
    ASSERT_EQ(Tolmanxtpost(space_.get()), 0);
    // The fields follow P's argument order, P(1,2,3,4) giving Mfn 1, Tag 2, Occurrence 3, Position
    // 4. Field numbers outside 1..4 answer -401.
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 1);
    EXPECT_EQ(Tolmaposting(space_.get(), 2), 2);
    EXPECT_EQ(Tolmaposting(space_.get(), 3), 3);
    EXPECT_EQ(Tolmaposting(space_.get(), 4), 4);
    EXPECT_EQ(Tolmaposting(space_.get(), 5), -401);
    EXPECT_EQ(Tolmaposting(space_.get(), 0), -401);
}

TEST_F(PostingTest, NegativeMfnEndsTheStream) {
    ASSERT_EQ(Find("BAD"), 0);
    EXPECT_EQ(Tolmanxtpost(space_.get()), 0);
    // The negative Mfn in the second slot ends the stream with -401; after that the count reads 0
    // and stepping keeps failing.
    EXPECT_EQ(Tolmanxtpost(space_.get()), -401);
    EXPECT_EQ(Tolmanposts(space_.get()), 0);
    EXPECT_EQ(Tolmanxtpost(space_.get()), -401);
}

TEST_F(PostingTest, FindPosting) {
    const TTolmaPosting present{2, 5, 1, 1}, between{3, 0, 0, 0}, beyond{99, 0, 0, 0}, first{0, 0, 0, 0};
    // An absent term answers -202, a term past the end answers -203, and a term without postings
    // answers -202, like an absent term.
    EXPECT_EQ(TolmaFindPosting(space_.get(), "NOPE", &present), -202);
    EXPECT_EQ(TolmaFindPosting(space_.get(), "ZZZZ", &present), -203);
    EXPECT_EQ(TolmaFindPosting(space_.get(), "ZERO", &present), -202);

    EXPECT_EQ(TolmaFindPosting(space_.get(), "MANY", &present), 0);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 2);
    EXPECT_EQ(Tolmaposting(space_.get(), 2), 5);
    // The stream goes on after the posting found.
    ASSERT_EQ(Tolmanxtpost(space_.get()), 0);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 8);

    // An absent posting answers 1 and makes the next greater posting current: 3 falls between
    // P(2,5) and P(8), so Mfn 8. A sought posting of all zeros gives the first posting, Mfn 1.
    EXPECT_EQ(TolmaFindPosting(space_.get(), "MANY", &between), 1);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 8);
    EXPECT_EQ(TolmaFindPosting(space_.get(), "MANY", &first), 1);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 1);

    // Every posting is smaller: the cursor is at the end of the stream.
    EXPECT_EQ(TolmaFindPosting(space_.get(), "MANY", &beyond), -401);
    EXPECT_EQ(Tolmanxtpost(space_.get()), -401);

    // In a chain the later block is searched; in a big list the data block.
    const TTolmaPosting seven{7, 1, 1, 1}, nine{9, 1, 1, 1}, five{5, 0, 0, 0};
    EXPECT_EQ(TolmaFindPosting(space_.get(), "MIDDLE", &seven), 0);
    EXPECT_EQ(TolmaFindPosting(space_.get(), "BIG", &nine), 0);
    // 5 is above P(4,2) in the data block and below P(9), so the answer is 1 with 9 current.
    EXPECT_EQ(TolmaFindPosting(space_.get(), "BIG", &five), 1);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 9);
    // Between two blocks of a chain: the next block's first posting.
    const TTolmaPosting three{3, 0, 0, 0};
    EXPECT_EQ(TolmaFindPosting(space_.get(), "MIDDLE", &three), 1);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 7);
}

// In a big list the data block searched is the last whose first posting is
// not greater; a posting above all of that block but below the next block is
// absent: 1, with the next block's first posting current.
TEST_F(PostingTest, FindPostingBetweenDataBlocksOfABigList) {
    struct TCase {
        TTolmaPosting Sought;
        int32_t Status;
        int32_t CurrentMfn;
    } cases[] = {
        {{5, 0, 0, 0}, 1, 8}, {{2, 1, 1, 1}, 0, 2}, {{8, 1, 1, 1}, 0, 8},
        {{0, 0, 0, 0}, 1, 1}, {{9, 1, 1, 2}, -401, -401},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TolmaFindPosting(space_.get(), "PAIR", &c.Sought), c.Status) << c.Sought.Mfn;
        EXPECT_EQ(Tolmaposting(space_.get(), 1), c.CurrentMfn) << c.Sought.Mfn;
    }
}

}  // namespace
