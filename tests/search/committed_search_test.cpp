// Searches answer one committed state of their database: while an editor in
// another process flips the subject of records 1-300 between ZEDA and ZEDB
// (every committed version holds exactly one of them), every search route of
// the library and of the gateway's build finds no record holding both and
// every record holding one, however the counts fall between commits.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/format/unifor/unifor_frame.h"
#include "engine/search/ranked_fulltext.h"
#include "engine/search/search_driver.h"
#include "engine/search/term_state.h"
#include "engine/search/unifor_search_bridge.h"
#include "commit_run_seam.h"
#include "flipping_editor.h"
#include "settings_snapshot.h"
#include "tests/storage/record_test_util.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
constexpr auto kSideBySide = std::chrono::seconds(6);
#else
constexpr auto kSideBySide = std::chrono::seconds(12);
#endif
using flipping_editor::kRecords;

class SearchAtOneCommit : public ::testing::Test {
protected:
    void SetUp() override {
        tolma::SearchState().Reset();
        tolma::InstallUniforSearchHooks();
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        Folder_ = record_test::MakeScratchFolder("one_state");
        ASSERT_FALSE(Folder_.empty());
        Base_ = Folder_ + "/ZED";
        ASSERT_TRUE(flipping_editor::MakeDatabase(Base_));
        std::ofstream(Folder_ + "/ZED.par") << "1=" << Folder_ << "/\n2=" << Folder_ << "/\n";
        tolma::LibrarySettings().SetDataPath(Folder_ + "/");
        Space_ = flipping_editor::OpenWithIndex(Base_, 2);
        ASSERT_NE(Space_, nullptr);
    }
    void TearDown() override {
        Tolmaclose(Space_);
        tolma::SearchState().Reset();
        std::error_code ec;
        if (!HasFailure()) std::filesystem::remove_all(Folder_, ec);
    }

    std::string Expression(const tolma::TSearchBuild& build, const char* expression) {
        TIntList found;
        EXPECT_EQ(tolma::RunSearchExpression(build, Space_, expression, found), 0);
        return std::to_string(found.Count);
    }
    std::string FreeSearch(const char* expression) {
        TIntList found;
        EXPECT_EQ(TolmaFreeTolmaSearch(Space_, expression, &found), 0);
        return std::to_string(found.Count);
    }
    std::string Step(uint8_t code) {
        TPList* operands = TolmaTextListCreate();
        TolmaTextListAdd(operands, "K=ZEDA", nullptr);
        TolmaTextListAdd(operands, "K=ZEDB", nullptr);
        TIntList* found = TolmaIntListCreate();
        EXPECT_EQ(TolmaSearch_Range(Space_, operands, code, 40000, found), 0);
        const int32_t count = TolmaIntListCount(found);
        TolmaIntListFree(found);
        TolmaTextListFree(operands);
        return std::to_string(count);
    }
    // Records holding ZEDA among those filter finds, ranked.
    std::string Ranked(const tolma::TSearchBuild& build, const char* filter = "K=ZEDB") {
        tolma::TFullTextQuery query;
        query.Filter = filter;
        query.Ranked.Prefix = "K=";
        query.Ranked.Maximum = 1000;
        TIntList found;
        tolma::RankedFullTextSearch(build, *Space_, "ZEDA", query, found);
        return std::to_string(found.Count);
    }
    std::string Selector(const std::string& argument) {
        std::string text, result;
        tolma::UniforCall call(text, result);
        call.Context = Space_;
        tolma::RunUnifor(call, argument);
        return result;
    }

    test_support::TSettingsSnapshot Settings_;
    std::string Folder_, Base_;
    TDbSpace* Space_ = nullptr;
};

