// Actualization of records: new records, new versions, deleted records,
// several versions before one actualization, marks, failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "engine/journal/file_access.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/term_context.h"
#include "engine/storage/writer_lock.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::Fields;
using actualize_test::NotActualized;
using actualize_test::ReadAll;
using actualize_test::ReadIndex;

const Fields kWarAndPeace = {{700, "^aTolstoy"}, {200, "^aWar and peace"}, {210, "^d1869"}};

TEST_F(ActualizeDb, NewRecordGetsAllItsTermsAndLosesItsMarks) {
    const int32_t mfn = Write(0, kWarAndPeace);
    ASSERT_EQ(mfn, 1);
    EXPECT_EQ(NotActualized(Space), std::vector<int32_t>{1});
    EXPECT_EQ(TolmaIsActualized(Space, 0), 0);

    EXPECT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    EXPECT_EQ(TolmaIsActualized(Space, 0), 1);
    EXPECT_TRUE(NotActualized(Space).empty());
    const actualize_test::IndexContents expected = {
        {"A=TOLSTOY", {{1, 1, 1, 1}}}, {"WAR", {{1, 2, 1, 1}}}, {"PEACE", {{1, 2, 1, 3}}}, {"Y=1869", {{1, 3, 1, 1}}}};
    EXPECT_EQ(ReadIndex(Base), expected);
    ASSERT_EQ(TolmaRecord(Space, 1, mfn), 0);
    EXPECT_EQ(TolmaIsActualized(Space, 1), 1);
}

TEST_F(ActualizeDb, ActualizedRecordChangesNoFile) {
    const int32_t mfn = Write(0, kWarAndPeace);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    const std::string before = ReadAll(Base + ".mst") + ReadAll(Base + ".xrf") + InvertedBytes();
    EXPECT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    EXPECT_EQ(ReadAll(Base + ".mst") + ReadAll(Base + ".xrf") + InvertedBytes(), before);
}

TEST_F(ActualizeDb, NewVersionMovesOnlyChangedPostings) {
    const int32_t mfn = Write(0, kWarAndPeace);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    // Same indexed fields, another unindexed field: the inverted file stays
    // byte for byte as it was.
    const std::string before = InvertedBytes();
    Write(mfn, {{700, "^aTolstoy"}, {200, "^aWar and peace"}, {210, "^d1869"}, {900, "note"}});
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    EXPECT_EQ(InvertedBytes(), before);
    // A word that moves only in position is removed with the old posting and
    // added with the new one.
    Write(mfn, {{700, "^aTolstoy"}, {200, "^aPeace and war"}, {210, "^d1869"}});
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    const actualize_test::IndexContents index = ReadIndex(Base);
    EXPECT_EQ(index.at("WAR"), (std::vector<actualize_test::PostingTuple>{{1, 2, 1, 3}}));
    EXPECT_EQ(index.at("PEACE"), (std::vector<actualize_test::PostingTuple>{{1, 2, 1, 1}}));
    ExpectIndexExact();
}

TEST_F(ActualizeDb, SeveralVersionsBeforeOneActualization) {
    const int32_t mfn = Write(0, kWarAndPeace);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    Write(mfn, {{700, "^aTolstoy"}, {200, "^aAnna Karenina"}, {210, "^d1877"}});
    Write(mfn, {{700, "^aTolstoy, L."}, {200, "^aResurrection"}, {210, "^d1899"}});
    Write(0, {{700, "^aChekhov"}, {200, "^aThe seagull"}});
    EXPECT_EQ(NotActualized(Space), (std::vector<int32_t>{1, 2}));
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, 2), 0);
    ExpectIndexExact();
    EXPECT_EQ(ReadIndex(Base).count("ANNA"), 0u);
    EXPECT_TRUE(NotActualized(Space).empty());
    // Version 3 is the actualized one; version 1 lost its mark; version 2 never had it.
    const int32_t expected[] = {1, 0, 0};
    for (int32_t steps = 0; steps < 3; ++steps) {
        ASSERT_EQ(TolmaRecordBack(Space, 1, mfn, steps), 0);
        EXPECT_EQ(TolmaIsActualized(Space, 1), expected[steps]) << steps;
    }
}

