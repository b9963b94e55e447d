// Searches answer one committed state of their database: while an editor in
// another process flips the subject of records 1-300 between ZEDA and ZEDB
// (every committed version holds exactly one of them), every search route of
// the library and of the gateway's build finds no record holding both and
// every record holding one, however the counts fall between commits.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/journal/file_access.h"
#include "engine/journal/journal_snapshot.h"
#include "engine/journal/write_journal.h"
#include "engine/search/exported_term_source.h"
#include "engine/storage/writer_lock.h"
#include "engine/format/unifor/unifor_frame.h"
#include "engine/search/ranked_fulltext.h"
#include "engine/search/search_driver.h"
#include "engine/search/term_state.h"
#include "engine/search/unifor_search_bridge.h"
#include "commit_run_seam.h"
#include "flipping_editor.h"
#include "settings_snapshot.h"
#include "tests/test_support.h"
#include "tests/storage/record_test_util.h"

namespace {

// The editor's commits that the counts beside it wait for: every record
// flipped 120 times (a dozen seconds of an idle machine's work), fewer in
// the slower sanitizer builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kCommitsBeside = 20 * flipping_editor::kRecords;
#else
constexpr int64_t kCommitsBeside = 120 * flipping_editor::kRecords;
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
    flipping_editor::ExpectCountsDuringCommits(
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
        kCommitsBeside, 3);
}

// Reader processes (the search units keep one search at a time per
// process, as every gateway request is a process) count beside the editor,
// which never pauses: no count is wrong, none fails, and each answers in
// bounded time, with no wait for the writer.
TEST_F(SearchAtOneCommit, ParallelReadersNeverWaitFailOrMiscount) {
    constexpr int kReaders = 4;
    flipping_editor::TEditor editor;
    ASSERT_TRUE(editor.Start(Base_));
    const int64_t before = editor.Commits();
    struct TTally {
        int64_t Runs = 0, Wrong = 0, Failed = 0;
        double SlowestMs = 0;
        int32_t LastRc = 0;
    };
    // A reader goes on until the editor made a quarter of the commits the
    // counts of every route wait for and it made more than 10 runs, however
    // long a busy machine takes.
    std::vector<test_support::TAnsweringChild> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(test_support::ForkAnswering<TTally>([&] {
            TTally tally;
            TDbSpace* space = flipping_editor::OpenWithIndex(Base_, 1);
            const test_support::THangGuard guard;
            while (space != nullptr && (editor.Commits() - before < kCommitsBeside / 4 || tally.Runs <= 10) &&
                   !guard.Expired()) {
                for (const auto& [expression, expected] :
                     {std::pair{"K=ZEDA * K=ZEDB", 0}, std::pair{"K=ZEDA + K=ZEDB", kRecords}}) {
                    TIntList found;
                    const auto start = std::chrono::steady_clock::now();
                    const int32_t rc = TolmaFreeTolmaSearch(space, expression, &found);
                    tally.SlowestMs = std::max(
                        tally.SlowestMs,
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
                    ++tally.Runs;
                    if (rc != 0) {
                        tally.LastRc = rc;
                        ++tally.Failed;
                    } else if (found.Count != expected) {
                        ++tally.Wrong;
                    }
                }
            }
            if (space == nullptr) tally.Failed = -1;
            return tally;
        }));
        ASSERT_GT(readers.back().Pid, 0);
    }
    for (int i = 0; i < kReaders; ++i) {
        SCOPED_TRACE("reader " + std::to_string(i));
        TTally t;
        int status = 0;
        EXPECT_TRUE(test_support::AnswerOf(readers[i], t, status));
        EXPECT_EQ(t.Wrong, 0) << "of " << t.Runs;
        EXPECT_EQ(t.Failed, 0) << "of " << t.Runs << " rc " << t.LastRc;
        EXPECT_GT(t.Runs, 10);
        // A count of 300 records takes milliseconds; a wait for the writer
        // lasts the search budget (10 s). A busy machine's scheduler alone
        // stalls a process for seconds.
        EXPECT_LT(t.SlowestMs, 8000.0) << "a count of 300 records takes milliseconds: no wait for the writer";
    }
    const int64_t commits = editor.Commits() - before;
    EXPECT_EQ(editor.Stop(), 0);
    EXPECT_GE(commits, kCommitsBeside / 4) << "the editor's commits did not come in "
                                           << test_support::THangGuard::kLimit.count() << " s";
}

