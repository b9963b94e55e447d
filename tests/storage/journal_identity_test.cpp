// A journal replays only into the files it was written for: a database made
// again (its files removed first, or named in another letter case), files
// restored from a backup in the same boot, and files restored from a backup
// older than the journal's generation, each followed by a restart.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/foundation/write_journal.h"
#include "engine/storage/master_check.h"
#include "record_test_util.h"

namespace {

namespace fs = std::filesystem;

const char* const kFiles[] = {".mst", ".xrf", ".l01", ".n01", ".ifp"};

class JournalIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        Folder_ = record_test::MakeScratchFolder("journal_identity");
        ASSERT_FALSE(Folder_.empty());
        Base_ = Folder_ + "/db";
        ASSERT_EQ(TolmainitNewDB(Base_.c_str()), 0);
    }
    void TearDown() override {
        tolma::SetJournalLimits(0, 0);
        std::error_code ec;
        fs::remove_all(Folder_, ec);
    }

    TDbSpace* Open() {
        TDbSpace* space = Tolmainit();
        EXPECT_EQ(Tolmainitmst(space, Base_.c_str(), 2), 0);
        return space;
    }
    // Writes record mfn (0: a new one) with text in field 10; the call's answer.
    static int32_t Write(TDbSpace* space, int32_t mfn, const std::string& text) {
        if (mfn == 0) Tolmanewrec(space, 0);
        else if (TolmaRecord(space, 0, mfn) != 0) return -1;
        const int32_t index = Tolmafieldn(space, 0, 10, 1);
        if (index > 0) Tolmafldrep(space, 0, index, text.c_str());
        else Tolmafldadd(space, 0, 10, 0, text.c_str());
        return TolmaRecUpdate0(space, 0, 0);
    }
    static std::string Read(TDbSpace* space, int32_t mfn) {
        if (TolmaRecord(space, 0, mfn) != 0) return "(unreadable)";
        const int32_t index = Tolmafieldn(space, 0, 10, 1);
        const char* text = index > 0 ? Tolmafield(space, 0, index, nullptr) : nullptr;
        return text != nullptr ? text : "";
    }
    void CopyFiles(const std::string& from, const std::string& to) {
        for (const char* extension : kFiles)
            fs::copy_file(from + extension, to + extension, fs::copy_options::overwrite_existing);
    }
    void ExpectWhole(TDbSpace* space) {
        const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*space);
        EXPECT_TRUE(report.Ok()) << report.Text();
    }

    std::string Folder_, Base_;
};

// Three records, then the database made again: after a restart it is empty.
TEST_F(JournalIdentity, ADatabaseMadeAgainStaysEmptyAfterARestart) {
    const struct {
        const char* What;
        bool RemoveFirst;
        const char* Name;
    } kCases[] = {{"files removed first", true, "db"}, {"named in another letter case", false, "DB"}};
    for (const auto& c : kCases) {
        ASSERT_EQ(TolmainitNewDB(Base_.c_str()), 0);
        TDbSpace* space = Open();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(space, 0, "old " + std::to_string(i)), 0) << c.What;
        Tolmaclose(space);
        if (c.RemoveFirst)
            for (const char* extension : kFiles) fs::remove(Base_ + extension);
        ASSERT_EQ(TolmainitNewDB((Folder_ + "/" + c.Name).c_str()), 0) << c.What;
        tolma::SimulateJournalReboot();
        space = Open();
        EXPECT_EQ(Tolmamaxmfn(space), 1) << c.What;
        ExpectWhole(space);
        Tolmaclose(space);
    }
}

// A backup copied back over the files in the same boot, then a new record:
// the restored records and the new one stay as written after a restart.
TEST_F(JournalIdentity, FilesRestoredInTheSameBootKeepWhatIsWrittenToThem) {
    const std::string backup = Folder_ + "/backup";
    TDbSpace* space = Open();
    ASSERT_EQ(Write(space, 0, "one"), 0);
    CopyFiles(Base_, backup);
    ASSERT_EQ(Write(space, 1, "one, second version"), 0);
    ASSERT_EQ(Write(space, 0, "two"), 0);
    Tolmaclose(space);
    CopyFiles(backup, Base_);
    space = Open();
    ASSERT_EQ(Write(space, 0, "two, written after the restore"), 0);
    Tolmaclose(space);
    tolma::SimulateJournalReboot();
    space = Open();
    EXPECT_EQ(Read(space, 1), "one");
    EXPECT_EQ(Read(space, 2), "two, written after the restore");
    EXPECT_EQ(Tolmamaxmfn(space), 3);
    ExpectWhole(space);
    Tolmaclose(space);
}

// A backup older than the journal's generation copied back, then a restart:
// the journal is refused (nothing replayed, nothing written) until it is
// removed; the restored records read as they were backed up.
TEST_F(JournalIdentity, ARestoreOlderThanTheGenerationIsRefusedAfterARestart) {
    const std::string backup = Folder_ + "/backup";
    TDbSpace* space = Open();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(space, 0, "backed up " + std::to_string(i)), 0);
    CopyFiles(Base_, backup);
    tolma::SetJournalLimits(0, 4096);  // later writes pass into a new generation
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Write(space, 0, "later " + std::to_string(i)), 0);
    Tolmaclose(space);
    CopyFiles(backup, Base_);
    tolma::SimulateJournalReboot();
    space = Open();
    EXPECT_EQ(Tolmamaxmfn(space), 4);
    for (int32_t mfn = 1; mfn <= 3; ++mfn) EXPECT_EQ(Read(space, mfn), "backed up " + std::to_string(mfn - 1));
    ExpectWhole(space);
    EXPECT_NE(Write(space, 0, "refused"), 0);
    Tolmaclose(space);
    fs::remove(Base_ + ".jnl");
    space = Open();
    EXPECT_EQ(Write(space, 0, "after the journal was removed"), 0);
    EXPECT_EQ(Tolmamaxmfn(space), 5);
    Tolmaclose(space);
}

}  // namespace