TEST_F(ActualizeDb, DeletedRecordLosesItsPostings) {
    const int32_t mfn = Write(0, kWarAndPeace);
    Write(0, {{700, "^aChekhov"}});
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, 1), 0);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, 2), 0);
    ASSERT_EQ(TolmaRecord(Space, 0, mfn), 0);
    ASSERT_EQ(Tolmarecdel(Space, 0), 0);
    ASSERT_EQ(TolmaRecUpdate0(Space, 0, 0), 0);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    EXPECT_EQ(ReadIndex(Base), (actualize_test::IndexContents{{"A=CHEKHOV", {{2, 1, 1, 1}}}}));
    // The deleted version is the actualized one now: undeleting adds every
    // term again and removes none.
    ASSERT_EQ(TolmaRecord(Space, 0, mfn), -603);
    EXPECT_EQ(TolmaIsActualized(Space, 0), 1);
    ASSERT_EQ(Tolmarecundelete(Space, 0), 0);
    ASSERT_EQ(TolmaRecUpdate0(Space, 0, 0), 0);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    ExpectIndexExact();
    EXPECT_EQ(ReadIndex(Base).size(), 5u);
}

TEST_F(ActualizeDb, EqualPostingsCountPerVersion) {
    TearDown();
    // Two lines with one identifier: equal fields give one posting twice.
    Create("1 0 v200\n1 0 v201\n", "");
    const int32_t mfn = Write(0, {{200, "x"}, {201, "y"}});
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    Write(mfn, {{200, "x"}, {201, "x"}});
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    EXPECT_EQ(ReadIndex(Base), (actualize_test::IndexContents{{"X", {{1, 1, 1, 1}, {1, 1, 1, 1}}}}));
    Write(mfn, {{200, "x"}});
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    EXPECT_EQ(ReadIndex(Base), (actualize_test::IndexContents{{"X", {{1, 1, 1, 1}}}}));
}

TEST_F(ActualizeDb, SingleSlotContextWorks) {
    TearDown();
    Create(actualize_test::kDefaultFst, "", ".fst", 1);
    const int32_t mfn = Write(0, kWarAndPeace);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    Write(mfn, {{700, "^aTolstoy"}, {200, "^aWar"}});
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    EXPECT_EQ(ReadIndex(Base), (actualize_test::IndexContents{{"A=TOLSTOY", {{1, 1, 1, 1}}}, {"WAR", {{1, 2, 1, 1}}}}));
}

TEST_F(ActualizeDb, RefusedCallsChangeNothing) {
    const int32_t mfn = Write(0, kWarAndPeace);
    EXPECT_EQ(TolmaRecIfUpdate0(Space, -1, mfn), -102);
    EXPECT_EQ(TolmaRecIfUpdate0(Space, Space->ShelfCount, mfn), -102);
    EXPECT_EQ(TolmaRecIfUpdate0(Space, 0, 99), -605);
    EXPECT_EQ(TolmaRecIfUpdate0(nullptr, 0, mfn), -400);

    ASSERT_EQ(tolma::LockDatabase(*Space), 0);
    EXPECT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), -300);
    EXPECT_EQ(Space->DbLockState, -300);
    ASSERT_EQ(tolma::UnlockDatabase(*Space), 0);

    // Another thread holds the database's writer lock: the update context
    // cannot be opened.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        ASSERT_EQ(tolma::TakeWriterLock(*Space, 0), 0);
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        tolma::ReleaseWriterLock(*Space);
    });
    while (stage != 1) std::this_thread::yield();
    EXPECT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), -301);
    stage = 2;
    holder.join();
    EXPECT_EQ(NotActualized(Space), std::vector<int32_t>{1});
    EXPECT_TRUE(ReadIndex(Base).empty());
    EXPECT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
}

