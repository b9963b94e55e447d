// The search driver over a hand-made database, and the exported search calls:
// whole expressions, step references, the mutex of the guarded search.
#include "engine/search/search_driver.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/api/guarded_search.h"
#include "engine/journal/named_mutex.h"
#include "engine/foundation/text_list.h"
#include "engine/search/exported_term_source.h"
#include "engine/search/term_state.h"
#include "engine/storage/writer_lock.h"
#include "search/search_fixture.h"

namespace {

using namespace search_test;

TTermPostings DriverTerms() {
    return {
        {"K=A", {P(1, 200, 1, 1), P(2, 200, 1, 1), P(3, 200, 1, 1), P(4, 200, 1, 5)}},
        {"K=B", {P(2, 200, 1, 2), P(3, 200, 1, 4), P(5, 200, 1, 1), P(4, 200, 1, 6)}},
        {"K=C", {P(3, 200, 1, 9), P(4), P(6)}},
        {"K=A B", {P(9)}},
        {"#1", {P(8)}},
    };
}

class SearchDriver : public ::testing::Test {
protected:
    void SetUp() override { tolma::SearchState().Reset(); }
    TSearchDb Db_{DriverTerms()};
};

TEST_F(SearchDriver, Expressions) {
    const struct {
        const char* Expression;
        TMfns Mfns;
    } cases[] = {
        {"", {}},
        {"K=A", {1, 2, 3, 4}},
        {"K=A + K=C", {1, 2, 3, 4, 6}},
        {"K=A * K=B", {2, 3, 4}},
        {"K=A ^ K=B", {1}},
        {"(K=A + K=B) * K=C", {3, 4}},
        {"K=A (G) K=B", {2, 3, 4}},
        {"K=A . K=B", {2, 4}},
        {"K=A .. K=B", {2, 4}},
        {"K=A $ K=B", {2, 4}},
        {"K=B ........... K=A", {}},     // eleven dots: adjacent in order
        {"K=A ........... K=B", {2, 4}},
        {"\"K=A B\"", {9}},
        {"K=A$", {1, 2, 3, 4, 9}},
        {"(K=B * K=C) + #1", {3, 4}},     // "#1" is step 1's result, never a term
        {"K=A + #7", {1, 2, 3, 4}},       // a step that does not exist is dropped
        {"K=A) (K=C", {3, 4, 6}},
        // Proximity of A and B, then with C: a context operator over an
        // earlier result is an AND.
        {"K=A . K=B $ K=C", {4}},
        {"(K=A + K=B) (F) K=C", {3, 4}},
    };
    for (const auto& c : cases) EXPECT_EQ(Db_.Search(c.Expression), c.Mfns) << c.Expression;
}

// A work budget stops a truncation at its key bound and the whole search at
// its key and posting bounds; what was read stands and the cut is reported.
TEST_F(SearchDriver, WorkBudgetCutsTheSearch) {
    const struct {
        int64_t KeysPerScan, Keys, Postings;
        const char* Expression;
        TMfns Mfns;
        bool Cut;
    } cases[] = {
        {0, 0, 0, "K=A$", {1, 2, 3, 4, 9}, false},
        {2, 0, 0, "K=A$", {1, 2, 3, 4, 9}, false},
        {1, 0, 0, "K=A$", {1, 2, 3, 4}, true},       // "K=A B" is the second key
        {0, 0, 2, "K=A$", {1, 2}, true},
        {0, 0, 5, "K=A$", {1, 2, 3, 4, 9}, true},     // a bound reached counts as a cut
        {0, 0, 6, "K=A$", {1, 2, 3, 4, 9}, false},
        {0, 1, 0, "K=A + K=C", {1, 2, 3, 4}, true},   // K=C would be the second key
        {0, 0, 4, "K=A . K=B", {}, true},             // no posting left for K=B
    };
    for (const auto& c : cases) {
        tolma::TSearchBudget budget;
        budget.MaxKeysPerScan = c.KeysPerScan;
        budget.MaxKeys = c.Keys;
        budget.MaxPostings = c.Postings;
        tolma::TSearchBuild build = tolma::LibrarySearchBuild();
        build.Budget = &budget;
        EXPECT_EQ(Db_.Search(c.Expression, build), c.Mfns) << c.Expression << " " << c.Postings;
        EXPECT_EQ(budget.Cut, c.Cut) << c.Expression << " " << c.Postings;
        if (c.Postings > 0) {
            EXPECT_LE(budget.PostingsRead, c.Postings) << c.Expression;
        }
    }
}

// 300 records, each with the words W00 .. W19 at positions 1 .. 20 of one
// field: a context operator over truncations reads every posting twice and
// checks every record.
TTermPostings WordRunTerms() {
    TTermPostings terms;
    for (uint32_t k = 0; k < 20; ++k) {
        char key[8];
        std::snprintf(key, sizeof key, "K=W%02u", k);
        std::vector<TPosting> postings;
        for (uint32_t mfn = 1; mfn <= 300; ++mfn) postings.push_back(P(mfn, 200, 1, k + 1));
        terms.push_back({key, postings});
    }
    return terms;
}

// The work bound counts what the search does, the context check included:
// within it the answer is whole; below it the search stops with a part of the
// answer, having done at most one batch or one record's check more.
TEST(SearchWork, WorkBoundStopsContextOperatorsOverTruncations) {
    tolma::SearchState().Reset();
    TSearchDb db(WordRunTerms());
    for (const char* expression : {"K=W$ . K=W$", "K=W$ (G) K=W$", "K=W$ (F) K=W$", "\"K=W$\" . \"K=W$\""}) {
        TMfns all;
        for (int32_t mfn = 1; mfn <= 300; ++mfn) all.push_back(mfn);
        tolma::TSearchBudget whole;
        tolma::TSearchBuild build = tolma::LibrarySearchBuild();
        build.Budget = &whole;
        ASSERT_EQ(db.Search(expression, build), all) << expression;
        EXPECT_FALSE(whole.Cut) << expression;
        // Two reads of 6000 postings and 20 keys, and the check of 300 records.
        EXPECT_GT(whole.Work, 2 * (6000 + 20) + 300) << expression;
        for (const int64_t bound : {whole.Work, whole.Work / 2, int64_t{12040} + 500, int64_t{3000}, int64_t{1}}) {
            tolma::TSearchBudget budget;
            budget.MaxWork = bound;
            build.Budget = &budget;
            const TMfns found = db.Search(expression, build);
            EXPECT_EQ(budget.Cut, bound < whole.Work) << expression << " " << bound;
            EXPECT_LE(budget.Work, bound + 2000) << expression << " " << bound;
            EXPECT_TRUE(std::includes(all.begin(), all.end(), found.begin(), found.end())) << expression << " " << bound;
            if (bound < whole.Work) {
                EXPECT_LT(found.size(), all.size()) << expression << " " << bound;
            }
        }
    }
}

TEST_F(SearchDriver, DescendingOrderSwitch) {
    TIntList result;
    EXPECT_EQ(tolma::RunSearchExpression(tolma::GatewaySearchBuild(), Db_.Space(), "K=A + K=C", result, true), 0);
    EXPECT_EQ(ListOf(result), (TMfns{6, 4, 3, 2, 1}));
}

TEST_F(SearchDriver, AbsentContextFailsTheSearch) {
    TIntList result;
    result.Add(5);
    EXPECT_EQ(tolma::RunSearchExpression(tolma::LibrarySearchBuild(), nullptr, "(K=A + K=B) * K=C", result), -1);
    EXPECT_EQ(result.Count, 0);
    EXPECT_EQ(tolma::RunSearchExpression(tolma::LibrarySearchBuild(), nullptr, "", result), 0);
}

class GuardedSearch : public SearchDriver {
protected:
    void SetUp() override {
        SearchDriver::SetUp();
        SavedLockFolder_ = tolma::LockFolder();
        tolma::SetLockFolder(Db_.Base() + "_locks");
    }
    void TearDown() override { tolma::SetLockFolder(SavedLockFolder_); }
    std::string SavedLockFolder_;
};

TEST_F(GuardedSearch, ExportRunsTheExpression) {
    TIntList result;
    EXPECT_EQ(TolmaFreeTolmaSearch(Db_.Space(), "K=A * K=B", &result), 0);
    EXPECT_EQ(ListOf(result), (TMfns{2, 3, 4}));
    {
        tolma::TWriterLock held(*Db_.Space());  // this thread's own hold nests
        EXPECT_EQ(TolmaFreeTolmaSearch(Db_.Space(), "K=C", &result), 0);
        EXPECT_EQ(ListOf(result), (TMfns{3, 4, 6}));
    }
    EXPECT_EQ(tolma::WriterLockHolds(*Db_.Space()), 0);
    EXPECT_EQ(TolmaFreeTolmaSearch(nullptr, "K=C", &result), -1);
}

// A search takes no writer lock: another process holding it (a writer in
// the middle of its work) holds the search up not at all.
TEST_F(GuardedSearch, AnotherProcessHoldingTheMutexHoldsNoSearchUp) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const char ok = tolma::TakeWriterLock(*Db_.Space(), 0) == tolma::kOk ? 'y' : 'n';
        (void)!write(fds[1], &ok, 1);
        usleep(2000 * 1000);
        _exit(0);
    }
    char got = 0;
    ASSERT_EQ(read(fds[0], &got, 1), 1);
    ASSERT_EQ(got, 'y');
    TIntList result;
    result.Add(77);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(tolma::RunGuardedSearch(*Db_.Space(), "K=A", result), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1000));
    EXPECT_EQ(ListOf(result), (TMfns{1, 2, 3, 4}));
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(fds[0]);
    close(fds[1]);
}