TEST_F(SearchAtOneCommit, EverySearchRouteCountsBothTermsAtOneState) {
    using tolma::GatewaySearchBuild;
    using tolma::LibrarySearchBuild;
    const std::string all = std::to_string(kRecords);
    // The filtered routes find the records at rest: their zeros below are no
    // searches that find nothing at all.
    EXPECT_EQ(Ranked(LibrarySearchBuild(), "K=ZEDA"), "150");
    EXPECT_EQ(Ranked(GatewaySearchBuild(), "K=ZEDA"), "150");
    EXPECT_EQ(Selector("+3FZED,0,/K=ZEDA/K=ZEDA/"), "150");
    flipping_editor::ExpectCountsBesideEditor(
        Base_,
        {
            {"expression, AND", "0", [&] { return Expression(LibrarySearchBuild(), "K=ZEDA * K=ZEDB"); }},
            {"expression, OR", all, [&] { return Expression(LibrarySearchBuild(), "K=ZEDA + K=ZEDB"); }},
            {"gateway's expression, AND", "0", [&] { return Expression(GatewaySearchBuild(), "K=ZEDA * K=ZEDB"); }},
            {"gateway's expression, OR", all, [&] { return Expression(GatewaySearchBuild(), "K=ZEDA + K=ZEDB"); }},
            {"TolmaFreeTolmaSearch, AND", "0", [&] { return FreeSearch("K=ZEDA * K=ZEDB"); }},
            {"TolmaFreeTolmaSearch, OR", all, [&] { return FreeSearch("K=ZEDA + K=ZEDB"); }},
            {"TolmaSearch_Range, AND", "0", [&] { return Step(1); }},
            {"TolmaSearch_Range, OR", all, [&] { return Step(0); }},
            {"+3S, AND", "0", [&] { return Selector("+3SZED,0,/K=ZEDA * K=ZEDB/"); }},
            {"+3S, OR", all, [&] { return Selector("+3SZED,0,/K=ZEDA + K=ZEDB/"); }},
            {"ranked, filtered", "0", [&] { return Ranked(LibrarySearchBuild()); }},
            {"gateway's ranked, filtered", "0", [&] { return Ranked(GatewaySearchBuild()); }},
            {"+3F, filtered", "0", [&] { return Selector("+3FZED,0,/K=ZEDB/K=ZEDA/"); }},
        },
        kSideBySide, 3);
}

// What TolmaAtOneCommit does with the work it is given: once when nothing
// moved; again when a commit came between (here the work's first runs
// commit, through another context); three times, then once holding the
// writer lock when every free run moved; and on, between commits, when even
// that run moved (a write of its own, which the lock does not hold off).
TEST_F(SearchAtOneCommit, WorkRunsAgainOnlyWhenTheDatabaseMoved) {
    struct TWork {
        TDbSpace* Reader;
        TDbSpace* Writer;
        int CommitRuns;  // runs that commit first
        std::vector<int32_t> States;
        std::vector<int32_t> Found;
    };
    const auto body = +[](void* argument, int32_t state) -> int32_t {
        TWork& w = *static_cast<TWork*>(argument);
        w.States.push_back(state);
        if (static_cast<int>(w.States.size()) <= w.CommitRuns) {
            if (TolmaRecord(w.Writer, 0, 7) != 0) return -1;
            Tolmafldrep(w.Writer, 0, Tolmafieldn(w.Writer, 0, 610, 1),
                        std::string(Tolmafield(w.Writer, 0, Tolmafieldn(w.Writer, 0, 610, 1), nullptr)) == "ZEDA"
                            ? "ZEDB"
                            : "ZEDA");
            int32_t written = 0, actualized = 0;
            TolmaRecUpdateTime(w.Writer, 0, 0, 1, 10, &written, &actualized);
        }
        TIntList found;
        tolma::RunSearchExpression(tolma::LibrarySearchBuild(), w.Reader, "K=ZEDA * K=ZEDB", found);
        w.Found.push_back(found.Count);
        return 0;
    };
    TDbSpace* writer = flipping_editor::OpenWithIndex(Base_, 1);
    ASSERT_NE(writer, nullptr);
    struct TCase {
        const char* Name;
        int CommitRuns;
        size_t Runs;
    };
    for (const TCase c : {TCase{"nothing moves", 0, 1}, TCase{"a commit under the first run", 1, 2},
                          TCase{"commits under the free runs", 3, 4}, TCase{"commits under the held run too", 5, 6}}) {
        SCOPED_TRACE(c.Name);
        TWork work{Space_, writer, c.CommitRuns, {}, {}};
        EXPECT_EQ(TolmaAtOneCommit(Space_, body, &work), 0);
        EXPECT_EQ(work.States.size(), c.Runs);
        for (size_t i = 1; i < work.States.size(); ++i) EXPECT_NE(work.States[i], work.States[i - 1]);
        for (int32_t found : work.Found) EXPECT_EQ(found, 0);
    }
    EXPECT_EQ(TolmaAtOneCommit(nullptr, body, nullptr), -1);
    EXPECT_EQ(TolmaAtOneCommit(Space_, nullptr, nullptr), -1);
    Tolmaclose(writer);
    EXPECT_EQ(Expression(tolma::LibrarySearchBuild(), "K=ZEDA + K=ZEDB"), std::to_string(kRecords));
}

