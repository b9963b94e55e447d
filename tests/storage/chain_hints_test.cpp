// Chain hints: searches that start inside a long chain find what a walk from
// the first block finds, cost a few reads, and survive between sessions (with
// a batch's kept state) only while the files are unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/actualize/actualization.h"
#include "engine/journal/file_access.h"
#include "engine/storage/chain_hints.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"

namespace {

using namespace inv_test;
using namespace tolma;

int64_t gReads = 0;
ssize_t CountingPRead(int fd, void* buffer, size_t count, off_t offset) {
    ++gReads;
    return SystemFileOps().PRead(fd, buffer, count, offset);
}

class ChainHintsTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.File("db");
        CreateEmptyInvertedFile(base_);
        ASSERT_EQ(OpenInvertedFileForUpdate(*space_, base_.c_str()), 0);
    }
    TTermContext& Ctx() { return *space_->TermContexts[0]; }
    void Insert(const std::string& term, const TPosting& p) {
        ASSERT_EQ(InsertTermPosting(*space_, term.c_str(), p), kOk) << term;
        model_[term].push_back(p);
    }
    // A chain of n postings of "LONG" appended in ascending order, plus a
    // neighbour term.
    void BuildLongChain(uint32_t n) {
        for (uint32_t mfn = 1; mfn <= n; ++mfn) {
            Insert("LONG", P(mfn * 2));
            if (mfn % 50 == 0) Insert("OTHER", P(mfn));
        }
    }
    // Reads that one insertion of p into term costs.
    int64_t ReadsOfInsert(const std::string& term, const TPosting& p) {
        TFileOps counting = SystemFileOps();
        counting.PRead = CountingPRead;
        gReads = 0;
        const TFileOps* previous = SetFileOps(&counting);
        const Status st = InsertTermPosting(*space_, term.c_str(), p);
        SetFileOps(previous);
        EXPECT_EQ(st, kOk);
        model_[term].push_back(p);
        return gReads;
    }
    void ExpectMatchesModel() {
        for (auto& [term, postings] : model_) std::stable_sort(postings.begin(), postings.end(), TPostingLess());
        ExpectBrowsingMatches(space_.get(), model_);
        const TInvertedCheckReport r = CheckInvertedFile(*space_);
        EXPECT_TRUE(r.Ok()) << r.Text();
    }

    TTempDir dir_;
    TSpace space_;
    std::string base_;
    TModel model_;
};

TEST_F(ChainHintsTest, AppendToLongChainReadsOnlyItsEnd) {
    BuildLongChain(2000);
    ASSERT_FALSE(Ctx().ChainHints.Empty());
    const int64_t hinted = ReadsOfInsert("LONG", P(5000));
    // Without the hint the walk reads every block of the chain (dozens).
    Ctx().ChainHints.Clear();
    const int64_t walked = ReadsOfInsert("LONG", P(5001));
    EXPECT_LE(hinted, 12);
    EXPECT_GT(walked, 40);
    ExpectMatchesModel();
}

TEST_F(ChainHintsTest, PostingsBelowTheHintedBlockGoWhereTheWalkPutsThem) {
    BuildLongChain(600);
    // Below every posting, between postings, equal to a stored one, at the end.
    for (uint32_t mfn : {1u, 301u, 600u, 1199u, 1200u, 5000u, 3u}) Insert("LONG", P(mfn));
    ASSERT_EQ(FindPosting(*space_, "LONG", P(1199)), 0);
    EXPECT_EQ(PostingField(*space_, 1), 1199);
    ASSERT_EQ(DeletePosting(*space_, "LONG", P(1200)), kOk);
    auto& postings = model_["LONG"];
    postings.erase(std::find(postings.begin(), postings.end(), P(1200)));
    ASSERT_EQ(DeletePosting(*space_, "LONG", P(2)), kOk);
    postings.erase(std::find(postings.begin(), postings.end(), P(2)));
    ExpectMatchesModel();
}

