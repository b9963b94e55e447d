// What a term lookup reads: no posting block until its postings are asked
// for (their count, a step), then the first block's header once; and a leaf
// found sound at one committed state is checked whole again at the next.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/file_ops.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"

using namespace inv_test;
using namespace tolma;

namespace {

// The reads (descriptor, offset) made through the file-operation seam while
// an instance lives. Through the seam nothing is read from a mapping: every
// read the engine makes shows here.
std::vector<std::pair<int, off_t>> gReads;
ssize_t RecordedPRead(int fd, void* buffer, size_t count, off_t offset) {
    gReads.emplace_back(fd, offset);
    return SystemFileOps().PRead(fd, buffer, count, offset);
}

class TReadRecorder {
public:
    TReadRecorder() {
        Ops_ = SystemFileOps();
        Ops_.PRead = RecordedPRead;
        gReads.clear();
        Previous_ = SetFileOps(&Ops_);
    }
    ~TReadRecorder() { SetFileOps(Previous_); }
    // The offsets read of descriptor fd since the last call, past the posting
    // file's control header (offset 0) when fd is that file.
    std::vector<off_t> Take(int fd) {
        std::vector<off_t> offsets;
        for (const auto& [readFd, offset] : gReads)
            if (readFd == fd && offset != 0) offsets.push_back(offset);
        gReads.clear();
        return offsets;
    }

private:
    TFileOps Ops_{};
    const TFileOps* Previous_ = nullptr;
};

struct TKeyBuffer {
    char Text[256] = {};
    explicit TKeyBuffer(const std::string& s) { std::memcpy(Text, s.data(), s.size()); }
};

class TermLookupReads : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.File("db");
        TInvertedFixture fx;
        fx.AddSimple("ALPHA", {P(1)});
        fx.AddSimple("MANY", {P(1), P(2), P(4), P(8), P(10)}, 6);
        fx.AddSimple("OMEGA", {P(3), P(5)});
        layout_ = fx.Write(base_);
        ASSERT_EQ(Tolmainitterm(space_.get(), base_.c_str()), 0);
        postingFile_ = space_->TermContexts[0]->PostingFile;
    }
    int32_t Find(const std::string& term) {
        TKeyBuffer key(term);
        return Tolmafind(space_.get(), key.Text);
    }
    TTempDir dir_;
    TSpace space_;
    std::string base_;
    TFixtureLayout layout_;
    int postingFile_ = -1;
};

TEST_F(TermLookupReads, PostingHeaderReadOnlyWhenAskedAndOnce) {
    TReadRecorder reads;
    ASSERT_EQ(Find("MANY"), 0);
    EXPECT_TRUE(reads.Take(postingFile_).empty());
    // The count reads the first block's header, once.
    EXPECT_EQ(Tolmanposts(space_.get()), 5);
    EXPECT_EQ(reads.Take(postingFile_), (std::vector<off_t>{layout_.FirstBlock[1]}));
    EXPECT_EQ(Tolmanposts(space_.get()), 5);
    EXPECT_TRUE(reads.Take(postingFile_).empty());
    // A lookup of a key that is no term leaves the next term's postings to
    // be asked for in the same way.
    EXPECT_EQ(Find("B"), -202);
    EXPECT_TRUE(reads.Take(postingFile_).empty());
    EXPECT_EQ(Tolmanposts(space_.get()), 5);
    EXPECT_EQ(reads.Take(postingFile_), (std::vector<off_t>{layout_.FirstBlock[1]}));
}

TEST_F(TermLookupReads, EveryPostingCallPreparesThePostingsFirst) {
    // Each call as the first after a lookup answers as after Tolmainitpost.
    ASSERT_EQ(Find("OMEGA"), 0);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 0);  // before the first step
    EXPECT_EQ(Tolmanposts(space_.get()), 2);
    ASSERT_EQ(Find("OMEGA"), 0);
    ASSERT_EQ(Tolmanxtpost(space_.get()), 0);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 3);
    EXPECT_EQ(Tolmanposts(space_.get()), 2);
    ASSERT_EQ(Tolmanxtpost(space_.get()), 0);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 5);
    EXPECT_EQ(Tolmanxtpost(space_.get()), -401);
    // A step of the dictionary prepares its term's postings itself.
    ASSERT_EQ(Find("ALPHA"), 0);
    TKeyBuffer next("");
    ASSERT_EQ(Tolmanxtterm(space_.get(), next.Text), 0);
    EXPECT_STREQ(next.Text, "MANY");
    EXPECT_EQ(Tolmanposts(space_.get()), 5);
}

TEST_F(TermLookupReads, PostingSearchLeavesTheCountOfItsTerm) {
    const TTolmaPosting present{4, 1, 1, 1}, absent{5, 1, 1, 1};
    EXPECT_EQ(TolmaFindPosting(space_.get(), "MANY", &present), 0);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 4);
    EXPECT_EQ(Tolmanposts(space_.get()), 5);
    EXPECT_EQ(TolmaFindPosting(space_.get(), "MANY", &absent), 1);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 8);
    EXPECT_EQ(Tolmanposts(space_.get()), 5);
    ASSERT_EQ(Tolmanxtpost(space_.get()), 0);
    EXPECT_EQ(Tolmaposting(space_.get(), 1), 10);
}

TEST_F(TermLookupReads, DamagedFirstBlockFoundWhenThePostingsAreAskedFor) {
    // Used above Capacity: the header fails its check.
    PatchFile(base_ + ".ifp", layout_.FirstBlock[2] + 12, Be32Bytes({9}));
    EXPECT_EQ(Find("OMEGA"), 0);
    EXPECT_EQ(Tolmanposts(space_.get()), -401);  // an error, never a count of 0
    EXPECT_EQ(Tolmanxtpost(space_.get()), -401);
    EXPECT_EQ(Tolmainitpost(space_.get()), -401);
}

// A leaf found sound at one committed state is not checked whole again while
// the reader reads at that state; a commit moves it, and then a damage of an
// entry that the search for the key never reaches is found again.
TEST(TermLookupLeafChecks, LeafCheckedAgainAfterACommit) {
    TTempDir dir;
    const std::string base = dir.File("db");
    TInvertedFixture fx;
    const char* const kTerms[] = {"K1", "K2", "K3", "K4", "K5", "K6", "K7", "K8", "Z1"};
    for (const char* term : kTerms) fx.AddSimple(term, {P(1)});
    fx.Write(base, true, 8);  // leaf 1: K1..K8, leaf 2: Z1
    TSpace writer;
    ASSERT_EQ(OpenInvertedFileForUpdate(*writer, base.c_str()), 0);
    const TTolmaPosting posting{2, 1, 1, 1};
    ASSERT_EQ(InsertTerm(writer.get(), "Z2", &posting), 0);  // the journal made by a commit

    TSpace reader;
    ASSERT_EQ(Tolmainitterm(reader.get(), base.c_str()), 0);
    for (int round = 0; round < 2; ++round) {
        TKeyBuffer key("K1");
        ASSERT_EQ(Tolmafind(reader.get(), key.Text), 0);
    }
    // Entry 8 of leaf 1 gets a key length no entry may have; the search for
    // K1 bisects entries 4, 2 and 1 only.
    PatchFile(base + ".l01", 16 + 12 * 7, {0x01, 0x00});
    ASSERT_EQ(InsertTerm(writer.get(), "Z3", &posting), 0);  // a commit in leaf 2
    TKeyBuffer key("K1");
    EXPECT_EQ(Tolmafind(reader.get(), key.Text), -401);
}

}  // namespace
