// The update context kept between guarded writes: reused while nothing else
// touched the files, given up when another context wrote, the database was
// emptied or the files were replaced; new records added without counting
// unless an interrupted run left some of their postings; and the actualization
// of a list of records in one pass.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/actualize/actualization.h"
#include "engine/journal/file_access.h"
#include "engine/storage/writer_lock.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/write_faults.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::Fields;
using actualize_test::FillSlot;
using actualize_test::NotActualized;
using actualize_test::OpenDatabase;
using actualize_test::ReadIndex;

Fields Book(int i) {
    return {{700, "^aAuthor" + std::to_string(i % 3)},
            {200, "^aCommon words title" + std::to_string(i) + " shared"},
            {210, "^d" + std::to_string(1900 + i % 4)}};
}

// A guarded write of a new record with actualization from slot 0 of space.
void WriteAndActualize(TDbSpace* space, const Fields& fields) {
    FillSlot(space, 0, 0, fields);
    int32_t written = -1, actualized = -1;
    ASSERT_EQ(TolmaRecUpdateTime(space, 0, 0, 1, 5, &written, &actualized), 0);
    ASSERT_EQ(actualized, 0);
}

TEST_F(ActualizeDb, KeptContextSeesTheChangesOfOtherContexts) {
    TDbSpace* other = OpenDatabase(Base, 4);
    ASSERT_NE(other, nullptr);
    for (int i = 0; i < 12; ++i) WriteAndActualize(i % 4 == 3 ? other : Space, Book(i));
    // A record changed by the other context, then again by this one.
    FillSlot(other, 0, 2, {{700, "^aChanged"}, {200, "^aNew title"}});
    ASSERT_EQ(TolmaRecUpdateTime(other, 0, 0, 1, 5, nullptr, nullptr), 0);
    FillSlot(Space, 0, 2, {{700, "^aChanged again"}, {200, "^aTitle shared"}});
    ASSERT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 5, nullptr, nullptr), 0);
    Tolmaclose(other);
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
}

TEST_F(ActualizeDb, KeptContextIsGivenUpWhenTheDatabaseIsEmptied) {
    for (int i = 0; i < 3; ++i) WriteAndActualize(Space, Book(i));
    TDbSpace* other = OpenDatabase(Base, 2);
    ASSERT_EQ(TolmaDBEmptyTime(other, 5), 0);
    Tolmaclose(other);
    WriteAndActualize(Space, Book(7));
    EXPECT_EQ(Tolmamaxmfn(Space), 2);
    ExpectIndexExact();
}

// Files replaced behind the system's back (a restored copy) are new files: the
// kept context must not write into the ones it still holds open.
TEST_F(ActualizeDb, KeptContextIsGivenUpWhenTheFilesAreReplaced) {
    WriteAndActualize(Space, {{700, "^aFirst"}});
    const std::string fresh = Folder + "/fresh";
    ASSERT_EQ(TolmainitNewDB(fresh.c_str()), 0);
    for (const char* ext : {".n01", ".l01", ".ifp"}) {
        std::filesystem::rename(fresh + ext, Base + ext);
    }
    WriteAndActualize(Space, {{700, "^aSecond"}});
    const actualize_test::IndexContents index = ReadIndex(Base);
    EXPECT_EQ(index.count("A=FIRST"), 0u);
    ASSERT_EQ(index.count("A=SECOND"), 1u);
    EXPECT_EQ(index.at("A=SECOND").size(), 1u);
}

// A child made by fork holds a copy of the parent's kept context, token
// included: neither may take the other's changes for its own.
TEST_F(ActualizeDb, KeptContextIsNotSharedWithAForkedChild) {
    for (int i = 0; i < 4; ++i) WriteAndActualize(Space, Book(i));
    const pid_t child = ::fork();
    if (child == 0) {
        int bad = 0;
        for (int i = 10; i < 14; ++i) {
            FillSlot(Space, 0, 0, Book(i));
            int32_t actualized = -1;
            if (TolmaRecUpdateTime(Space, 0, 0, 1, 5, nullptr, &actualized) != 0 || actualized != 0) bad = 1;
        }
        ::_exit(bad);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int i = 20; i < 24; ++i) WriteAndActualize(Space, Book(i));
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
}

// A run cut short after any of its writes leaves the new record marked not
// actualized with some of its postings in, and the next run adds exactly the
// missing ones; or, cut after its commit reached the journal, it answers 0
// and the next open finishes it.
TEST_F(ActualizeDb, NewRecordCutShortAtEveryWriteIsMadeExact) {
    const Fields fields = {{700, "^aZeta"}, {700, "^aAlpha"}, {200, "^aMiddle words here"}, {210, "^d1999"}};
    for (write_faults::TWriteFaultSweep sweep(200); sweep.Next();) {
        const int64_t stop = sweep.N();
        const int32_t mfn = [&] {
            FillSlot(Space, 0, 0, fields);
            EXPECT_EQ(TolmaRecUpdate0(Space, 0, 0), 0);
            return Tolmamfn(Space, 0);
        }();
        const int32_t rc = sweep.Run([&] { return TolmaRecIfUpdate0(Space, 0, mfn); });
        if (rc == 0 && sweep.RanWhole()) break;
        if (rc == 0) {
            // Cut after its commit reached the journal: the run stands, and
            // the next open replays what the files still lack.
            Tolmaclose(Space);
            Space = actualize_test::OpenDatabase(Base, 4);
            ASSERT_NE(Space, nullptr);
            EXPECT_TRUE(NotActualized(Space).empty()) << "stop " << stop;
            ExpectIndexExact();
            continue;
        }
        EXPECT_EQ(rc, -403) << "stop " << stop;
        ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0) << "stop " << stop;
    }
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
}