// "answer count" of a search route.
std::string Answered(int32_t answer, int32_t count) { return std::to_string(answer) + " " + std::to_string(count); }

// A search that could not be finished at one committed state says so on every
// route of the library: an error answer and no hit (whatever a run left in
// the lists), never 0 hits as success; the format's selectors give the empty
// text of a failure, never a count of 0. At rest the same routes find their
// records.
TEST_F(SearchAtOneCommit, EveryRouteSaysSoWhenItsSearchCouldNotBeFinished) {
    using tolma::GatewaySearchBuild;
    using tolma::LibrarySearchBuild;
    const auto expression = [&](const tolma::TSearchBuild& build) {
        return [&] {
            TIntList found;
            const int32_t answer = tolma::RunSearchExpression(build, Space_, "K=ZEDA + K=ZEDB", found);
            return Answered(answer, found.Count);
        };
    };
    const auto ranked = [&](const tolma::TSearchBuild& build) {
        return [&] {
            tolma::TFullTextQuery query;
            query.Filter = "K=ZEDA";
            query.Ranked.Prefix = "K=";
            query.Ranked.Maximum = 1000;
            tolma::TFoundTerms terms;
            query.Ranked.FoundTerms = &terms;
            TIntList found;
            const int32_t answer = tolma::RankedFullTextSearch(build, *Space_, "ZEDA", query, found);
            return Answered(answer, found.Count) + (terms.empty() ? "" : " with terms");
        };
    };
    struct TRoute {
        const char* Name;
        std::function<std::string()> Run;
        std::string AtRest, Unfinished;
    };
    const std::vector<TRoute> routes = {
        {"RunSearchExpression", expression(LibrarySearchBuild()), "0 300", "-1 0"},
        {"gateway's RunSearchExpression", expression(GatewaySearchBuild()), "0 300", "-1 0"},
        {"TolmaFreeTolmaSearch",
         [&] {
             TIntList found;
             const int32_t answer = TolmaFreeTolmaSearch(Space_, "K=ZEDA + K=ZEDB", &found);
             return Answered(answer, found.Count);
         },
         "0 300", "-1 0"},
        {"TolmaSearch_Range",
         [&] {
             TPList* operands = TolmaTextListCreate();
             TolmaTextListAdd(operands, "K=ZEDA", nullptr);
             TolmaTextListAdd(operands, "K=ZEDB", nullptr);
             TIntList* found = TolmaIntListCreate();
             const int32_t answer = TolmaSearch_Range(Space_, operands, 0, 40000, found);
             const std::string said = Answered(answer, TolmaIntListCount(found));
             TolmaIntListFree(found);
             TolmaTextListFree(operands);
             return said;
         },
         "0 300", "-1 0"},
        {"RankedFullTextSearch", ranked(LibrarySearchBuild()), "0 150 with terms", "-1 0"},
        {"gateway's RankedFullTextSearch", ranked(GatewaySearchBuild()), "0 150 with terms", "-1 0"},
        {"+3S, count", [&] { return Selector("+3SZED,0,/K=ZEDA + K=ZEDB/"); }, "300", ""},
        {"+3S, hits", [&] { return Selector("+3SZED,2,/K=ZEDA + K=ZEDB/,'x'"); }, "xx", ""},
        {"+3F, count", [&] { return Selector("+3FZED,0,/K=ZEDA/K=ZEDA/"); }, "150", ""},
        {"+3F, hits", [&] { return Selector("+3FZED,2,/K=ZEDA/K=ZEDA/,'x'"); }, "xx", ""},
    };
    for (const TRoute& route : routes) EXPECT_EQ(route.Run(), route.AtRest) << route.Name << ", at rest";
    for (const test_support::TCommitFailure& failure : test_support::kCommitFailures) {
        const test_support::TReplacedCommitRuns replaced(failure.Run);
        for (const TRoute& route : routes)
            EXPECT_EQ(route.Run(), route.Unfinished) << route.Name << ", " << failure.Name;
    }
    for (const TRoute& route : routes) EXPECT_EQ(route.Run(), route.AtRest) << route.Name << ", at rest again";
}

