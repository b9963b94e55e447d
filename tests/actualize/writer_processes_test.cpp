// Many processes writing one database through TolmaRecUpdateTime with
// actualization: at the same time, and killed at random moments.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "engine/storage/inverted_check.h"
#include "tests/actualize/writer_processes.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::ExpectInvertedFileSound;
using actualize_test::TWriteReport;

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
