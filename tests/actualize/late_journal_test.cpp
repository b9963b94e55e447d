// A reader that cannot use the writer's lock folder (another user's, 0755:
// no shared counter to hear of a journal through), or that uses a lock folder
// of its own, opens a database that has no journal (a restore removed it); a
// writer then makes one with its first commit. The reader finds it at the
// journal's path and reads at committed states from then on: across a writer
// killed inside that first commit, and beside a writer of thousands of
// operations.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/journal/named_mutex.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/actualize/committed_states.h"
#include "tests/killing_writes.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace committed_states;
using killing_writes::ExitCode;

constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

bool BecomeOtherUser() {
    const gid_t groups[] = {kOtherGroup};
    return ::setgroups(1, groups) == 0 && ::setgid(kOtherGroup) == 0 && ::setuid(kOtherUser) == 0;
}

class LateJournal : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
        if (!test_support::CanSwitchUser(kOtherUser, kOtherGroup)) GTEST_SKIP() << "no second user here";
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        Folder_ = record_test::MakeScratchFolder("latejournal");
        ASSERT_FALSE(Folder_.empty());
        ::chmod(Folder_.c_str(), 0755);
        if (!test_support::UserCanReach(kOtherUser, kOtherGroup, Folder_, R_OK | X_OK))
            GTEST_SKIP() << "another user cannot reach " << Folder_ << " where this checkout lies";
        // The writers' lock folder: root's, which the reader may read but
        // not write (its counter is not the reader's to map).
        Locks_ = Folder_ + "/locks";
        ASSERT_EQ(::mkdir(Locks_.c_str(), 0755), 0);
    }
    void TearDown() override {
        std::error_code ec;
        if (!HasFailure() && !Folder_.empty()) fs::remove_all(Folder_, ec);
    }

    // A database at base of the kRecords records, made by a process of its
    // own, then its journal removed (as a restore does): none of this
    // process's descriptors is of it.
    void MakeWithoutJournal(const std::string& base) {
        const pid_t maker = ::fork();
        ASSERT_GE(maker, 0);
        if (maker == 0) {
            actualize_test::WriteText(base + ".fst", "1 0 |ID=|v1\n");
            actualize_test::WriteText(base + ".stw", "");
            TDbSpace* space = TolmainitNewDB(base.c_str()) == 0 ? actualize_test::OpenDatabase(base, 2) : nullptr;
            bool made = space != nullptr;
            for (int32_t k = 1; made && k <= kRecords; ++k) made = OperateWhole(space, k).empty();
            Tolmaclose(space);
            ::_exit(made ? 0 : 1);
        }
        ASSERT_EQ(ExitCode(maker), 0);
        ASSERT_TRUE(fs::remove(base + ".jnl"));
    }

    // The readers: another user in the writers' lock folder, and this user
    // in a lock folder of its own (whose counter no writer steps).
    struct TReader {
        const char* Name;
        std::function<bool()> Prepare;
    };
    std::vector<TReader> Readers() const {
        const std::string locks = Locks_, own = Folder_ + "/own-locks";
        return {{"another user in the writers' lock folder",
                 [locks] {
                     if (!BecomeOtherUser()) return false;
                     tolma::SetLockFolder(locks);
                     return true;
                 }},
                {"a lock folder of its own", [own] {
                     tolma::SetLockFolder(own);
                     return true;
                 }}};
    }

    std::string Folder_, Locks_;
};

// What the reader finds of record S (a new record, MFN kRecords + 1, whose
// term is ID=S): empty when it matches the state before it was written
// (written false) or after (true), in a search at one state and in single
// reads.
std::string StateOfNewRecord(TDbSpace* space, bool written) {
    const int32_t next = kRecords + 1;
    struct TRun {
        TDbSpace* Space;
        int32_t MaxMfn = 0;
        bool Found = false;
    } run{space};
    const int32_t rc = TolmaAtOneCommit(
        space,
        [](void* argument, int32_t) -> int32_t {
            auto* r = static_cast<TRun*>(argument);
            r->MaxMfn = Tolmamaxmfn(r->Space);
            r->Found = PostingsOf(r->Space, "ID=S") == std::vector<int32_t>{kRecords + 1};
            return 0;
        },
        &run);
    std::string wrong;
    if (rc != 0) wrong += "search " + std::to_string(rc) + "; ";
    const int32_t maxMfn = written ? next + 1 : next;
    if (run.MaxMfn != maxMfn) wrong += "maxmfn " + std::to_string(run.MaxMfn) + " in the search; ";
    if (run.Found != written) wrong += std::string(written ? "not " : "") + "found in the search; ";
    if (Tolmamaxmfn(space) != maxMfn) wrong += "maxmfn " + std::to_string(Tolmamaxmfn(space)) + "; ";
    const int32_t read = TolmaRecord(space, 0, next);
    const char* id = read == 0 ? Tolmafield(space, 0, 1, nullptr) : nullptr;
    if (written ? id == nullptr || std::string(id) != "S" : read == 0) wrong += "record read " + std::to_string(read) + "; ";
    return wrong;
}