TEST_F(ActualizeDb, ListOfRecordsIsActualizedInOnePass) {
    const int32_t changed = Write(0, Book(0));
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, changed), 0);
    Write(changed, {{700, "^aOther author"}, {200, "^aCommon words"}});
    const int32_t deleted = Write(0, Book(1));
    ASSERT_EQ(TolmaRecord(Space, 0, deleted), 0);
    ASSERT_EQ(Tolmarecdel(Space, 0), 0);
    ASSERT_EQ(TolmaRecUpdate0(Space, 0, 0), 0);
    const int32_t done = Write(0, Book(2));
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, done), 0);
    std::vector<int32_t> fresh;
    for (int i = 3; i < 40; ++i) fresh.push_back(Write(0, Book(i)));

    TIntList list;
    for (int32_t mfn : fresh) list.Add(mfn);
    for (int32_t mfn : {changed, deleted, done, fresh[5]}) list.Add(mfn);  // fresh[5] listed twice
    EXPECT_EQ(TolmaRecIfUpdateListTime(Space, 0, &list, 5), 0);
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
    // Nothing left to do: a second run changes nothing.
    const actualize_test::IndexContents before = ReadIndex(Base);
    EXPECT_EQ(TolmaRecIfUpdateListTime(Space, 0, &list, 5), 0);
    EXPECT_EQ(ReadIndex(Base), before);
}

TEST_F(ActualizeDb, ListRunCutShortLeavesItsRecordsMarkedAndARepeatMakesThemExact) {
    TIntList list;
    for (int i = 0; i < 20; ++i) list.Add(Write(0, Book(i)));
    // Cut after the first write, then after the second one of what is left,
    // and so on: each run finds what the runs before it left; the records
    // end exact and marked.
    write_faults::TWriteFaultSweep sweep(500);
    while (sweep.Next()) {
        const int64_t stop = sweep.N();
        const int32_t rc = sweep.Run([&] { return TolmaRecIfUpdateListTime(Space, 0, &list, 5); });
        const bool cut = !sweep.RanWhole();
        if (rc == 0 && !cut) break;
        // -300: the failing write was one of the journal's replay of the run
        // before, so this run did not start (the next take replays again).
        // 0 with a write cut: the run's commit reached the journal before the
        // cut, and the next take's replay makes it.
        ASSERT_TRUE(rc == -403 || rc == -300 || (rc == 0 && cut)) << "stop " << stop << ": " << rc;
        // A record whose postings a run left in part is actualized on its own
        // by the next run (and marked); the gathered ones stay marked.
        if (stop == 1) {
            ASSERT_EQ(NotActualized(Space).size(), 20u);
        }
    }
    EXPECT_GT(sweep.N(), 3);
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
}

TEST_F(ActualizeDb, ListCallRefusals) {
    TIntList list;
    list.Add(Write(0, Book(0)));
    list.Add(99);
    EXPECT_EQ(TolmaRecIfUpdateListTime(Space, -1, &list, 5), -102);
    EXPECT_EQ(TolmaRecIfUpdateListTime(Space, 0, nullptr, 5), 0);
    EXPECT_EQ(TolmaRecIfUpdateListTime(nullptr, 0, &list, 5), -400);
    // The MFN beyond the file is reported; the record before it is done.
    EXPECT_EQ(TolmaRecIfUpdateListTime(Space, 0, &list, 5), -605);
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
}

// A title of `words` distinct words: as many postings of the title line.
std::string LongTitle(int32_t record, int32_t words) {
    std::string title = "^a";
    for (int32_t w = 0; w < words; ++w) title += "w" + std::to_string(record) + "x" + std::to_string(w) + " ";
    return title;
}

