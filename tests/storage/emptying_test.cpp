// An emptying is one commit: a writer killed at any of its changes of a file
// (each write cut at a page boundary, each truncation and removal not made),
// or at a random moment, or a power loss at any of them, leaves the database
// as before it or empty, for a reader that had it open all along (its cache
// of index nodes included) as for a fresh one; both checkers find it sound,
// and records written after it are found alone. Readers in other processes
// beside a writer that empties the database again and again see one
// committed state in every evaluation, and no read or search fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/master_check.h"
#include "power_loss_disk.h"
#include "record_test_util.h"
#include "tests/test_support.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/write_faults.h"

namespace {

using actualize_test::Fields;
using actualize_test::IndexContents;
using power_test::CopyFolder;
using power_test::RemoveFolder;
using tolma::TDurability;

// Subjects (K=), the emptying's count when the record was written (E=), and
// title words: enough terms for a dictionary of many leaves under an index.
constexpr const char* kFst = "1 0 |K=|v610\n2 0 |E=|v611\n3 4 v200^a\n";
constexpr int32_t kMainRecords = 6;   // the main file of the master file
constexpr int32_t kRecords = 20;      // and the rest in its part 1

// Word w of record i's title: letters only ("tbaxcb"), so that every word is
// a term of its own.
std::string TitleWord(int32_t i, int32_t w) {
    return std::string("t") + static_cast<char>('a' + i % 26) + static_cast<char>('a' + i / 26) + "x" +
           static_cast<char>('a' + w % 26) + static_cast<char>('a' + w / 26);
}

Fields RecordFields(int32_t i, int32_t epoch, int32_t words = 50) {
    std::string title = "^a";
    for (int32_t w = 0; w < words; ++w) title += TitleWord(i, w) + " ";
    return {{610, "COMMON"}, {611, "E" + std::to_string(epoch)}, {200, title}};
}

int32_t GuardedWrite(TDbSpace* space) {
    int32_t written = -1, actualized = -1;
    const int32_t rc = TolmaRecUpdateTime(space, 0, 0, 1, 30, &written, &actualized);
    return rc != 0 ? rc : written != 0 ? written : actualized;
}

// The count of an expression, or -1000 - the search's error.
int32_t Count(TDbSpace* space, const char* expression) {
    TIntList found;
    const int32_t rc = TolmaFreeTolmaSearch(space, expression, &found);
    return rc == 0 ? found.Count : -1000 + rc;
}

// True when the exact term is in the dictionary as the context reads it now.
bool Finds(TDbSpace* space, const std::string& term) {
    char key[512];
    std::snprintf(key, sizeof key, "%s", term.c_str());
    return Tolmafind(space, key) == 0 && term == key;
}

class Emptying : public ::testing::TestWithParam<bool> {
protected:
    // A master file of two parts and an inverted file in ten parts (the
    // parameter) or one, holding kRecords records.
    void SetUp() override {
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        Template_ = record_test::MakeScratchFolder("emptying");
        ASSERT_FALSE(Template_.empty());
        const std::string base = Template_ + "/db";
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
        actualize_test::WriteText(base + ".fst", kFst);
        actualize_test::WriteText(base + ".stw", "");
        if (GetParam()) actualize_test::MakePartitioned(base, {"E=E1", "K=", "TBA", "TDA", "TFA", "THA", "TJA", "TLA", "TNA"});
        TDbSpace* space = actualize_test::OpenDatabase(base, 3);
        ASSERT_NE(space, nullptr);
        for (int32_t i = 1; i <= kRecords; ++i) {
            if (i == kMainRecords + 1) {
                // The main file is full: from here on the records go to part 1.
                Tolmaclose(space);
                record_test::PutWord(base + ".mst", 20, 2);
                record_test::PutWord(base + ".mst", 28, kMainRecords);
                actualize_test::WriteText(base + "1.mst", "");
                actualize_test::WriteText(base + "1.xrf", "");
                space = actualize_test::OpenDatabase(base, 3);
                ASSERT_NE(space, nullptr);
            }
            actualize_test::FillSlot(space, 0, 0, RecordFields(i, 0));
            ASSERT_EQ(GuardedWrite(space), 0) << i;
        }
        ASSERT_EQ(Tolmamaxmfn(space), kRecords + 1);
        Index_ = actualize_test::ReadIndex(base);
        Tolmaclose(space);
        ASSERT_GT(Index_.size(), 800u);
        ASSERT_EQ(std::filesystem::exists(base + ".ifp_1"), GetParam());
    }
    void TearDown() override { RemoveFolder(Template_); }

