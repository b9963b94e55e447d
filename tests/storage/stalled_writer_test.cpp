// A writer process stopped before the in-place writes of a record's commit
// (SIGSTOP, as a debugger or an I/O stall stops it) for seconds: reads of
// that record and of its neighbours, and fresh opens, answer at once with the
// state before the commit, whole; once it goes on, the record reads new.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "engine/journal/commit_sequence.h"
#include "engine/journal/file_access.h"
#include "engine/journal/file_mapping.h"
#include "record_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;

// The system's writes, except that the first write to the master file or its
// cross-reference file (a write in place: the journal takes the frame) stops
// the process first.
tolma::TFileOps gStopping;
bool gStopped = false;

ssize_t StoppingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    const tolma::TFileIdentity* id = tolma::IdentityOf(fd);
    const bool inPlace = id != nullptr && id->Path.size() > 4 &&
                         (id->Path.ends_with(".mst") || id->Path.ends_with(".xrf"));
    if (inPlace && !gStopped) {
        gStopped = true;
        ::raise(SIGSTOP);
    }
    return ::pwrite(fd, buffer, count, offset);
}

// The system's writes, except that the process stops before its first write
// to the second of the master file and its cross-reference file that the
// commit writes in place: one is written, the other not.
std::string gFirstWritten;
ssize_t HalfwayStoppingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    const tolma::TFileIdentity* id = tolma::IdentityOf(fd);
    const bool inPlace = id != nullptr && (id->Path.ends_with(".mst") || id->Path.ends_with(".xrf"));
    if (inPlace && !gStopped) {
        if (gFirstWritten.empty()) {
            gFirstWritten = id->Path;
        } else if (gFirstWritten != id->Path) {
            gStopped = true;
            ::raise(SIGSTOP);
        }
    }
    return ::pwrite(fd, buffer, count, offset);
}

void FillRecord(TDbSpace* space, const char* title, size_t abstractBytes) {
    Tolmanewrec(space, 0);
    Tolmafldadd(space, 0, 200, 0, (std::string("^a") + title + "^eA catalogue record").c_str());
    Tolmafldadd(space, 0, 700, 0, "^aAuthor^bA.");
    if (abstractBytes > 0) Tolmafldadd(space, 0, 331, 0, std::string(abstractBytes, 'w').c_str());
    Tolmafldadd(space, 0, 920, 0, "PAZK");
}

std::string Title(TDbSpace* space) {
    const int32_t index = Tolmafieldn(space, 0, 200, 1);
    return index > 0 ? Tolmafield(space, 0, index, "a") : std::string();
}

class StalledWriter : public record_test::ScratchDatabase {};

TEST_F(StalledWriter, ReadersNeitherWaitNorSeeItsCommit) {
    constexpr int32_t kRecords = 40, kRewritten = 37;
    for (int32_t mfn = 1; mfn <= kRecords; ++mfn) {
        FillRecord(space, ("Title " + std::to_string(mfn)).c_str(), mfn % 3 == 0 ? 700 : 0);
        ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TDbSpace* writer = Tolmainit();
        if (Tolmainitmst(writer, base.c_str(), 1) != 0 || TolmaRecord(writer, 0, kRewritten) != 0) ::_exit(2);
        Tolmafldrep(writer, 0, Tolmafieldn(writer, 0, 200, 1),
                    ("^aRevised " + std::string(3000, 'r') + "^eA catalogue record").c_str());
        gStopping = tolma::SystemFileOps();
        gStopping.PWrite = StoppingPWrite;
        tolma::SetFileOps(&gStopping);
        ::_exit(TolmaRecUpdate0(writer, 0, 0) == 0 && gStopped ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));

    // Thirty rounds of reads 100 ms apart, three seconds and more of the
    // stop: every read at once, the state before the commit.
    Clock::duration slowest{};
    for (int round = 0; round < 30; ++round) {
        for (const int32_t mfn : {kRewritten - 1, kRewritten, kRewritten + 1, 1, kRecords}) {
            const auto start = Clock::now();
            ASSERT_EQ(TolmaRecord(space, 0, mfn), 0) << mfn;
            slowest = std::max(slowest, Clock::now() - start);
            EXPECT_EQ(Title(space), "Title " + std::to_string(mfn));
        }
        const auto start = Clock::now();
        TDbSpace* fresh = Tolmainit();
        ASSERT_EQ(Tolmainitmst(fresh, base.c_str(), 1), 0);
        EXPECT_EQ(Tolmamaxmfn(fresh), kRecords + 1);
        ASSERT_EQ(TolmaRecord(fresh, 0, kRewritten), 0);
        EXPECT_EQ(Title(fresh), "Title " + std::to_string(kRewritten));
        Tolmaclose(fresh);
        slowest = std::max(slowest, Clock::now() - start);
        ::usleep(100 * 1000);
    }
    EXPECT_LT(slowest, std::chrono::seconds(2)) << "a read or an open waited for the stopped writer";

    ASSERT_EQ(::kill(child, SIGCONT), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(TolmaRecord(space, 0, kRewritten), 0);
    EXPECT_EQ(Title(space).substr(0, 8), "Revised ");
}

// A context opened before the database had a journal, and a writer that
// makes the journal and stops halfway through the in-place writes of its
// first commit: the context reads the state before that commit, whole (no
// record count that the record's own files do not yet hold).
TEST_F(StalledWriter, AContextOpenedBeforeTheJournalSeesNoHalfOfItsFirstCommit) {
    ::unlink((base + ".jnl").c_str());
    Tolmaclose(space);
    space = Tolmainit();
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 4), 0);
    ASSERT_EQ(Tolmamaxmfn(space), 1);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TDbSpace* writer = Tolmainit();
        if (Tolmainitmst(writer, base.c_str(), 1) != 0) ::_exit(2);
        FillRecord(writer, "First", 0);
        gStopping = tolma::SystemFileOps();
        gStopping.PWrite = HalfwayStoppingPWrite;
        tolma::SetFileOps(&gStopping);
        ::_exit(TolmaRecUpdate0(writer, 0, 0) == 0 && gStopped ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));

    EXPECT_EQ(Tolmamaxmfn(space), 1);
    EXPECT_EQ(TolmaRecord(space, 0, 1), -140);
    TDbSpace* fresh = Tolmainit();
    ASSERT_EQ(Tolmainitmst(fresh, base.c_str(), 1), 0);
    EXPECT_EQ(Tolmamaxmfn(fresh), 1);
    Tolmaclose(fresh);

    ASSERT_EQ(::kill(child, SIGCONT), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Tolmamaxmfn(space), 2);
    ASSERT_EQ(TolmaRecord(space, 0, 1), 0);
    EXPECT_EQ(Title(space), "First");
}

}  // namespace
