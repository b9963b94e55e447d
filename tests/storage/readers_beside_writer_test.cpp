// Readers beside writers that they never wait for and never need to be: a
// user who may only read the files opens, reads and searches a database
// while an editor commits; a hard-linked copy of a database folder (`cp -al`,
// a snapshot of the files that a writer of the original goes on changing)
// opens and searches right; a context kept open across a writer killed
// inside its in-place writes reads maxmfn, the records and the searches of
// the state before that commit, at once and whole, until a writer replays it.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/int_list.h"
#include "flipping_editor.h"
#include "record_test_util.h"
#include "tests/killing_writes.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using flipping_editor::kRecords;
using killing_writes::ExitCode;

class ReadersBesideWriter : public ::testing::Test {
protected:
    void SetUp() override {
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        Folder_ = record_test::MakeScratchFolder("beside");
        ASSERT_FALSE(Folder_.empty());
        ::chmod(Folder_.c_str(), 0755);
        Base_ = Folder_ + "/ZED";
        ASSERT_TRUE(flipping_editor::MakeDatabase(Base_));
    }
    void TearDown() override {
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(Folder_, ec);
    }

    // The count of an expression, or the search's error as text.
    static std::string Count(TDbSpace* space, const char* expression) {
        TIntList found;
        const int32_t rc = TolmaFreeTolmaSearch(space, expression, &found);
        return rc == 0 ? std::to_string(found.Count) : "error " + std::to_string(rc);
    }

    // Opens base and checks one state: the invariants of the flipped set,
    // and records whose subject is one of the two. Empty when all held.
    static std::string CheckedOpen(const std::string& base) {
        TDbSpace* space = flipping_editor::OpenWithIndex(base, 1);
        if (space == nullptr) return "the open failed";
        std::string wrong;
        if (Tolmamaxmfn(space) != kRecords + 1) wrong += "maxmfn " + std::to_string(Tolmamaxmfn(space)) + "; ";
        if (const std::string both = Count(space, "K=ZEDA * K=ZEDB"); both != "0") wrong += "both " + both + "; ";
        if (const std::string either = Count(space, "K=ZEDA + K=ZEDB"); either != std::to_string(kRecords))
            wrong += "either " + either + "; ";
        for (const int32_t mfn : {1, kRecords / 2, kRecords}) {
            const int32_t index = TolmaRecord(space, 0, mfn) == 0 ? Tolmafieldn(space, 0, 610, 1) : -1;
            const std::string subject = index > 0 ? Tolmafield(space, 0, index, nullptr) : "";
            if (subject != "ZEDA" && subject != "ZEDB") wrong += "record " + std::to_string(mfn) + "; ";
        }
        Tolmaclose(space);
        return wrong;
    }

    std::string Folder_, Base_;
};

// A user who may read the files but write neither them nor their journal
// (nor the lock folder): 40 opens, each with its searches and record reads,
// beside an editor that never pauses, all at once and right.
TEST_F(ReadersBesideWriter, AUserWhoMayOnlyReadSearchesBesideAWriter) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    if (!test_support::UserCanReach(65534, 65534, Base_ + ".mst", R_OK))
        GTEST_SKIP() << "another user cannot reach " << Base_ << " where this checkout lies";
    flipping_editor::TEditor editor;
    ASSERT_TRUE(editor.Start(Base_));
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        const gid_t nobody = 65534;
        if (::setgroups(1, &nobody) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(90);
        if (::access((Base_ + ".mst").c_str(), W_OK) == 0 || ::access((Base_ + ".jnl").c_str(), W_OK) == 0) ::_exit(91);
        int wrong = 0;
        for (int i = 0; i < 40; ++i) {
            const auto start = Clock::now();
            const std::string said = CheckedOpen(Base_);
            if (!said.empty()) std::fprintf(stderr, "open %d: %s\n", i, said.c_str());
            if (!said.empty() || Clock::now() - start > std::chrono::seconds(3)) ++wrong;
        }
        ::_exit(wrong == 0 ? 0 : 1);
    }
    EXPECT_EQ(ExitCode(reader), 0);
    const int64_t commits = editor.Commits();
    EXPECT_EQ(editor.Stop(), 0);
    EXPECT_GT(commits, 40);
}