// A heavy piece of work (counts at one state while the writer commits 150
// times, a second of its work) beside a writer committing 150 times a
// second: every count answers the state it started at, while the writer goes
// on.
TEST_F(SearchAtOneCommit, AHeavySearchBesideASteadyWriterAnswersItsState) {
    constexpr int64_t kCommitsUnder = 150;
    struct TWork {
        TDbSpace* Space;
        const flipping_editor::TEditor* Editor;
        int Counts;
        int Runs = 0;
        int Wrong = 0;
        int64_t CommitsUnder = 0;  // the editor's commits under the last run
    };
    const auto body = +[](void* argument, int32_t) -> int32_t {
        TWork& w = *static_cast<TWork*>(argument);
        ++w.Runs;
        w.Wrong = 0;  // a run whose snapshot was lost is dropped
        const int64_t start = w.Editor->Commits();
        const test_support::THangGuard guard;
        // Counts until the writer committed kCommitsUnder times (at least a
        // few counts, however slow the machine).
        for (int i = 0; (i < w.Counts || w.Editor->Commits() - start < kCommitsUnder) && !guard.Expired(); ++i) {
            TIntList both, either;
            tolma::RunSearchExpression(tolma::LibrarySearchBuild(), w.Space, "K=ZEDA * K=ZEDB", both);
            tolma::RunSearchExpression(tolma::LibrarySearchBuild(), w.Space, "K=ZEDA + K=ZEDB", either);
            if (both.Count != 0 || either.Count != kRecords) ++w.Wrong;
        }
        w.CommitsUnder = w.Editor->Commits() - start;
        return 0;
    };
    flipping_editor::TEditor editor;
    ASSERT_TRUE(editor.Start(Base_, 150));
    TWork work{Space_, &editor, 20};
    EXPECT_EQ(TolmaAtOneCommit(Space_, body, &work), 0);
    EXPECT_EQ(editor.Stop(), 0);
    // Once, unless the journal outgrew what readers may hold (a slow
    // machine's long run beside a fast writer): then once more.
    EXPECT_LE(work.Runs, 2);
    EXPECT_EQ(work.Wrong, 0);
    EXPECT_GE(work.CommitsUnder, kCommitsUnder)
        << "the writer's commits did not come in " << test_support::THangGuard::kLimit.count() << " s";
}

// A context of base with its inverted file alone (its master file not
// opened); null on failure.
TDbSpace* OpenInvertedAlone(const std::string& base) {
    TDbSpace* space = Tolmainit();
    if (Tolmainitterm(space, base.c_str()) != 0) {
        Tolmaclose(space);
        return nullptr;
    }
    TolmaInitInvContext(space, base.c_str(), base.c_str(), 0, 0, 0);
    return space;
}