// The work bounds of a search count every run of it: a run made again after
// a dropped one goes on from what that one spent, so that the search never
// reads more than one budget allows, however often the database moves under
// it. With nothing left for the run at one state, the search could not be
// finished; with part of it left, it answers in part (Cut).
TEST_F(SearchAtOneCommit, ARunAfterADroppedRunIsBoundedByOneBudget) {
    const char* kBoth = "K=ZEDA + K=ZEDB";
    tolma::TSearchBuild build = tolma::GatewaySearchBuild();
    tolma::TSearchBudget once;
    build.Budget = &once;
    TIntList found;
    ASSERT_EQ(tolma::RunSearchExpression(build, Space_, kBoth, found), 0);
    ASSERT_EQ(found.Count, kRecords);
    ASSERT_FALSE(once.Cut);
    const int64_t postings = once.PostingsRead, work = once.Work;
    ASSERT_GT(postings, 0);
    struct TCase {
        const char* Name;
        int64_t MaxPostings, MaxWork;
        std::string Answer;  // "answer count" as expression() says
        bool Cut;
    };
    const TCase cases[] = {
        {"room for both runs", 3 * postings, 0, Answered(0, kRecords), false},
        {"half a run left", postings + postings / 2, 0, "part", true},
        {"no posting left", postings, 0, Answered(-1, 0), false},
        {"no work left", 0, work, Answered(-1, 0), false},
    };
    const test_support::TReplacedCommitRuns replaced(test_support::FirstRunDropped);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        tolma::TSearchBudget budget;
        budget.MaxPostings = c.MaxPostings;
        budget.MaxWork = c.MaxWork;
        build.Budget = &budget;
        const int32_t answer = tolma::RunSearchExpression(build, Space_, kBoth, found);
        if (c.Answer == "part") {
            EXPECT_EQ(answer, 0);
            EXPECT_GT(found.Count, 0);
            EXPECT_LT(found.Count, kRecords);
        } else {
            EXPECT_EQ(Answered(answer, found.Count), c.Answer);
        }
        if (c.Answer != Answered(-1, 0)) {
            EXPECT_EQ(budget.Cut, c.Cut);
        }
        // Both runs counted: the first run's postings and work stay spent.
        EXPECT_LE(budget.PostingsRead, c.MaxPostings > 0 ? c.MaxPostings : 2 * postings);
        EXPECT_LE(budget.Work, c.MaxWork > 0 ? c.MaxWork : 2 * work);
        EXPECT_GE(budget.PostingsRead, c.MaxPostings == 3 * postings ? 2 * postings : postings);
    }
}

}  // namespace