// The files of a database folder linked again into another folder while a
// writer of the original commits (as `cp -al` makes a snapshot): 40 fresh
// opens of the linked copy beside it, each searching right; the copy
// refuses writes.
TEST_F(ReadersBesideWriter, AHardLinkedCopyOpensAndSearchesBesideAWriter) {
    flipping_editor::TEditor editor;
    ASSERT_TRUE(editor.Start(Base_));
    const std::string copy = Folder_ + "/copy";
    fs::create_directory(copy);
    for (const fs::directory_entry& entry : fs::directory_iterator(Folder_)) {
        if (!entry.is_regular_file()) continue;
        ASSERT_EQ(::link(entry.path().c_str(), (copy + "/" + entry.path().filename().string()).c_str()), 0)
            << entry.path();
    }
    for (int i = 0; i < 40; ++i) {
        const auto start = Clock::now();
        EXPECT_EQ(CheckedOpen(copy + "/ZED"), "") << "open " << i;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(3)) << "open " << i;
    }
    const int64_t commits = editor.Commits();
    EXPECT_EQ(editor.Stop(), 0);
    EXPECT_GT(commits, 40);
    TDbSpace* space = flipping_editor::OpenWithIndex(copy + "/ZED", 1);
    ASSERT_NE(space, nullptr);
    ASSERT_EQ(TolmaRecord(space, 0, 1), 0);
    int32_t written = 0, actualized = 0;
    EXPECT_NE(TolmaRecUpdateTime(space, 0, 0, 1, 1, &written, &actualized), 0) << "a hard-linked database is not written";
    Tolmaclose(space);
}

// A context kept open while a writer adds a record (subject ZEDC) and is
// killed inside its in-place writes: before the cross-reference file's, and
// before the inverted file's. The context reads the state before that commit
// whole (maxmfn, the new record absent, ZEDC found as often as before, the
// invariants) at once, for as long as nobody replays it; the next writer's take replays it
// and the context reads the state after.
TEST_F(ReadersBesideWriter, AContextOpenAcrossAKilledWriterReadsTheStateBefore) {
    struct TCase {
        const char* Name;
        std::vector<std::string> KillAt;
    };
    for (const TCase& c : {TCase{"before the .xrf", {".xrf"}}, TCase{"before the inverted file", {".ifp", ".l01", ".n01"}}}) {
        SCOPED_TRACE(c.Name);
        TDbSpace* reader = flipping_editor::OpenWithIndex(Base_, 1);
        ASSERT_NE(reader, nullptr);
        const int32_t next = Tolmamaxmfn(reader);
        const std::string zedc = Count(reader, "K=ZEDC");  // the records of the cases before
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            TDbSpace* space = flipping_editor::OpenWithIndex(Base_, 1);
            if (space == nullptr) ::_exit(2);
            killing_writes::KillAtFirstWrite(c.KillAt);
            flipping_editor::WriteRecord(space, 0, next, "ZEDC");  // a new record: MFN next
            ::_exit(3);  // not killed: the case did not hold
        }
        ASSERT_EQ(ExitCode(writer), 128 + SIGKILL);
        for (int round = 0; round < 3; ++round) {
            const auto start = Clock::now();
            EXPECT_EQ(Tolmamaxmfn(reader), next);
            EXPECT_NE(TolmaRecord(reader, 0, next), 0);
            EXPECT_EQ(Count(reader, "K=ZEDC"), zedc);
            EXPECT_EQ(Count(reader, "K=ZEDA * K=ZEDB"), "0");
            EXPECT_EQ(Count(reader, "K=ZEDA + K=ZEDB"), std::to_string(kRecords));
            EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
            ::usleep(200 * 1000);
        }
        // A writer's take replays the killed commit.
        TDbSpace* writerAfter = flipping_editor::OpenWithIndex(Base_, 1);
        ASSERT_NE(writerAfter, nullptr);
        ASSERT_EQ(TolmaRecord(writerAfter, 0, 1), 0);
        int32_t written = 0, actualized = 0;
        ASSERT_EQ(TolmaRecUpdateTime(writerAfter, 0, 0, 1, 10, &written, &actualized), 0);
        Tolmaclose(writerAfter);
        EXPECT_EQ(Tolmamaxmfn(reader), next + 1);
        ASSERT_EQ(TolmaRecord(reader, 0, next), 0);
        EXPECT_STREQ(Tolmafield(reader, 0, Tolmafieldn(reader, 0, 610, 1), nullptr), "ZEDC");
        EXPECT_EQ(Count(reader, "K=ZEDC"), std::to_string(std::stoi(zedc) + 1));
        Tolmaclose(reader);
    }
}

}  // namespace