// A search held while the writer's journal outgrows what readers may hold
// (four times its checkpoint size, here 16 KiB): the writer lets no new
// reader in and waits for the readers present, at most its wait for readers,
// so a search that ends within it runs once and answers the state it started
// at; one held past it loses its snapshot to the new generation and runs
// again, and the writer went on after its wait. The writer waits as well for
// a search of a context that has the inverted file alone open (its lock lies
// on the journal), also after a search of another such context nested in it
// ended (both lock the process's one description of the journal).
TEST_F(SearchAtOneCommit, AWriterAtTheReadersBoundWaitsForTheSearchPresentAtMostItsWait) {
    struct TRestore {
        ~TRestore() {
            tolma::SetJournalLimits(0, 0);
            tolma::SetReadersWaitMs(0);
        }
    } restore;
    struct TWork {
        TDbSpace* Space;
        TDbSpace* Inner;  // searched once inside the first run (null: none)
        const flipping_editor::TEditor* Editor;
        bool UntilStalled;  // hold until the writer stalls, else hold 2 s
        int Runs = 0;
        int Wrong = 0;
        double LongestStallMs = 0;
        std::chrono::steady_clock::time_point LastRunStart{};
    };
    const auto body = +[](void* argument, int32_t) -> int32_t {
        TWork& w = *static_cast<TWork*>(argument);
        w.LastRunStart = std::chrono::steady_clock::now();
        const auto counts = [&w] {
            TIntList both, either;
            tolma::RunSearchExpression(tolma::LibrarySearchBuild(), w.Space, "K=ZEDA * K=ZEDB", both);
            tolma::RunSearchExpression(tolma::LibrarySearchBuild(), w.Space, "K=ZEDA + K=ZEDB", either);
            if (both.Count != 0 || either.Count != kRecords) ++w.Wrong;
        };
        w.Wrong = 0;  // a run whose snapshot was lost is dropped
        counts();
        if (++w.Runs > 1) return 0;
        if (w.Inner != nullptr) {
            TIntList inner;
            tolma::RunSearchExpression(tolma::LibrarySearchBuild(), w.Inner, "K=ZEDA + K=ZEDB", inner);
            if (inner.Count != kRecords) ++w.Wrong;
        }
        // The writer's stalls while the snapshot is held.
        const auto start = std::chrono::steady_clock::now();
        auto lastMove = start;
        int64_t seen = w.Editor->Commits();
        for (;;) {
            ::usleep(5000);
            const auto now = std::chrono::steady_clock::now();
            if (const int64_t c = w.Editor->Commits(); c != seen) {
                seen = c;
                lastMove = now;
            }
            w.LongestStallMs =
                std::max(w.LongestStallMs, std::chrono::duration<double, std::milli>(now - lastMove).count());
            if (w.UntilStalled ? w.LongestStallMs >= 300 || now - start >= std::chrono::seconds(4)
                               : now - start >= std::chrono::seconds(2))
                break;
        }
        counts();
        return 0;
    };
    struct TCase {
        const char* Name;
        int64_t WaitMs;  // the writer's wait for readers (0: as shipped)
        bool UntilStalled;
        int Runs;
        bool InvertedAlone;  // contexts with the inverted file alone
        bool Nested;         // a search of a second context inside
    };
    for (const TCase c : {TCase{"a search that ends within the wait", 0, true, 1, false, false},
                          TCase{"a search held past the wait", 300, false, 2, false, false},
                          TCase{"a context with the inverted file alone", 0, true, 1, true, false},
                          TCase{"a nested search of another such context", 0, true, 1, true, true}}) {
        SCOPED_TRACE(c.Name);
        struct TSpaces {
            TDbSpace* Outer = nullptr;
            TDbSpace* Inner = nullptr;
            ~TSpaces() {
                Tolmaclose(Outer);
                Tolmaclose(Inner);
            }
        } own;
        if (c.InvertedAlone) {
            own.Outer = OpenInvertedAlone(Base_);
            ASSERT_NE(own.Outer, nullptr);
        }
        if (c.Nested) {
            own.Inner = OpenInvertedAlone(Base_);
            ASSERT_NE(own.Inner, nullptr);
        }
        TDbSpace* const space = own.Outer != nullptr ? own.Outer : Space_;
        // Set before the editor's fork: they are its own.
        tolma::SetJournalLimits(0, 16 << 10);
        tolma::SetReadersWaitMs(c.WaitMs);
        flipping_editor::TEditor editor;
        ASSERT_TRUE(editor.Start(Base_));
        const int64_t before = editor.Commits();
        TWork work{space, own.Inner, &editor, c.UntilStalled};
        const int32_t answer = TolmaAtOneCommit(space, body, &work);
        const double lastRunMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - work.LastRunStart).count();
        if (answer == -300 && c.Runs == 2 && lastRunMs > static_cast<double>(c.WaitMs)) {
            // The run again outlasted the writer's wait (a slow build on a
            // busy machine: the writer filled its journal to the bound and
            // waited again), so its snapshot was lost twice, as designed.
            EXPECT_EQ(editor.Stop(), 0);
            EXPECT_EQ(work.Runs, 2);
            continue;
        }
        EXPECT_EQ(answer, 0) << "the last run took " << lastRunMs << " ms";
        // The writer goes on once the search is over.
        const int64_t after = editor.Commits();
        const test_support::THangGuard guard;
        while (editor.Commits() < after + 100 && editor.Running() && !guard.Expired()) ::usleep(1000);
        const int64_t commits = editor.Commits() - before;
        EXPECT_EQ(editor.Stop(), 0);
        EXPECT_GE(commits, after - before + 100) << "the writer goes on after the search";
        EXPECT_EQ(work.Runs, c.Runs);
        EXPECT_EQ(work.Wrong, 0);
        if (c.UntilStalled) {
            EXPECT_GE(work.LongestStallMs, 300) << "the writer waits for the search present";
        } else {
            // 300 ms of wait; a busy machine's scheduler adds its own.
            EXPECT_LT(work.LongestStallMs, 1500) << "the writer waits for readers at most its wait";
        }
    }
}