// Each reader is opened before the database has a journal; a writer then
// adds record S and is killed inside that commit's writes in place: before
// the cross-reference file's, and before the inverted file's. The reader
// reads the state before it whole, until a writer's take replays it; then
// the state after.
TEST_F(LateJournal, AReaderReadsAcrossAWriterKilledInTheJournalsFirstCommit) {
    struct TCase {
        const char* Name;
        std::vector<std::string> KillAt;
    };
    int n = 0;
    for (const TReader& r : Readers())
    for (const TCase& c : {TCase{"before the .xrf", {".xrf"}}, TCase{"before the inverted file", {".ifp", ".l01", ".n01"}}}) {
        SCOPED_TRACE(std::string(r.Name) + ", " + c.Name);
        const std::string folder = Folder_ + "/case" + std::to_string(n++);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        const std::string base = folder + "/db";
        MakeWithoutJournal(base);
        int toReader[2], fromReader[2];
        ASSERT_EQ(::pipe(toReader), 0);
        ASSERT_EQ(::pipe(fromReader), 0);
        const pid_t reader = ::fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            ::close(toReader[1]);
            ::close(fromReader[0]);
            if (!r.Prepare()) ::_exit(90);
            TDbSpace* space = actualize_test::OpenDatabase(base, 2);
            if (space == nullptr) ::_exit(91);
            std::string said = StateOfNewRecord(space, false);
            char step = 0;
            // Opened: the writer goes; then its commit is half in place.
            if (::write(fromReader[1], "o", 1) != 1 || ::read(toReader[0], &step, 1) != 1) ::_exit(92);
            if (const std::string wrong = StateOfNewRecord(space, false); !wrong.empty()) said += "killed: " + wrong;
            // Replayed.
            if (::write(fromReader[1], "k", 1) != 1 || ::read(toReader[0], &step, 1) != 1) ::_exit(93);
            if (const std::string wrong = StateOfNewRecord(space, true); !wrong.empty()) said += "replayed: " + wrong;
            Tolmaclose(space);
            if (!said.empty()) std::fprintf(stderr, "%s\n", said.c_str());
            ::_exit(said.empty() ? 0 : 1);
        }
        ::close(toReader[0]);
        ::close(fromReader[1]);
        char step = 0;
        ASSERT_EQ(::read(fromReader[0], &step, 1), 1);
        ASSERT_FALSE(fs::exists(base + ".jnl"));
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            tolma::SetLockFolder(Locks_);
            TDbSpace* space = actualize_test::OpenDatabase(base, 2);
            if (space == nullptr) ::_exit(2);
            killing_writes::KillAtFirstWrite(c.KillAt);
            int32_t written = 0, actualized = 0;
            if (Tolmanewrec(space, 0) == 0 && Tolmafldadd(space, 0, 1, 0, "S") == 0)
                TolmaRecUpdateTime(space, 0, 0, 1, 30, &written, &actualized);
            ::_exit(3);  // not killed: the case did not hold
        }
        ASSERT_EQ(ExitCode(writer), 128 + SIGKILL);
        ASSERT_TRUE(fs::exists(base + ".jnl"));
        ASSERT_EQ(::write(toReader[1], "g", 1), 1);
        ASSERT_EQ(::read(fromReader[0], &step, 1), 1);
        // A writer's take replays the commit.
        const pid_t replayer = ::fork();
        ASSERT_GE(replayer, 0);
        if (replayer == 0) {
            tolma::SetLockFolder(Locks_);
            TDbSpace* space = actualize_test::OpenDatabase(base, 2);
            const bool replayed = space != nullptr && Tolmamaxmfn(space) == kRecords + 2;
            Tolmaclose(space);
            ::_exit(replayed ? 0 : 1);
        }
        ASSERT_EQ(ExitCode(replayer), 0);
        ASSERT_EQ(::write(toReader[1], "g", 1), 1);
        EXPECT_EQ(ExitCode(reader), 0);
        ::close(toReader[1]);
        ::close(fromReader[0]);
    }
}

// The readers (two threads each) open the database without a journal; a
// writer makes one and makes 3,000 operations beside them. Every answer is one
// committed state at least as new as the last acknowledged before it and as
// the last it answered, and single record reads never go back.
TEST_F(LateJournal, ReadersAnswerCommittedStatesOnceAJournalIsMade) {
    constexpr int64_t kOperations = 3000;
    const std::string base = Folder_ + "/db";
    MakeWithoutJournal(base);
    TSharedMemory<TShared> memory;
    TShared* shared = memory.Get();
    ASSERT_NE(shared, nullptr);
    shared->Started.store(kRecords);
    shared->Written.store(kRecords);
    shared->Acked.store(kRecords);
    const std::vector<TReader> kinds = Readers();
    std::vector<TReaderProcess> readers(kinds.size());
    for (size_t i = 0; i < kinds.size(); ++i) ASSERT_TRUE(readers[i].Start(base, *shared, kinds[i].Prepare));
    // Opened before the journal is made.
    const auto contexts = static_cast<int>(TReaderProcess::kThreads * kinds.size());
    ASSERT_TRUE(AwaitWork([&] { return shared->Opened.load() == contexts; }));
    ASSERT_FALSE(fs::exists(base + ".jnl"));
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        tolma::SetLockFolder(Locks_);
        ::_exit(Write(base, *shared, kOperations));
    }
    EXPECT_EQ(ExitCode(writer), 0);
    shared->Stop.store(1);
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i].Name);
        readers[i].ExpectRight(10);
    }
    EXPECT_EQ(shared->Acked.load(), kRecords + kOperations);
    ExpectStateAtRest(base, kRecords + kOperations);
}

}  // namespace
