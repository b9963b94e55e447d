// A record write interrupted at any point (a failed write, or the writer
// process killed) leaves every earlier version of every record readable, and
// later writes go on without overwriting anything still referenced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "engine/journal/file_access.h"
#include "engine/storage/master_check.h"
#include "tests/killing_writes.h"
#include "record_test_util.h"
#include "tests/write_faults.h"

namespace {

// Every record carries: field 1 a payload of some length, field 2 the text
// "version N" of the version it belongs to, field 3 the payload's length.
void FillRecord(TDbSpace* space, int32_t slot, int32_t version, size_t payload) {
    if (payload == 0) payload = 1;
    const std::string text(payload, static_cast<char>('a' + payload % 26));
    const std::string mark = "version " + std::to_string(version);
    const std::string length = std::to_string(payload);
    ASSERT_EQ(Tolmafldempty(space, slot), 0);
    ASSERT_EQ(Tolmafldadd(space, slot, 1, 0, text.c_str()), 0);
    ASSERT_EQ(Tolmafldadd(space, slot, 2, 0, mark.c_str()), 0);
    ASSERT_EQ(Tolmafldadd(space, slot, 3, 0, length.c_str()), 0);
}

// Writes a new record (mfn 0) or a new version of mfn; answers the write.
int32_t WriteOne(TDbSpace* space, int32_t mfn, size_t payload) {
    if (mfn == 0) {
        Tolmanewrec(space, 0);
        FillRecord(space, 0, 1, payload);
    } else {
        if (TolmaRecord(space, 0, mfn) != 0) return -1;
        FillRecord(space, 0, TolmaReadVersion(space, mfn) + 1, payload);
    }
    return TolmaRecUpdate0(space, 0, 0);
}

// Runs the master-file checker, then reads every record and every one of its
// versions; answers the number of versions checked.
int64_t CheckDatabase(const std::string& base) {
    TDbSpace* space = Tolmainit();
    EXPECT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*space);
    EXPECT_TRUE(report.Ok()) << report.Text();
    const int32_t next = Tolmamaxmfn(space);
    EXPECT_GE(next, 1);
    int64_t versions = 0;
    for (int32_t mfn = 1; mfn < next; ++mfn) {
        const int32_t newest = TolmaReadVersion(space, mfn);
        EXPECT_GE(newest, 1) << "mfn " << mfn;
        for (int32_t steps = 0; steps < newest; ++steps) {
            EXPECT_EQ(TolmaRecordBack(space, 0, mfn, steps), 0) << "mfn " << mfn << " steps " << steps;
            const std::string mark = Tolmafield(space, 0, 2, nullptr);
            EXPECT_EQ(mark, "version " + std::to_string(newest - steps)) << "mfn " << mfn;
            const std::string payload = Tolmafield(space, 0, 1, nullptr);
            EXPECT_EQ(std::to_string(payload.size()), Tolmafield(space, 0, 3, nullptr)) << "mfn " << mfn;
            ++versions;
        }
        EXPECT_EQ(TolmaRecordBack(space, 0, mfn, newest), -201) << "mfn " << mfn;
        EXPECT_EQ(TolmaRecord(space, 0, mfn), 0) << "mfn " << mfn;
    }
    Tolmaclose(space);
    return versions;
}

class Crash : public ::testing::Test {
protected:
    void SetUp() override {
        folder = record_test::MakeScratchFolder("crash");
        ASSERT_FALSE(folder.empty());
        base = folder + "/db";
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // A few records, some with several versions, as a starting point.
    void Seed(int32_t records) {
        TDbSpace* space = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
        for (int32_t i = 0; i < records; ++i) ASSERT_EQ(WriteOne(space, 0, 50 + 7 * i), 0);
        for (int32_t i = 1; i <= records; i += 2) ASSERT_EQ(WriteOne(space, i, 300), 0);
        Tolmaclose(space);
    }
    // After an interruption: everything reads, and writing goes on.
    void CheckAndContinue(std::mt19937& random) {
        CheckDatabase(base);
        TDbSpace* space = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
        const int32_t next = Tolmamaxmfn(space);
        ASSERT_EQ(WriteOne(space, 0, random() % 3000), 0);
        ASSERT_EQ(WriteOne(space, 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(next)), random() % 3000), 0);
        Tolmaclose(space);
        CheckDatabase(base);
    }
    std::string folder;
    std::string base;
};

TEST_F(Crash, FailedWriteAtEveryPoint) {
    Seed(6);
    std::mt19937 random(7);
    for (int64_t n = 1; n <= 8; ++n) {
        for (int32_t target : {0, 3}) {
            TDbSpace* space = Tolmainit();
            ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
            const int32_t rc = write_faults::WithWriteFailing(n, [&] { return WriteOne(space, target, 200 + n); });
            EXPECT_TRUE(rc == 0 || rc == -402) << rc;
            Tolmaclose(space);
            CheckAndContinue(random);
        }
    }
}

// Runs random writes in a child process until it stops or is killed.
void RunWriterChild(const std::string& base, uint32_t seed) {
    std::mt19937 random(seed);
    TDbSpace* space = Tolmainit();
    if (Tolmainitmst(space, base.c_str(), 1) != 0) _exit(2);
    for (int i = 0; i < 100000; ++i) {
        const int32_t next = Tolmamaxmfn(space);
        const bool update = next > 1 && random() % 2 == 0;
        const int32_t mfn = update ? 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(next - 1)) : 0;
        // Sizes up to 30000 bytes cross the 1 MiB fill steps of the .mst often.
        if (WriteOne(space, mfn, random() % 30000) != 0) _exit(3);
    }
    _exit(0);
}

TEST_F(Crash, WriterStoppedAtItsNthWrite) {
    Seed(4);
    std::mt19937 random(11);
    for (int round = 0; round < 24; ++round) {
        const uint32_t seed = random();
        // The writer child stops for good at its n-th positioned write,
        // before or after making it.
        const int64_t stopAt = 1 + static_cast<int64_t>(random() % 120);
        const bool stopAfter = random() % 2 == 0;
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            killing_writes::StopAtWrite(stopAt, stopAfter);
            RunWriterChild(base, seed);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "round " << round;
        CheckAndContinue(random);
    }
}

TEST_F(Crash, WriterKilledAtRandomTimes) {
    Seed(4);
    std::mt19937 random(23);
    int64_t checked = 0;
    for (int round = 0; round < 16; ++round) {
        const uint32_t seed = random();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) RunWriterChild(base, seed);
        std::this_thread::sleep_for(std::chrono::microseconds(500 + random() % 20000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0);
        }
        checked += CheckDatabase(base);
        CheckAndContinue(random);
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