// A hint never decides what is found: one that names a block past the
// posting sought, a block of another term's chain, or no block at all still
// lets a lookup that must find the posting, the count of its copies and a
// deletion find it, and nothing else changes.
TEST_F(ChainHintsTest, AHintThatIsWrongNeverHidesAPosting) {
    BuildLongChain(2000);
    // The block of a term that a lookup of p ends in.
    auto blockOf = [&](const char* term, const TPosting& p) {
        Ctx().ChainHints.Clear();
        EXPECT_EQ(FindPosting(*space_, term, p), 0) << term;
        return Ctx().BlockOffset;
    };
    const int64_t first = blockOf("LONG", P(2));
    struct TCase {
        const char* Name;
        int64_t Hint;
        TPosting Sought;
    };
    const TCase cases[] = {
        {"a block of the chain past the posting", blockOf("LONG", P(3800)), P(1000)},
        {"a block of another term's chain below the posting", blockOf("OTHER", P(1900)), P(3000)},
        {"the control header", 8, P(3002)},
        {"an offset beyond the file", int64_t{1} << 40, P(3004)},
        {"the first block itself", first, P(10)},
    };
    ASSERT_GT(cases[1].Hint, first);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ctx().ChainHints.Set(first, c.Hint);
        int32_t position = 0;
        int64_t block = -1;
        ASSERT_EQ(FindPostingInChain(Ctx(), first, c.Sought, position, block, true), 0);
        EXPECT_EQ(Ctx().Current, c.Sought);
        // The count of its copies and the deletion of one (an actualization
        // that takes the posting away).
        Ctx().ChainHints.Set(first, c.Hint);
        ASSERT_EQ(SetPostingCount(*space_, "LONG", c.Sought, 0), kOk);
        auto& postings = model_["LONG"];
        postings.erase(std::find(postings.begin(), postings.end(), c.Sought));
    }
    ExpectMatchesModel();
}

TEST_F(ChainHintsTest, KeptBetweenSessionsOnlyWhileTheFilesAreUnchanged) {
    BuildLongChain(300);
    const size_t hints = Ctx().ChainHints.Size();
    ASSERT_GT(hints, 0u);
    const std::string key = "chain-hints-test#" + base_;

    SaveChainHints(Ctx(), key, false);
    EXPECT_TRUE(Ctx().ChainHints.Empty());
    LoadChainHints(Ctx(), key, false);
    EXPECT_EQ(Ctx().ChainHints.Size(), hints);
    // Handed out once: a second load finds nothing.
    SaveChainHints(Ctx(), key, false);
    LoadChainHints(Ctx(), key, false);
    LoadChainHints(Ctx(), key, false);
    EXPECT_TRUE(Ctx().ChainHints.Empty());

    struct TChange {
        const char* Name;
        void (*Apply)(const std::string& base);
        bool Kept;
    };
    const TChange changes[] = {
        {"closed and reopened", [](const std::string&) {}, true},
        {"a new term from another writer",
         [](const std::string& base) {
             TSpace other;
             ASSERT_EQ(OpenInvertedFileForUpdate(*other, base.c_str()), 0);
             ASSERT_EQ(InsertTermPosting(*other, "NEWTERM", P(1)), kOk);
         },
         false},
        {"an emptied file", [](const std::string& base) { CreateEmptyInvertedFile(base); }, false},
        {"a leaf file rewritten in place by another writer",
         [](const std::string& base) {
             // Same bytes, a later modification time (past the clock's tick).
             std::this_thread::sleep_for(std::chrono::milliseconds(30));
             const std::vector<uint8_t> leaves = ReadFileBytes(base + ".l01");
             ASSERT_GT(leaves.size(), 64u);
             PatchFile(base + ".l01", 32, std::vector<uint8_t>(leaves.begin() + 32, leaves.begin() + 64));
         },
         false},
    };
    for (const TChange& change : changes) {
        SCOPED_TRACE(change.Name);
        CloseInvertedFile(*space_);
        CreateEmptyInvertedFile(base_);
        model_.clear();
        ASSERT_EQ(OpenInvertedFileForUpdate(*space_, base_.c_str()), 0);
        ASSERT_EQ(BeginInvertedBatch(*space_), kOk);
        BuildLongChain(100);
        ASSERT_FALSE(Ctx().ChainHints.Empty());
        ASSERT_EQ(WriteExactIfpHeader(Ctx()), kOk);
        SaveChainHints(Ctx(), key, true);
        EXPECT_EQ(Ctx().Kept, nullptr);
        CloseInvertedFile(*space_);
        change.Apply(base_);
        ASSERT_EQ(OpenInvertedFileForUpdate(*space_, base_.c_str()), 0);
        LoadChainHints(Ctx(), key, true);
        EXPECT_EQ(!Ctx().ChainHints.Empty(), change.Kept);
        EXPECT_EQ(Ctx().Kept != nullptr, change.Kept);
        if (change.Kept) {
            // The restored batch state goes on where the last session stopped.
            Insert("LONG", P(100000));
            Insert("NEWTERM", P(7));
            EndInvertedBatch(*space_);
            ExpectMatchesModel();
        }
    }
}

}  // namespace