    // The changes of files (writes, truncations, removals) that an emptying
    // of a copy of the template makes, acknowledged.
    int64_t CountChanges() {
        const std::string folder = CopyFolder(Template_, "emptying_count");
        TDbSpace* space = actualize_test::OpenDatabase(folder + "/db", 3);
        EXPECT_NE(space, nullptr);
        const int64_t changes = write_faults::CountWrites([&] { EXPECT_EQ(TolmaDBEmptyTime(space, 5), 0); });
        Tolmaclose(space);
        RemoveFolder(folder);
        return changes;
    }

    // A reader opened before the emptying: every term of the index found, so
    // that its cache holds routes to all the leaves.
    TDbSpace* OpenWarmReader(const std::string& base) {
        TDbSpace* reader = actualize_test::OpenDatabase(base, 1);
        EXPECT_NE(reader, nullptr);
        if (reader == nullptr) return nullptr;
        for (const auto& [term, postings] : Index_) EXPECT_TRUE(Finds(reader, term)) << term;
        return reader;
    }

    // What the reader kept open across the stop reads: the state before
    // (every record, every term) or the empty one (no record, no term).
    // Answers whether it was emptied.
    bool ExpectOneState(TDbSpace* reader, const std::string& where) {
        const int32_t next = Tolmamaxmfn(reader);
        EXPECT_TRUE(next == 1 || next == kRecords + 1) << where << ": next " << next;
        const bool emptied = next == 1;
        size_t found = 0;
        for (const auto& [term, postings] : Index_) found += Finds(reader, term) ? 1 : 0;
        EXPECT_EQ(found, emptied ? 0 : Index_.size()) << where << ": terms of the records before";
        EXPECT_EQ(Count(reader, "K=COMMON"), next - 1) << where;
        EXPECT_EQ(TolmaRecord(reader, 0, kRecords), emptied ? -140 : 0) << where;
        return emptied;
    }

    // A fresh open: the same state (or the emptied one, when it finished an
    // emptying killed inside its writes in place, as an open by a user who
    // may write does), which the reader open across the stop then reads too;
    // both checkers clean; two records written then, which the index holds
    // alone beside what was kept, and which that reader sees. Answers
    // whether the database was emptied.
    bool VerifyAndGoOn(const std::string& base, TDbSpace* reader, bool readEmptied, const std::string& where) {
        TDbSpace* space = actualize_test::OpenDatabase(base, 3);
        EXPECT_NE(space, nullptr) << where;
        if (space == nullptr) return readEmptied;
        const int32_t next = Tolmamaxmfn(space);
        const bool emptied = next == 1;
        EXPECT_TRUE(emptied || (!readEmptied && next == kRecords + 1)) << where << ": next " << next;
        EXPECT_EQ(ExpectOneState(reader, where + ", after a fresh open"), emptied) << where;
        const tolma::TMasterCheckReport master = tolma::CheckMasterFile(*space);
        EXPECT_TRUE(master.Ok()) << where << "\n" << master.Text();
        const tolma::TInvertedCheckReport inverted = tolma::CheckInvertedFile(*space);
        EXPECT_TRUE(inverted.Ok()) << where << "\n" << inverted.Text();
        EXPECT_TRUE(actualize_test::NotActualized(space).empty()) << where;
        for (int32_t i : {3, 4}) {
            actualize_test::FillSlot(space, 0, 0, RecordFields(i, 1));
            EXPECT_EQ(GuardedWrite(space), 0) << where;
        }
        IndexContents actual = actualize_test::ReadIndex(base);
        for (auto& [term, list] : actual) std::sort(list.begin(), list.end());
        EXPECT_TRUE(actual == actualize_test::ExpectedIndex(space, 2)) << where << ": the index differs from the records";
        EXPECT_EQ(Count(space, "E=E1"), 2) << where;
        EXPECT_EQ(Count(space, "E=E0"), emptied ? 0 : kRecords) << where;
        const tolma::TInvertedCheckReport after = tolma::CheckInvertedFile(*space);
        EXPECT_TRUE(after.Ok()) << where << "\n" << after.Text();
        Tolmaclose(space);
        EXPECT_EQ(Tolmamaxmfn(reader), next + 2) << where;
        EXPECT_EQ(Count(reader, "K=COMMON"), next + 1) << where;
        EXPECT_EQ(Count(reader, "E=E0"), emptied ? 0 : kRecords) << where;
        if (emptied) {
            EXPECT_FALSE(Finds(reader, "TBAXHA")) << where << ": a word of a record before";
        }
        return emptied;
    }

