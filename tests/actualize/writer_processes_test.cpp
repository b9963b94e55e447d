// Many processes writing one database through TolmaRecUpdateTime with
// actualization: at the same time, and killed at random moments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "engine/journal/file_access.h"
#include "engine/storage/inverted_check.h"
#include "tests/actualize/writer_processes.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::ExpectInvertedFileSound;
using actualize_test::TWriteReport;

// The real calls under the table of a writer killed at its first write of a
// cross-reference file (.xrf).
const tolma::TFileOps* gRealOps = nullptr;

ssize_t PWriteKilledAtXrf(int fd, const void* buffer, size_t count, off_t offset) {
    char link[64];
    char path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, path, sizeof path);
    if (n > 4 && std::memcmp(path + n - 4, ".xrf", 4) == 0) ::raise(SIGKILL);
    return gRealOps->PWrite(fd, buffer, count, offset);
}

// Forks a writer that changes record mfn with actualization and is killed at
// its first write of the .xrf: with its commit's frame in the journal and
// part of its writes in place. Answers the writer's end status.
int KillWriterInsideItsCommit(const std::string& base, int32_t mfn) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        TDbSpace* space = actualize_test::OpenDatabase(base, 3);
        if (space == nullptr) ::_exit(11);
        const int32_t rc = TolmaRecord(space, 0, mfn);
        if (rc != 0 && rc != -603) ::_exit(12);
        if (rc == -603) Tolmarecundelete(space, 0);
        Tolmafldempty(space, 0);
        Tolmafldadd(space, 0, 700, 0, "^aAuthor9");
        Tolmafldadd(space, 0, 200, 0, "^agarden winter last");
        gRealOps = &tolma::SystemFileOps();
        static tolma::TFileOps ops = tolma::SystemFileOps();
        ops.PWrite = PWriteKilledAtXrf;
        tolma::SetFileOps(&ops);
        int32_t written = -1, actualized = -1;
        TolmaRecUpdateTime(space, 0, 0, 1, 60, &written, &actualized);
        ::_exit(13);
    }
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

TEST_F(ActualizeDb, EightProcessesWriteAndActualizeAtOnce) {
    constexpr int kWriters = 8;
    constexpr int32_t kWrites = 40;
    std::vector<pid_t> pids;
    std::vector<int> fds(kWriters, -1);
    for (int w = 0; w < kWriters; ++w) {
        pids.push_back(actualize_test::StartWriter(Base, w, kWrites, fds[static_cast<size_t>(w)]));
        ASSERT_GT(pids.back(), 0);
    }
    std::vector<TWriteReport> reports;
    for (int fd : fds) actualize_test::CollectReports(fd, reports);
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_GT(reports.size(), static_cast<size_t>(kWriters * kWrites / 2));

    // No version lost: every record has exactly as many versions as writes.
    std::map<int32_t, int32_t> writesPerMfn;
    for (const TWriteReport& r : reports) ++writesPerMfn[r.Mfn];
    for (const auto& [mfn, count] : writesPerMfn) EXPECT_EQ(TolmaReadVersion(Space, mfn), count) << mfn;
    actualize_test::ExpectReportedVersions(Space, reports, false);
    EXPECT_TRUE(actualize_test::NotActualized(Space).empty());
    ExpectIndexExact();
    ExpectInvertedFileSound(Base);
}

TEST_F(ActualizeDb, KilledWritersLeaveVersionsAndAnIndexThatOnePassMakesExact) {
    constexpr int kKills = 200;
    std::mt19937 rng(20261214);
    std::vector<TWriteReport> reports;
    for (int kill = 0; kill < kKills; ++kill) {
        int fd = -1;
        const pid_t pid = actualize_test::StartWriter(Base, kill, -1, fd);
        ASSERT_GT(pid, 0);
        // The kill falls at a random moment after the writer's first acknowledged
        // write, so that a slow or busy machine still kills writers mid-change.
        actualize_test::CollectFirstReport(fd, reports);
        std::this_thread::sleep_for(std::chrono::microseconds(500 + rng() % 6000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer " << kill << " ended by itself: " << status;
        actualize_test::CollectReports(fd, reports);
    }
    ASSERT_GT(reports.size(), 50u);
    // The last writer is killed inside the in-place writes of its commit.
    const int last = KillWriterInsideItsCommit(Base, 1);
    ASSERT_TRUE(WIFSIGNALED(last) && WTERMSIG(last) == SIGKILL) << last;

    // The last writer may have been killed with its commit half in place: a
    // context opened before the kill reads the files as they are (its writer
    // is gone, so reads no longer wait for it), while an open made now
    // finishes that commit before it reads. The checks are those of a
    // process that opens the database after the kills.
    Tolmaclose(Space);
    Space = actualize_test::OpenDatabase(Base, 4);
    ASSERT_NE(Space, nullptr);
    actualize_test::ExpectReportedVersions(Space, reports, true);
    // Every record whose current version is not actualized is listed.
    const std::vector<int32_t> listed = actualize_test::NotActualized(Space);
    const int32_t next = Tolmamaxmfn(Space);
    for (int32_t mfn = 1; mfn < next; ++mfn) {
        const int32_t rc = TolmaRecord(Space, 1, mfn);
        if (rc != 0 && rc != -603) continue;
        if (TolmaIsActualized(Space, 1) == 0) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), mfn), listed.end()) << mfn;
        }
    }
    // One pass over the listed records makes the inverted file exact.
    for (int32_t mfn : listed) EXPECT_EQ(TolmaRecIfUpdateTime(Space, 0, mfn, 5), 0) << mfn;
    EXPECT_TRUE(actualize_test::NotActualized(Space).empty());
    ExpectIndexExact();
    ExpectInvertedFileSound(Base);
}

}  // namespace
