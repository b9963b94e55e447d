// Multi-part master files (MFN mapping, next MFN, reads, writes, the list of
// records not actualized) and emptying a database.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/foundation/int_list.h"
#include "engine/storage/master_check.h"
#include "engine/storage/master_file.h"
#include "engine/storage/database_emptying.h"
#include "record_test_util.h"
#include "tests/write_faults.h"

namespace {

using record_test::AppendWords;
using record_test::PutWord;
using record_test::ReadBytes;
using record_test::WordAt;
using record_test::WriteFile;

class MultiPart : public ::testing::Test {
protected:
    void SetUp() override {
        folder = record_test::MakeScratchFolder("multipart");
        ASSERT_FALSE(folder.empty());
        base = folder + "/CAT";
        space = Tolmainit();
    }
    void TearDown() override {
        Tolmaclose(space);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // A part file pair holding only a control record and `xrfEntries` zero entries.
    void MakePart(const std::string& name, int32_t nextMfn, int32_t partCount, int32_t perPart, int32_t xrfEntries) {
        std::vector<uint8_t> mst;
        AppendWords(mst, {0, nextMfn, 36, 0, 0, partCount, 0, perPart, 0});
        WriteFile(name + ".mst", mst);
        WriteFile(name + ".xrf", std::vector<uint8_t>(static_cast<size_t>(xrfEntries) * 12, 0));
    }
    // Writes `count` records into the single-file database `name`.
    void FillPart(const std::string& name, int32_t count, const char* label) {
        ASSERT_EQ(TolmainitNewDB(name.c_str()), 0);
        TDbSpace* writer = Tolmainit();
        ASSERT_EQ(Tolmainitmst(writer, name.c_str(), 1), 0);
        for (int32_t i = 1; i <= count; ++i) {
            ASSERT_EQ(Tolmanewrec(writer, 0), 0);
            const std::string text = std::string(label) + " " + std::to_string(i);
            ASSERT_EQ(Tolmafldadd(writer, 0, 1, 0, text.c_str()), 0);
            ASSERT_EQ(TolmaRecUpdate0(writer, 0, 0), 0);
        }
        Tolmaclose(writer);
    }
    std::string folder;
    std::string base;
    TDbSpace* space = nullptr;
};

TEST_F(MultiPart, MfnMappingAndNextMfn) {
    MakePart(base, 1001, 3, 1000, 0);
    MakePart(base + "1", 1001, 0, 0, 0);
    MakePart(base + "2", 5, 0, 0, 0);
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    EXPECT_NE(space->Parts[0].MstHandle, -1);
    EXPECT_NE(space->Parts[1].MstHandle, -1);
    EXPECT_EQ(space->Parts[2].MstHandle, -1);
    struct Case { int32_t mfn; int32_t part; int32_t local; };
    const Case cases[] = {{1, 0, 1}, {1000, 0, 1000}, {1001, 1, 1}, {2000, 1, 1000},
                          {2001, 2, 1}, {50000, 2, 48000}};
    for (const Case& c : cases) {
        int32_t part = -1;
        EXPECT_EQ(tolma::LocateMfnPart(*space, c.mfn, part), c.local) << c.mfn;
        EXPECT_EQ(part, c.part) << c.mfn;
    }
    int32_t part = 7;
    EXPECT_EQ(tolma::LocateMfnPart(*space, 0, part), -400);
    EXPECT_EQ(part, 0);
    EXPECT_EQ(Tolmamaxmfn(space), 5 + 2 * 1000);
    EXPECT_EQ(tolma::PartFilePath(*space, 12, ".mst"), base + "12.mst");
    EXPECT_EQ(tolma::PartFilePath(*space, 1, ".xrf"), base + "1.xrf");
}

TEST_F(MultiPart, SinglePartCountIsASingleFile) {
    MakePart(base, 1, 1, 1000, 0);
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    int32_t part = -1;
    EXPECT_EQ(tolma::LocateMfnPart(*space, 5000, part), 5000);
    EXPECT_EQ(part, 0);
    MakePart(base, 1, 5, 0, 0);  // no MFNs per part: single file as well
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    EXPECT_EQ(tolma::LocateMfnPart(*space, 5000, part), 5000);
}

TEST_F(MultiPart, ReadWriteAcrossParts) {
    FillPart(base, 3, "main");
    FillPart(base + "1", 3, "first");
    FillPart(base + "2", 0, "second");
    PutWord(base + ".mst", 20, 3);  // PartCount
    PutWord(base + ".mst", 28, 3);  // MfnsPerPart
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 2), 0);
    EXPECT_EQ(Tolmamaxmfn(space), 1 + 2 * 3);
    ASSERT_EQ(TolmaRecord(space, 0, 5), 0);
    EXPECT_STREQ(Tolmafield(space, 0, 1, nullptr), "first 2");
    EXPECT_EQ(Tolmamfn(space, 0), 5);
    ASSERT_EQ(TolmaRecord(space, 0, 3), 0);
    EXPECT_STREQ(Tolmafield(space, 0, 1, nullptr), "main 3");
    EXPECT_EQ(TolmaRecord(space, 0, 7), -140);
    // Update in part 1 and a new record in the (empty) last part.
    ASSERT_EQ(TolmaRecord(space, 0, 5), 0);
    ASSERT_EQ(Tolmafldrep(space, 0, 1, "first 2 changed"), 0);
    ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    EXPECT_EQ(Tolmamfn(space, 0), 5);
    ASSERT_EQ(Tolmanewrec(space, 1), 0);
    ASSERT_EQ(Tolmafldadd(space, 1, 1, 0, "new"), 0);
    ASSERT_EQ(TolmaRecUpdate0(space, 1, 0), 0);
    EXPECT_EQ(Tolmamfn(space, 1), 7);
    const auto part2 = ReadBytes(base + "2.mst");
    EXPECT_EQ(WordAt(part2, 4), 2);   // NextMfn of the last part
    EXPECT_EQ(WordAt(part2, 36), 1);  // local MFN 1 in the leader
    EXPECT_EQ(Tolmamaxmfn(space), 8);
    ASSERT_EQ(TolmaRecord(space, 0, 7), 0);
    EXPECT_STREQ(Tolmafield(space, 0, 1, nullptr), "new");
    ASSERT_EQ(TolmaRecordBack(space, 0, 5, 1), 0);
    EXPECT_STREQ(Tolmafield(space, 0, 1, nullptr), "first 2");
    // The main file is untouched by writes to the parts.
    EXPECT_EQ(WordAt(ReadBytes(base + ".mst"), 4), 4);
    TIntList list;
    TolmaNotActList(space, &list);
    std::vector<int32_t> got(list.Items, list.Items + list.Count);
    EXPECT_EQ(got, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(MultiPart, NotActualizedListOfTwoParts) {
    MakePart(base, 1001, 2, 1000, 1000);
    MakePart(base + "1", 501, 0, 0, 500);
    for (int32_t local : {5, 999, 1000}) PutWord(base + ".xrf", (local - 1) * 12 + 8, 0x08);
    PutWord(base + ".xrf", (7 - 1) * 12 + 8, 0x40);  // locked, actualized
    PutWord(base + "1.xrf", (500 - 1) * 12 + 8, 0x09);
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    TIntList list;
    TolmaNotActList(space, &list);
    std::vector<int32_t> got(list.Items, list.Items + list.Count);
    EXPECT_EQ(got, (std::vector<int32_t>{5, 999, 1000, 1500}));
    // A part that cannot be opened is skipped.
    std::filesystem::remove(base + "1.xrf");
    Tolmaclosemst(space);
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    TolmaNotActList(space, &list);
    got.assign(list.Items, list.Items + list.Count);
    EXPECT_EQ(got, (std::vector<int32_t>{5, 999, 1000}));
    EXPECT_EQ(TolmaRecord(space, 0, 1500), -400);
}

TEST_F(MultiPart, LargeCrossReferenceScan) {
    // More entries than one scan block, a short file read as zeros.
    const int32_t count = 20000;
    MakePart(base, count + 1, 0, 0, count - 100);
    for (int32_t mfn : {1, 8192, 8193, 16385, count - 101})
        PutWord(base + ".xrf", static_cast<int64_t>(mfn - 1) * 12 + 8, 0x08);
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    TIntList list;
    TolmaNotActList(space, &list);
    std::vector<int32_t> got(list.Items, list.Items + list.Count);
    EXPECT_EQ(got, (std::vector<int32_t>{1, 8192, 8193, 16385, count - 101}));
}

TEST_F(MultiPart, EmptyDatabaseRemovesPartsAndResets) {
    FillPart(base, 3, "main");
    FillPart(base + "1", 2, "first");
    PutWord(base + ".mst", 20, 2);
    PutWord(base + ".mst", 28, 3);
    for (int n = 1; n <= 10; ++n)
        for (const char* ext : {".ifp_", ".l01_", ".n01_"}) WriteFile(base + ext + std::to_string(n), {});
    WriteFile(base + ".inv", {});
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    EXPECT_EQ(Tolmamaxmfn(space), 3 + 1 * 3);
    // Without an inverted file open there is no inverted-file path: -401.
    EXPECT_EQ(tolma::EmptyDatabase(*space), -401);
    EXPECT_EQ(Tolmamaxmfn(space), 6) << "nothing changed";
    ASSERT_EQ(Tolmainitterm(space, base.c_str()), 0);
    ASSERT_EQ(tolma::EmptyDatabase(*space), 0);
    const auto mst = ReadBytes(base + ".mst");
    ASSERT_EQ(mst.size(), 36u);
    const int32_t words[9] = {0, 1, 36, 0, 0, 0, 15, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(WordAt(mst, 4 * i), words[i]) << i;
    for (const char* ext : {".xrf", ".ifp", ".l01", ".n01"}) EXPECT_EQ(ReadBytes(base + ext).size(), 0u) << ext;
    EXPECT_FALSE(std::filesystem::exists(base + "1.mst"));
    EXPECT_FALSE(std::filesystem::exists(base + "1.xrf"));
    EXPECT_FALSE(std::filesystem::exists(base + ".inv"));
    EXPECT_FALSE(std::filesystem::exists(base + ".ifp_3"));
    EXPECT_EQ(space->Parts[0].MstHandle, -1);
    // Reopened, the database is empty and writable.
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    EXPECT_EQ(Tolmamaxmfn(space), 1);
    ASSERT_EQ(Tolmanewrec(space, 0), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, "again"), 0);
    ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    EXPECT_EQ(Tolmamfn(space, 0), 1);
}

TEST_F(MultiPart, EmptyDatabaseOfASingleFile) {
    FillPart(base, 4, "main");
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    ASSERT_EQ(Tolmainitterm(space, base.c_str()), 0);
    ASSERT_EQ(tolma::EmptyDatabase(*space), 0);
    EXPECT_EQ(Tolmamaxmfn(space), 1);
    EXPECT_EQ(TolmaRecord(space, 0, 1), -140);
    Tolmaclosemst(space);
    EXPECT_EQ(tolma::EmptyDatabase(*space), -400);
}

// A multi-part master file (three records in the main file, two in part 1)
// beside an inverted file with ten empty part files.
void MakeMultiPartDatabase(const std::string& base, const std::function<void(const std::string&, int32_t, const char*)>& fill) {
    fill(base, 3, "main");
    fill(base + "1", 2, "first");
    PutWord(base + ".mst", 20, 2);
    PutWord(base + ".mst", 28, 3);
    for (int n = 1; n <= 10; ++n)
        for (const char* ext : {".ifp_", ".l01_", ".n01_"}) WriteFile(base + ext + std::to_string(n), {});
}

// An emptying whose n-th change of a file fails, for every n: up to its
// commit (the journal's frame) it answers -400 and nothing changed; after
// it (its writes in place, a new generation, a removal or a cut that gives
// the space back fails) it answers 0: the next record is MFN 1, the checker
// finds the master file sound, and what was there is gone.
TEST_F(MultiPart, EmptyingThatCannotWriteOrCutAnswersItsCommit) {
    const auto fill = [&](const std::string& name, int32_t count, const char* label) { FillPart(name, count, label); };
    const auto open = [&] {
        EXPECT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
        EXPECT_EQ(Tolmainitterm(space, base.c_str()), 0);
    };
    int64_t changes = 0;
    {
        MakeMultiPartDatabase(base, fill);
        open();
        changes = write_faults::CountWrites([&] { EXPECT_EQ(tolma::EmptyDatabase(*space), 0); });
        Tolmaclosemst(space);
        Tolmacloseterm(space);
    }
    ASSERT_GE(changes, 4);
    int64_t failed = 0, made = 0;
    for (int64_t n = 1; n <= changes; ++n) {
        SCOPED_TRACE("change " + std::to_string(n) + " of " + std::to_string(changes) + " fails");
        MakeMultiPartDatabase(base, fill);
        open();
        const int32_t rc = write_faults::WithWriteFailing(n, [&] { return tolma::EmptyDatabase(*space); });
        ASSERT_TRUE(rc == 0 || rc == -400) << rc;
        ++(rc == 0 ? made : failed);
        if (rc == 0) {
            // The next record is MFN 1 (a commit whose writes in place
            // failed is replayed by this write's take).
            ASSERT_EQ(Tolmanewrec(space, 0), 0);
            ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, "again"), 0);
            ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
            EXPECT_EQ(Tolmamfn(space, 0), 1);
        }
        const int32_t next = rc == 0 ? 2 : 6;
        Tolmaclosemst(space);
        ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
        EXPECT_EQ(Tolmamaxmfn(space), next);
        EXPECT_EQ(TolmaRecord(space, 0, 4), rc == 0 ? -140 : 0);
        const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*space);
        EXPECT_TRUE(report.Ok()) << report.Text();
        Tolmaclosemst(space);
        Tolmacloseterm(space);
    }
    EXPECT_GT(failed, 0);
    EXPECT_GT(made, 0);
}

}  // namespace