    // After a stop: the reader open across it reads one state (the emptied
    // one when the emptying answered 0), then VerifyAndGoOn; the reader is
    // closed. Answers whether the database was emptied.
    bool CheckStop(const std::string& base, TDbSpace* reader, bool answered, const std::string& where) {
        const bool readEmptied = ExpectOneState(reader, where);
        if (answered) {
            EXPECT_TRUE(readEmptied) << where << ": answered 0";
        }
        const bool emptied = VerifyAndGoOn(base, reader, readEmptied, where);
        Tolmaclose(reader);
        return emptied;
    }

    std::string Template_;
    IndexContents Index_;
};

// Killed at every change of a file that the emptying makes (durability
// none: the page cache keeps what was written), with a reader open across.
TEST_P(Emptying, AWriterKilledAtAnyChangeLeavesTheStateBeforeOrAfter) {
    const TDurability previous = tolma::Durability();
    tolma::SetDurability(TDurability::kNone);
    const int64_t changes = CountChanges();
    ASSERT_GT(changes, 5);
    int before = 0, after = 0;
    for (int64_t n = 1; n <= changes + 1 && !HasFailure(); ++n) {
        if (!power_test::SampledStop(n) && n != changes) continue;
        const std::string where = "killed at change " + std::to_string(n) + " of " + std::to_string(changes);
        const std::string folder = CopyFolder(Template_, "emptying_kill");
        const std::string base = folder + "/db";
        TDbSpace* reader = OpenWarmReader(base);
        ASSERT_NE(reader, nullptr);
        const int end = write_faults::CutAtWrite(
            n, [&] { return actualize_test::OpenDatabase(base, 3); },
            [](TDbSpace* space) { return TolmaDBEmptyTime(space, 5) == 0; });
        // 0: killed; 2: the emptying ended before its n-th change.
        ASSERT_TRUE(end == 0 || end == 2) << where << ": " << end;
        ++(CheckStop(base, reader, end == 2, where) ? after : before);
        RemoveFolder(folder);
    }
    // Stops before the commit and after it.
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 2);
    tolma::SetDurability(previous);
}

// A power loss at every change of the emptying (ordered), keeping none of
// its unsynced writes and removals, or a third of them.
TEST_P(Emptying, APowerLossAtAnyChangeLeavesTheStateBeforeOrAfter) {
    const power_test::TLevel level(TDurability::kOrdered);
    const int64_t changes = CountChanges();
    int before = 0, after = 0;
    for (int64_t n = 1; n <= changes + 1 && !HasFailure(); ++n) {
        if (!power_test::SampledStop(n) && n != changes) continue;
        // Every unsynced change lost, or a third of them kept, in turn.
        const bool keepSome = n % 2 == 0;
        const std::string where =
            "power lost at change " + std::to_string(n) + (keepSome ? ", a third of the unsynced kept" : ", unsynced lost");
        const std::string folder = CopyFolder(Template_, "emptying_power");
        const std::string base = folder + "/db";
        bool acknowledged = false;
        {
            TDbSpace* space = actualize_test::OpenDatabase(base, 3);
            ASSERT_NE(space, nullptr);
            power_test::TPowerLossDisk disk;
            disk.StopAt(n);
            acknowledged = TolmaDBEmptyTime(space, 5) == 0;
            Tolmaclose(space);
            disk.LoseUnsynced([&](size_t i) { return !keepSome || i % 3 != 1; });
        }
        TDbSpace* reader = actualize_test::OpenDatabase(base, 1);
        ASSERT_NE(reader, nullptr) << where;
        ++(CheckStop(base, reader, acknowledged, where) ? after : before);
        RemoveFolder(folder);
    }
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 2);
}