// A pass is bounded by the postings it handles, also those of records that
// are actualized one by one (records with older versions, as an interrupted
// load or edits without indexing leave them): a list of such records alone
// ends its first pass before its last record, instead of holding the lock
// through the whole list.
TEST_F(ActualizeDb, PassOfRecordsActualizedOneByOneIsBounded) {
    constexpr int32_t kRecords = 400;
    constexpr int32_t kWords = 200;  // two versions of 200 title words: 400 postings a record
    static_assert(kRecords * kWords * 2 > 3 * tolma::kListPassPostings / 2);
    TIntList list;
    for (int32_t i = 0; i < kRecords; ++i) {
        const Fields author = {{700, "^aAuthor" + std::to_string(i % 7)}};
        Fields first = author, second = author;
        first.push_back({200, LongTitle(i, kWords)});
        second.push_back({200, LongTitle(i + kRecords, kWords)});
        list.Add(Write(Write(0, first), second));
    }
    std::vector<int32_t> ends;  // where each pass ended
    for (int32_t at = 0; at < list.Count && ends.size() <= static_cast<size_t>(kRecords);) {
        tolma::TWriterLock lock(*Space);
        ASSERT_TRUE(lock.Locked());
        int32_t next = -1;
        ASSERT_EQ(tolma::ActualizeRecords(*Space, 0, list, at, &next), 0);
        ASSERT_GT(next, at);
        ends.push_back(next);
        at = next;
    }
    ASSERT_GE(ends.size(), 2u) << "one hold for the whole list";
    EXPECT_EQ(ends.back(), list.Count);
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
}

// A pass is bounded by time as well ([MAIN] ListPassMs): a list of small
// records, far below the postings of one pass, ends its passes at the time
// bound, and the passes together index it all.
TEST_F(ActualizeDb, PassesAreBoundedByTime) {
    constexpr int32_t kRecords = 300;
    TIntList list;
    for (int32_t i = 0; i < kRecords; ++i)
        list.Add(Write(0, {{700, "^aAuthor" + std::to_string(i % 7)}, {200, LongTitle(i, 20)}}));
    const auto passesOfList = [&] {
        int32_t passes = 0;
        for (int32_t at = 0; at < list.Count && passes <= kRecords; ++passes) {
            tolma::TWriterLock lock(*Space);
            EXPECT_TRUE(lock.Locked());
            int32_t next = -1;
            EXPECT_EQ(tolma::ActualizeRecords(*Space, 0, list, at, &next), 0);
            if (next <= at) break;
            at = next;
        }
        return passes;
    };
    const std::string ini = Folder + "/main.ini";
    actualize_test::WriteText(ini, "[MAIN]\nListPassMs=1\n");
    tolma_MainIni_Init(ini.c_str());
    EXPECT_EQ(tolma::ListPassMs(), 1);
    const int32_t passes = passesOfList();
    tolma_MainIni_Init(nullptr);
    EXPECT_EQ(tolma::ListPassMs(), tolma::kListPassMs);
    EXPECT_GE(passes, 5) << "300 records of 27 postings in a pass bounded by 1 ms";
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
}

// A bulk load's list gives the lock up between its passes: edits made by
// another process while the list runs get in between passes instead of
// waiting for the whole list, and together they leave the index exact.
TEST_F(ActualizeDb, EditsGetInBetweenThePassesOfAList) {
    constexpr int32_t kRecords = 1600;
    constexpr int32_t kWords = 200;  // 320,000 postings: four passes
    static_assert(kRecords * kWords > 3 * tolma::kListPassPostings);
    TIntList list;
    for (int32_t i = 0; i < kRecords; ++i) {
        FillSlot(Space, 0, 0, {{700, "^aAuthor" + std::to_string(i % 7)}, {200, LongTitle(i, kWords)}});
        int32_t written = -1;
        ASSERT_EQ(TolmaRecUpdateTime(Space, 0, 0, 0, 5, &written, nullptr), 0);
        list.Add(Tolmamfn(Space, 0));
    }
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t loader = ::fork();
    if (loader == 0) {
        TDbSpace* own = OpenDatabase(Base, 3);
        const char go = 'g';
        if (own == nullptr || ::write(started[1], &go, 1) != 1) ::_exit(2);
        ::_exit(TolmaRecIfUpdateListTime(own, 0, &list, 60) == 0 ? 0 : 1);
    }
    ASSERT_GT(loader, 0);
    char go = 0;
    ASSERT_EQ(::read(started[0], &go, 1), 1);
    ::close(started[0]);
    ::close(started[1]);
    // Edits while the list runs: new records, each actualized by its own
    // guarded write.
    int32_t editsDuringList = 0;
    double longestWait = 0;
    int status = -1;
    bool listRunning = true;
    for (int32_t k = 0; listRunning; ++k) {
        FillSlot(Space, 0, 0, {{700, "^aEditor" + std::to_string(k)}, {200, "^aEdited title " + std::to_string(k)}});
        const auto start = std::chrono::steady_clock::now();
        int32_t written = -1, actualized = -1;
        ASSERT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 60, &written, &actualized), 0);
        ASSERT_EQ(actualized, 0) << "edit " << k;
        longestWait = std::max(longestWait, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        const pid_t done = ::waitpid(loader, &status, WNOHANG);
        ASSERT_GE(done, 0);
        listRunning = done == 0;
        if (listRunning) ++editsDuringList;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Held through the whole list, the lock would let the first edit in only
    // at its end.
    EXPECT_GE(editsDuringList, 2) << "longest wait " << longestWait << " s";
    RecordProperty("longest_edit_wait_ms", static_cast<int>(longestWait * 1000));
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
}

}  // namespace
