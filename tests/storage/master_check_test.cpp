// The master-file checker: clean files pass, and each hand-made fault of a
// small database is named.
#include "engine/storage/master_check.h"

#include <gtest/gtest.h>

#include <functional>

#include "record_test_util.h"

namespace {

using record_test::PutWord;
using record_test::ReadBytes;
using record_test::WordAt;

// Records 1, 2 and 3 written in order, then record 2 updated twice: record 2
// has three versions, its newest is the last one in the file.
class MasterCheck : public record_test::ScratchDatabase {
protected:
    // Each update reads record 2 into slot 0, replaces its text and writes without keeping the
    // lock, so the file ends with record 2's third version after record 3.
    void SetUp() override {
        ScratchDatabase::SetUp();
        AddRecord({{10, "first record"}, {20, "^aone^btwo"}});
        AddRecord({{10, "second record"}});
        AddRecord({{10, "third record"}});
        for (const char* text : {"second, again", "second, third time"}) {
            ASSERT_EQ(TolmaRecord(space, 0, 2), 0);
            ASSERT_EQ(Tolmafldrep(space, 0, 1, text), 0);
            ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
        }
    }
    // The cross-reference file holds 12 bytes per MFN, starting with MFN 1; word 0 of an entry is
    // the offset of the newest version's leader, so MFN 2 reads byte 12.
    int32_t EntryOffset(int32_t mfn) { return WordAt(ReadBytes(Xrf()), static_cast<size_t>(mfn - 1) * 12); }
    // Reads the whole master file again on each call, so it sees the bytes as they are after any
    // damage.
    int32_t MstWord(int64_t offset) { return WordAt(ReadBytes(Mst()), static_cast<size_t>(offset)); }
    // Opens a fresh reader for each check, checks its master file and closes it; the report is
    // returned by value, so it outlives the reader.
    tolma::TMasterCheckReport Check() {
        // A fresh context: nothing cached from the writes.
        TDbSpace* reader = Tolmainit();
        EXPECT_EQ(Tolmainitmst(reader, base.c_str(), 1), 0);
        tolma::TMasterCheckReport report = tolma::CheckMasterFile(*reader);
        Tolmaclose(reader);
        return report;
    }
};

TEST_F(MasterCheck, CleanFilesPass) {
    const tolma::TMasterCheckReport report = Check();
    EXPECT_TRUE(report.Ok()) << report.Text();
    // Three versions of record 2 plus one each of records 1 and 3 give 5.
    EXPECT_EQ(report.Records, 3);
    EXPECT_EQ(report.Versions, 5);
    // A deleted record, a locked one and an emptied database are clean too.
    ASSERT_EQ(TolmaRecord(space, 0, 3), 0);
    ASSERT_EQ(Tolmarecdel(space, 0), 0);
    ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    // Record 1 stays locked in slot 1 while the checker runs.
    ASSERT_EQ(TolmaRecLock0(space, 1, 1), 0);
    // The second Check() runs only when the first fails, to print its text.
    EXPECT_TRUE(Check().Ok()) << Check().Text();
}

TEST_F(MasterCheck, EachDamageIsNamed) {
    const int32_t r1 = EntryOffset(1);
    // In a leader, word 4 is the record length, word 8 the back offset to the older version, word
    // 24 the version number and word 28 the status bits.
    const int32_t r2 = EntryOffset(2);  // newest version of record 2, the last one in the file
    const int32_t r2Older = MstWord(r2 + 8);
    const int32_t r1Length = MstWord(r1 + 4);
    const struct {
        const char* fault;
        std::function<void()> damage;
        const char* named;
    } cases[] = {
        {"entry points at another record", [&] { PutWord(Xrf(), 12, r1); }, "points to a leader of MFN 1"},
        {"back chain goes up", [&] { PutWord(Mst(), r2 + 8, r2 + 40); }, "does not go down"},
        {"older version current", [&] { PutWord(Mst(), r2Older + 28, MstWord(r2Older + 28) | 0x20); }, "is marked current"},
        {"versions skip a number", [&] { PutWord(Mst(), r2Older + 24, 7); }, "do not count down by one"},
        {"next-record offset too low", [&] { PutWord(Mst(), 8, r2 + 10); }, "past the next-record offset"},
        {"next MFN below 1", [&] { PutWord(Mst(), 4, 0); }, "next MFN 0 below 1"},
        {"next-record offset before the first record", [&] { PutWord(Mst(), 8, 12); }, "before the first record"},
        {"entry flag deleted, version not", [&] { PutWord(Xrf(), 8, 0x01 | 0x08); }, "deleted flag"},
        {"field beyond the record", [&] { PutWord(Mst(), r1 + 32 + 8, 100000); }, "a field lies outside"},
        {"field count beyond the base", [&] { PutWord(Mst(), r1 + 20, 5); }, "leader damaged"},
        {"versions overlap", [&] { PutWord(Mst(), r1 + 4, r1Length + 8); }, "overlaps a version of MFN 1"},
        {"entry empty", [&] { for (int w = 0; w < 3; ++w) PutWord(Xrf(), 24 + 4 * w, 0); }, "mfn 3: entry is empty"},
        {"entry beyond the file", [&] { PutWord(Xrf(), 24, 1 << 30); }, "lies outside the master file"},
    };
    // The clean bytes are saved once and written back after each case, so each report shows one
    // damage alone.
    const auto mst = ReadBytes(Mst());
    const auto xrf = ReadBytes(Xrf());
    for (const auto& c : cases) {
        c.damage();
        const tolma::TMasterCheckReport report = Check();
        // Matches only a substring of the report, so other problems caused by the same damage do
        // not fail the case.
        EXPECT_NE(report.Text().find(c.named), std::string::npos) << c.fault << ":\n" << report.Text();
        record_test::WriteFile(Mst(), mst);
        record_test::WriteFile(Xrf(), xrf);
    }
    // Passes only if each restore left both files as they were.
    EXPECT_TRUE(Check().Ok());
}

TEST_F(MasterCheck, StopsAtTheProblemLimitAndNeedsAMasterFile) {
    // Sets the deleted flag on all three entries over versions not deleted, giving three problems
    // for a limit of two.
    for (int32_t mfn = 1; mfn <= 3; ++mfn) PutWord(Xrf(), (mfn - 1) * 12 + 8, 0x01);
    TDbSpace* reader = Tolmainit();
    ASSERT_EQ(Tolmainitmst(reader, base.c_str(), 1), 0);
    EXPECT_EQ(tolma::CheckMasterFile(*reader, 2).Problems.size(), 2u);
    // Closes the master file but keeps the context, so the next check has none to read.
    Tolmaclosemst(reader);
    EXPECT_EQ(tolma::CheckMasterFile(*reader).Text(), "no master file is open\n");
    Tolmaclose(reader);
}

}  // namespace