INSTANTIATE_TEST_SUITE_P(InvertedFile, Emptying, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TenParts" : "Single"; });

constexpr int32_t kOpsBetweenEmptyings = 25;
// The emptyings the readers beside the writer meet, and the evaluations each
// makes at least.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kEmptyingsBeside = 40;
#else
constexpr int64_t kEmptyingsBeside = 120;
#endif
constexpr int64_t kRunsBeside = 20;

// The writer beside the readers: records written (new ones, and new
// versions of some) with their indexing, and every kOpsBetweenEmptyings
// writes an emptying. Every committed state holds records 1..m, all written
// since the last emptying (their E= term names its count), each with K=COMMON.
struct TShared {
    std::atomic<int> Stop{0};
    std::atomic<int> WriterEnded{0};
    std::atomic<int64_t> Commits{0};
    std::atomic<int64_t> Emptyings{0};
    std::atomic<int64_t> EmptyMet{0};  // evaluations of the readers that found the database empty
};

// With readers beside it, the writer holds its first write after every
// second emptying until a reader met the database empty (or the readers are
// done): the readers meet that state, whatever the machine's speed; after
// the other emptyings it writes at once. False when the guard expired.
bool AwaitEmptyMet(TShared& shared, int64_t metBefore) {
    const test_support::THangGuard guard;
    while (shared.EmptyMet.load() == metBefore && shared.Stop.load() == 0) {
        if (guard.Expired()) return false;
        ::usleep(200);
    }
    return true;
}

int RunEmptyingWriter(const std::string& base, TShared& shared, int32_t firstEpoch = 0, bool readersBeside = false) {
    TolmaDurability(0);
    TDbSpace* space = actualize_test::OpenDatabase(base, 1);
    if (space == nullptr) return 2;
    // A writer that goes on from another's records starts with an emptying.
    if (firstEpoch > 0 && TolmaDBEmptyTime(space, 30) != 0) return 5;
    uint32_t random = 12345u + static_cast<uint32_t>(firstEpoch);
    for (int32_t epoch = firstEpoch; shared.Stop.load() == 0;) {
        for (int op = 0; op < kOpsBetweenEmptyings && shared.Stop.load() == 0; ++op) {
            random = random * 1103515245u + 12345u;
            const int32_t m = Tolmamaxmfn(space) - 1;
            const int32_t mfn = m > 0 && random % 3 == 0 ? 1 + static_cast<int32_t>((random >> 8) % static_cast<uint32_t>(m)) : 0;
            if (mfn == 0 ? Tolmanewrec(space, 0) != 0 : TolmaRecord(space, 0, mfn) != 0) return 3;
            Tolmafldempty(space, 0);
            for (const auto& [tag, text] : RecordFields(mfn == 0 ? m + 1 : mfn, epoch, 3 + op % 4))
                Tolmafldadd(space, 0, tag, 0, text.c_str());
            if (GuardedWrite(space) != 0) return 4;
            shared.Commits.fetch_add(1);
        }
        if (shared.Stop.load() != 0) break;
        const int64_t met = shared.EmptyMet.load();
        if (TolmaDBEmptyTime(space, 30) != 0) return 5;
        ++epoch;
        shared.Emptyings.fetch_add(1);
        if (readersBeside && epoch % 2 == 0 && !AwaitEmptyMet(shared, met)) return 6;
    }
    Tolmaclose(space);
    return 0;
}

// What a reader found.
struct TTally {
    int64_t Runs = 0;
    int64_t Wrong = 0;    // an evaluation that matched no committed state
    int64_t Failed = 0;   // a search, read or evaluation that answered an error
    int64_t Emptied = 0;  // evaluations that found the database empty
};

// One evaluation at one committed state: the next MFN, the records' count
// by K=COMMON and by their E= term, and the first and last record.
struct TEvaluation {
    TDbSpace* Space;
    int64_t Wrong = 0;
    int64_t Failed = 0;
    bool Empty = false;
};

int32_t EvaluateOneState(void* argument, int32_t) {
    TEvaluation& e = *static_cast<TEvaluation*>(argument);
    e.Wrong = e.Failed = 0;  // a run whose snapshot was lost is dropped
    const int32_t m = Tolmamaxmfn(e.Space) - 1;
    if (m < 0) {
        ++e.Failed;
        return 0;
    }
    e.Empty = m == 0;
    const int32_t common = Count(e.Space, "K=COMMON");
    if (common < 0) ++e.Failed;
    else if (common != m) ++e.Wrong;
    if (m == 0) return 0;
    std::string epochs[2];
    for (int k = 0; k < 2; ++k) {
        const int32_t mfn = k == 0 ? 1 : m;
        const int32_t rc = TolmaRecord(e.Space, 0, mfn);
        const int32_t at = rc == 0 ? Tolmafieldn(e.Space, 0, 611, 1) : -1;
        if (rc != 0 || at <= 0) {
            ++e.Failed;
            return 0;
        }
        epochs[k] = Tolmafield(e.Space, 0, at, nullptr);
    }
    if (epochs[0] != epochs[1] || Count(e.Space, ("E=" + epochs[0]).c_str()) != m) ++e.Wrong;
    const int32_t epoch = std::atoi(epochs[0].c_str() + 1);
    if (epoch > 0 && Count(e.Space, ("E=E" + std::to_string(epoch - 1)).c_str()) != 0) ++e.Wrong;
    return 0;
}

// Evaluates until the writer made kEmptyingsBeside emptyings and the
// reader kRunsBeside evaluations (or the writer ended, or the guard expired).
TTally RunReader(const std::string& base, TShared& shared) {
    TTally tally;
    TDbSpace* space = actualize_test::OpenDatabase(base, 1);
    if (space == nullptr) {
        tally.Failed = -1;
        return tally;
    }
    const test_support::THangGuard guard;
    while ((shared.Emptyings.load() < kEmptyingsBeside || tally.Runs < kRunsBeside) &&
           shared.WriterEnded.load() == 0 && !guard.Expired()) {
        TEvaluation e{space};
        const int32_t rc = TolmaAtOneCommit(space, EvaluateOneState, &e);
        ++tally.Runs;
        tally.Wrong += e.Wrong;
        tally.Failed += e.Failed + (rc != 0 ? 1 : 0);
        tally.Emptied += e.Empty ? 1 : 0;
        if (rc == 0 && e.Empty) shared.EmptyMet.fetch_add(1);
        // Calls of their own, each at its own state: none fails.
        if (Count(space, "K=COMMON") < 0 || Tolmamaxmfn(space) < 1) ++tally.Failed;
        const int32_t read = TolmaRecord(space, 0, 1);
        if (read != 0 && read != -140) ++tally.Failed;
    }
    Tolmaclose(space);
    return tally;
}

// A new database "db" with the index definition in a scratch folder; the
// folder, or "" on failure.
std::string NewDatabase(const char* tag) {
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::string folder = record_test::MakeScratchFolder(tag);
    if (folder.empty() || TolmainitNewDB((folder + "/db").c_str()) != 0) return "";
    actualize_test::WriteText(folder + "/db.fst", kFst);
    actualize_test::WriteText(folder + "/db.stw", "");
    return folder;
}

// A writer that writes and empties again and again, killed at random
// moments (inside its emptyings among them): every open after a kill finds
// one committed state, the index exactly that of its records, and both
// checkers clean.
TEST(EmptyingKilled, AWriterKilledAtRandomMomentsLeavesOneCommittedState) {
    const std::string folder = NewDatabase("emptying_killed");
    ASSERT_FALSE(folder.empty());
    const std::string base = folder + "/db";
    void* mapped = ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    std::mt19937 random(20261216);
    int64_t emptyings = 0;
    for (int round = 1; round <= 16 && !HasFailure(); ++round) {
        const std::string where = "kill " + std::to_string(round);
        TShared& shared = *new (mapped) TShared;
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) ::_exit(RunEmptyingWriter(base, shared, 1000 * round));
        // After its first emptying, at a moment within about one round of
        // writes and an emptying.
        while (shared.Emptyings.load() < 1 && ::waitpid(writer, nullptr, WNOHANG) == 0) ::usleep(200);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 150000));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << where << ": the writer ended by itself: " << status;
        emptyings += shared.Emptyings.load();
        TDbSpace* space = actualize_test::OpenDatabase(base, 3);
        ASSERT_NE(space, nullptr) << where;
        TEvaluation e{space};
        EXPECT_EQ(TolmaAtOneCommit(space, EvaluateOneState, &e), 0) << where;
        EXPECT_EQ(e.Wrong, 0) << where;
        EXPECT_EQ(e.Failed, 0) << where;
        const tolma::TMasterCheckReport master = tolma::CheckMasterFile(*space);
        EXPECT_TRUE(master.Ok()) << where << "\n" << master.Text();
        const tolma::TInvertedCheckReport inverted = tolma::CheckInvertedFile(*space);
        EXPECT_TRUE(inverted.Ok()) << where << "\n" << inverted.Text();
        IndexContents actual = actualize_test::ReadIndex(base);
        for (auto& [term, list] : actual) std::sort(list.begin(), list.end());
        EXPECT_TRUE(actual == actualize_test::ExpectedIndex(space, 2)) << where << ": the index differs from the records";
        Tolmaclose(space);
    }
    EXPECT_GE(emptyings, 16);
    ::munmap(mapped, sizeof(TShared));
    if (!HasFailure()) RemoveFolder(folder);
}

