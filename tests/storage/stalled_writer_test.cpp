// A writer process stopped inside the in-place writes of a record's commit
// (SIGSTOP, as a debugger or an I/O stall stops it): a reader of that record
// waits for it while its process lives, and after the wait answers -400 with
// a line on standard error, at once for the reads that follow; the records it
// does not write read at once; once it goes on, the record reads whole.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

TEST_F(StalledWriter, ReadersWaitThenFailClearlyAndReadTheRecordWholeAfterIt) {
    // A read copies a version's first KiB, then the rest: the first record,
    // longer than that, shares no byte read with the commit of the second.
    for (const auto& [title, abstract] : {std::pair{"First", 1200}, {"Second", 0}, {"Third", 0}}) {
        FillRecord(space, title, static_cast<size_t>(abstract));
        ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TDbSpace* writer = Tolmainit();
        if (Tolmainitmst(writer, base.c_str(), 1) != 0 || TolmaRecord(writer, 0, 2) != 0) ::_exit(2);
        Tolmafldrep(writer, 0, Tolmafieldn(writer, 0, 200, 1), "^aSecond, revised^eA catalogue record");
        gStopping = tolma::SystemFileOps();
        gStopping.PWrite = StoppingPWrite;
        tolma::SetFileOps(&gStopping);
        ::_exit(TolmaRecUpdate0(writer, 0, 0) == 0 && gStopped ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));

    testing::internal::CaptureStderr();
    auto start = Clock::now();
    const int32_t waited = TolmaRecord(space, 0, 2);
    const auto elapsed = Clock::now() - start;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(waited, -400);
    EXPECT_GE(elapsed, std::chrono::milliseconds(tolma::kCommitWaitMs));
    EXPECT_LT(elapsed, std::chrono::milliseconds(tolma::kCommitWaitMs + 10000));
    EXPECT_NE(said.find("has been writing one commit in place"), std::string::npos) << said;
    EXPECT_NE(said.find(base), std::string::npos) << said;

    start = Clock::now();
    EXPECT_EQ(TolmaRecord(space, 0, 2), -400);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << "the wait is made once";
    start = Clock::now();
    ASSERT_EQ(TolmaRecord(space, 0, 1), 0) << "a record the commit does not write";
    EXPECT_EQ(Title(space), "First");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));

    ASSERT_EQ(::kill(child, SIGCONT), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(TolmaRecord(space, 0, 2), 0);
    EXPECT_EQ(Title(space), "Second, revised");
}

}  // namespace