// What TolmaAtOneCommit does with the work it is given: once, at one
// snapshot, whatever commits come under it (here the work commits itself,
// through another context, a flip of record 7's subject, and the count it
// makes after it still answers the state it started at); again when the
// snapshot was lost (a file of the database cut by a writer under the run);
// -300 when it was lost under both runs.
TEST_F(SearchAtOneCommit, WorkRunsAgainOnlyWhenItsSnapshotWasLost) {
    struct TWork {
        TDbSpace* Reader;
        TDbSpace* Writer;
        bool Commit;  // each run commits a flip first
        int CutRuns;  // runs under which a writer cuts a file of the database
        std::string Cut;
        std::vector<int32_t> States;
        std::vector<int32_t> Found;  // records holding ZEDA
    };
    const auto body = +[](void* argument, int32_t state) -> int32_t {
        TWork& w = *static_cast<TWork*>(argument);
        w.States.push_back(state);
        if (w.Commit) {
            if (TolmaRecord(w.Writer, 0, 7) != 0) return -1;
            const int32_t index = Tolmafieldn(w.Writer, 0, 610, 1);
            Tolmafldrep(w.Writer, 0, index, std::string(Tolmafield(w.Writer, 0, index, nullptr)) == "ZEDA" ? "ZEDB" : "ZEDA");
            int32_t written = 0, actualized = 0;
            if (TolmaRecUpdateTime(w.Writer, 0, 0, 1, 10, &written, &actualized) != 0 || actualized != 0) return -1;
        }
        if (static_cast<int>(w.States.size()) <= w.CutRuns) {
            tolma::TWriterLock lock(*w.Writer);
            const int fd = tolma::DbFileOpen(w.Cut.c_str(), tolma::kOpenReadWrite);
            if (!lock.Locked() || fd < 0 || !tolma::DbFileTruncate(fd, 0)) return -1;
            tolma::DbFileClose(fd);
        }
        TIntList found;
        tolma::RunSearchExpression(tolma::LibrarySearchBuild(), w.Reader, "K=ZEDA", found);
        w.Found.push_back(found.Count);
        return 0;
    };
    TDbSpace* writer = flipping_editor::OpenWithIndex(Base_, 1);
    ASSERT_NE(writer, nullptr);
    struct TCase {
        const char* Name;
        bool Commit;
        int CutRuns;
        size_t Runs;
        int32_t Answer;
    };
    for (const TCase c : {TCase{"nothing moves", false, 0, 1, 0}, TCase{"a commit under the run", true, 0, 1, 0},
                          TCase{"a file cut under the first run", false, 1, 2, 0},
                          TCase{"files cut under both runs", false, 2, 2, -300}}) {
        SCOPED_TRACE(c.Name);
        const std::string before = Expression(tolma::LibrarySearchBuild(), "K=ZEDA");
        TWork work{Space_, writer, c.Commit, c.CutRuns, Base_ + ".stw", {}, {}};
        EXPECT_EQ(TolmaAtOneCommit(Space_, body, &work), c.Answer);
        EXPECT_EQ(work.States.size(), c.Runs);
        for (size_t i = 1; i < work.States.size(); ++i) EXPECT_NE(work.States[i], work.States[i - 1]);
        if (c.Answer == 0) {
            EXPECT_EQ(std::to_string(work.Found.back()), before) << "the count of the state the run started at";
        }
        const std::string after = Expression(tolma::LibrarySearchBuild(), "K=ZEDA");
        if (c.Commit) {
            EXPECT_NE(after, before) << "the flip is made";
        } else {
            EXPECT_EQ(after, before);
        }
    }
    EXPECT_EQ(TolmaAtOneCommit(nullptr, body, nullptr), -1);
    EXPECT_EQ(TolmaAtOneCommit(Space_, nullptr, nullptr), -1);
    Tolmaclose(writer);
    EXPECT_EQ(Expression(tolma::LibrarySearchBuild(), "K=ZEDA + K=ZEDB"), std::to_string(kRecords));
}