// Three reader processes beside a writer that empties the database every
// kOpsBetweenEmptyings writes: every evaluation at one committed state
// finds the state before an emptying or after it (the count of records, the
// terms and the records agree), and no search, record read or evaluation
// answers an error.
TEST(EmptyingBesideReaders, EveryEvaluationSeesOneStateAndNothingFails) {
    const std::string folder = NewDatabase("emptying_readers");
    ASSERT_FALSE(folder.empty());
    const std::string base = folder + "/db";
    void* mapped = ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    TShared& shared = *new (mapped) TShared;
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        const int answer = RunEmptyingWriter(base, shared, 0, true);
        shared.WriterEnded.store(1);
        ::_exit(answer);
    }
    while (shared.Emptyings.load() < 1 && ::waitpid(writer, nullptr, WNOHANG) == 0) ::usleep(1000);
    constexpr int kReaders = 3;
    std::vector<test_support::TAnsweringChild> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(test_support::ForkAnswering<TTally>([&] { return RunReader(base, shared); }));
        ASSERT_GT(readers.back().Pid, 0);
    }
    int64_t emptied = 0;
    for (int i = 0; i < kReaders; ++i) {
        SCOPED_TRACE("reader " + std::to_string(i));
        TTally t;
        int status = 0;
        EXPECT_TRUE(test_support::AnswerOf(readers[i], t, status));
        EXPECT_EQ(t.Wrong, 0) << "of " << t.Runs << " evaluations";
        EXPECT_EQ(t.Failed, 0) << "of " << t.Runs << " evaluations";
        EXPECT_GE(t.Runs, kRunsBeside);
        emptied += t.Emptied;
    }
    shared.Stop.store(1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    // 6: no reader met the database empty after an emptying.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The emptyings the readers waited for, made before the writer ended or
    // the guard expired.
    EXPECT_GE(shared.Emptyings.load(), kEmptyingsBeside)
        << "the writer ended, or made too few emptyings in " << test_support::THangGuard::kLimit.count() << " s";
    EXPECT_GE(emptied, kEmptyingsBeside / 2 - 1) << "the readers met the database empty too seldom";
    ::munmap(mapped, sizeof(TShared));
    if (!HasFailure()) RemoveFolder(folder);
}

}  // namespace