// Searching needs neither a lock folder nor a journal that this process may
// write (here a folder in the journal's place): the search reads the files.
TEST_F(GuardedSearch, SearchNeedsNoWriterLock) {
    tolma::SetLockFolder("/proc/no-such-lock-folder");
    TIntList result;
    result.Add(77);
    EXPECT_EQ(TolmaFreeTolmaSearch(Db_.Space(), "K=A", &result), 0);
    EXPECT_EQ(ListOf(result), (TMfns{1, 2, 3, 4}));
    const std::string journal = tolma::DatabaseJournalPath(*Db_.Space());
    std::filesystem::remove(journal);
    std::filesystem::create_directory(journal);
    result.Clear();
    result.Add(77);
    EXPECT_EQ(TolmaFreeTolmaSearch(Db_.Space(), "K=A", &result), 0);
    EXPECT_EQ(ListOf(result), (TMfns{1, 2, 3, 4}));
    std::filesystem::remove(journal);
}

TEST_F(SearchDriver, SearchRangeExport) {
    TPList operands;
    TIntList earlier;
    earlier.Add(1);
    earlier.Add(6);
    operands.AddWithObject("K=A", nullptr);
    operands.AddWithObject("#1", &earlier);
    operands.AddWithObject("#2", nullptr);
    TIntList result;
    EXPECT_EQ(TolmaSearch_Range(Db_.Space(), &operands, 0, 40000, &result), 0);
    EXPECT_EQ(ListOf(result), (TMfns{1, 2, 3, 4, 6}));
    EXPECT_EQ(TolmaSearch_Range(Db_.Space(), &operands, 2, 40000, &result), 0);
    EXPECT_EQ(ListOf(result), (TMfns{2, 3, 4}));
    EXPECT_EQ(TolmaSearch_Range(nullptr, &operands, 1, 40000, &result), -1);
    EXPECT_EQ(result.Count, 0);
    EXPECT_EQ(TolmaSearch_Range(Db_.Space(), nullptr, 1, 40000, &result), 0);
    EXPECT_EQ(TolmaSearch_Range(Db_.Space(), &operands, 1, 40000, nullptr), -1);
}

}  // namespace