// Lookups, posting counts and steps of the dictionary cursor from terms
// that are, are not and will be in the dictionary.
std::vector<std::string> DictionaryAnswers(TDbSpace* space) {
    std::vector<std::string> answers;
    for (const char* term : {"K=ZEDA", "K=ZEDC", "K=ZEDB", "K=ZEDBB"}) {
        char key[256];
        std::snprintf(key, sizeof key, "%s", term);
        const int32_t found = Tolmafind(space, key);
        answers.push_back(std::string(term) + " " + std::to_string(found) + " " + key + " " +
                          std::to_string(Tolmanposts(space)));
        const int32_t next = Tolmanxtterm(space, key);
        answers.push_back(std::to_string(next) + " " + (next == 0 ? key : ""));
    }
    return answers;
}

// The dictionary lookups of a run search the leaf where the file's mapping
// holds it, as the file is now: a commit made under the run that rewrote the
// leaf (a new term in it, two postings moved) must not show through. Every
// lookup, count and step answers in the run as it did before the commit;
// after the run the new term is there.
TEST_F(SearchAtOneCommit, LookupsUnderARunIgnoreALeafACommitRewroteSince) {
    struct TWork {
        TDbSpace* Reader;
        TDbSpace* Writer;
        std::vector<std::string> Before, After;
    };
    const auto body = +[](void* argument, int32_t) -> int32_t {
        TWork& w = *static_cast<TWork*>(argument);
        w.Before = DictionaryAnswers(w.Reader);
        // Records 1 and 2 (ZEDB and ZEDA) move to the new term ZEDC.
        if (!flipping_editor::WriteRecord(w.Writer, 1, 1, "ZEDC") || !flipping_editor::WriteRecord(w.Writer, 2, 2, "ZEDC"))
            return -1;
        w.After = DictionaryAnswers(w.Reader);
        return 0;
    };
    TDbSpace* writer = flipping_editor::OpenWithIndex(Base_, 1);
    ASSERT_NE(writer, nullptr);
    // The index nodes of the route are cached: the leaf is then searched in place.
    const std::vector<std::string> atRest = DictionaryAnswers(Space_);
    TWork work{Space_, writer, {}, {}};
    ASSERT_EQ(TolmaAtOneCommit(Space_, body, &work), 0);
    Tolmaclose(writer);
    EXPECT_EQ(work.Before, atRest);
    EXPECT_EQ(work.After, work.Before);
    const std::vector<std::string> now = DictionaryAnswers(Space_);
    EXPECT_EQ(now[2], "K=ZEDC 0 K=ZEDC 2");
    EXPECT_NE(now, atRest);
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