TEST_F(ActualizeDb, FailedChangeLeavesTheRecordMarkedAndALaterCallRepairs) {
    const int32_t first = Write(0, kWarAndPeace);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, first), 0);
    const int32_t second = Write(0, {{700, "^aChekhov"}, {200, "^aThe seagull"}});
    const std::string n01 = ReadAll(Base + ".n01");
    // A root word naming a node beyond the file: every insertion fails.
    actualize_test::WriteText(Base + ".n01", std::string("\0\0\x03\xE8", 4) + n01.substr(4));
    EXPECT_EQ(TolmaRecIfUpdate0(Space, 0, second), -403);
    EXPECT_EQ(NotActualized(Space), std::vector<int32_t>{2});
    EXPECT_EQ(TolmaIsActualized(Space, 0), 0);
    actualize_test::WriteText(Base + ".n01", n01);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, second), 0);
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
}

TEST_F(ActualizeDb, IfsTagMapRunsOnlyTheLinesOfChangedTags) {
    TearDown();
    Create("1,700 0 (|A=|v700^a|%|)\n2,200 4 v200^a\n3,210 0 |Y=|v210^d\n", "", ".ifs");
    ASSERT_GT(Space->IfsTags->Count, 0);
    EXPECT_EQ(TolmaRecIfUpdate0(Space, Space->ShelfCount - 2, 1), -102);
    const int32_t mfn = Write(0, kWarAndPeace);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    const std::string before = InvertedBytes();
    Write(mfn, {{700, "^aTolstoy"}, {200, "^aWar and peace"}, {210, "^d1869"}, {900, "x"}});
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    EXPECT_EQ(InvertedBytes(), before);
    EXPECT_EQ(Space->FstFormats->Count, 0);
    Write(mfn, {{700, "^aTolstoy"}, {200, "^aWar"}, {210, "^d1869"}});
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);
    EXPECT_EQ(Space->FstFormats->Count, 1);
    Space->FstFormats->Assign(Space->FstAllFormats);
    Space->FstMethods->Assign(Space->FstAllMethods);
    ExpectIndexExact();
}

}  // namespace

// A host's InsertTerm stopped between the commit of a posting in a later block
// and the raise of the first block's Total leaves the term's count one short.
// The next session repairs it, also when the session before that host's
// insertion ended normally (and left the file marked clean).
TEST_F(ActualizeDb, SessionRepairsWhatAStoppedInsertTermLeft) {
    const int32_t mfn = Write(0, kWarAndPeace);
    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, mfn), 0);  // a session that ends normally

    TDbSpace* host = Tolmainit();
    ASSERT_EQ(Tolmainitterm(host, Base.c_str()), 0);
    TTermContext* ctx = host->TermContexts[0];
    int* fds[] = {&ctx->IndexFile, &ctx->LeafFile, &ctx->PostingFile};
    const char* extensions[] = {".n01", ".l01", ".ifp"};
    for (int k = 0; k < 3; ++k) {
        ::close(*fds[k]);
        *fds[k] = ::open((Base + extensions[k]).c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(*fds[k], 0);
    }
    for (uint32_t m = 1; m <= 2; ++m) {
        const TTolmaPosting p{m, 9, 1, 1};
        ASSERT_EQ(InsertTerm(host, "ZZZ", &p), 0);
    }
    {
        // The third posting: its slot and its block's header are written, the
        // first block's Total is not.
        tolma::TScopedWriteFault stop(3);
        const TTolmaPosting p{3, 9, 1, 1};
        EXPECT_EQ(InsertTerm(host, "ZZZ", &p), -402);
    }
    Tolmaclose(host);

    auto counted = [&] {
        TDbSpace* reader = Tolmainit();
        char key[256] = "ZZZ";
        int32_t total = -1;
        if (Tolmainitterm(reader, Base.c_str()) == 0 && Tolmafind(reader, key) == 0) total = Tolmanposts(reader);
        Tolmaclose(reader);
        return total;
    };
    ASSERT_EQ(ReadIndex(Base)["ZZZ"].size(), 3u);
    ASSERT_EQ(counted(), 2);  // the state a stopped writer leaves

    ASSERT_EQ(TolmaRecIfUpdate0(Space, 0, Write(mfn, {{700, "^aTolstoy"}, {200, "^aPeace"}})), 0);
    EXPECT_EQ(counted(), 3);
    EXPECT_EQ(ReadIndex(Base)["ZZZ"].size(), 3u);
}