namespace {

// The count of ALPHA's postings asked for after lookups of it (the first
// descends afresh, the next go through the reader's cache), the database
// emptied between the lookups and the count, and three records of ZETA
// written: ZETA's postings where ALPHA's were. -1000 when it went wrong.
int32_t CountAfterEmptying(int lookups) {
    const std::string folder = record_test::MakeScratchFolder("emptying_lookup");
    if (folder.empty()) return -1000;
    const std::string base = folder + "/db";
    EXPECT_EQ(TolmainitNewDB(base.c_str()), 0);
    actualize_test::WriteText(base + ".fst", "1 0 v610\n");
    actualize_test::WriteText(base + ".stw", "");
    TDbSpace* writer = actualize_test::OpenDatabase(base, 1);
    TDbSpace* reader = actualize_test::OpenDatabase(base, 1);
    int32_t total = -1000;
    if (writer != nullptr && reader != nullptr) {
        actualize_test::FillSlot(writer, 0, 0, {{610, "ALPHA"}});
        bool ok = GuardedWrite(writer) == 0;
        for (int i = 0; i < lookups; ++i) {
            char key[256] = "ALPHA";
            ok = ok && Tolmafind(reader, key) == 0;
        }
        ok = ok && TolmaDBEmptyTime(writer, 5) == 0;
        for (int i = 0; i < 3; ++i) {
            actualize_test::FillSlot(writer, 0, 0, {{610, "ZETA"}});
            ok = ok && GuardedWrite(writer) == 0;
        }
        if (ok) total = Tolmanposts(reader);
    }
    Tolmaclose(reader);
    Tolmaclose(writer);
    RemoveFolder(folder);
    return total;
}

// A lookup and the count of its term's postings asked for after it: the
// count is that term's (one posting, or none once it is gone), never that
// of the term whose postings took its place.
TEST(EmptyingBesideLookup, TheCountAfterALookupIsItsTermsOwn) {
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    for (int lookups : {1, 2}) {
        const int32_t total = CountAfterEmptying(lookups);
        EXPECT_TRUE(total == 1 || total == 0) << lookups << " lookups: counted " << total;
    }
}

}  // namespace
