// TolmaRemoveNewDB removes a database only while it is as TolmainitNewDB
// made it: anything written in it since (a record, a lock, a term, a commit
// that only its journal holds) or a file that is not as made keeps it whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/storage/term_insertion.h"
#include "failing_files.h"
#include "include/tolma64.h"
#include "storage/record_test_util.h"

namespace {

const char* const kFiles[] = {".mst", ".xrf", ".l01", ".n01", ".ifp"};

bool WriteRecord(const std::string& base) {
    TDbSpace* space = Tolmainit();
    bool written = Tolmainitmst(space, base.c_str(), 1) == 0 && Tolmanewrec(space, 0) == 0 &&
                   Tolmafldadd(space, 0, 200, 0, "^aA record") == 0 && TolmaRecUpdate0(space, 0, 0) == 0;
    Tolmaclose(space);
    return written;
}

TEST(RemoveNewDb, OnlyADatabaseAsMadeIsRemoved) {
    const struct {
        const char* Name;
        std::function<bool(const std::string& base)> Change;
        int32_t Answer;
        int32_t OrAnswer = 1;  // as good an answer
    } cases[] = {
        {"nothing", [](const std::string&) { return true; }, 0, 0},
        {"a record", WriteRecord, 1},
        {"the database lock",
         [](const std::string& base) {
             TDbSpace* space = Tolmainit();
             const bool locked = Tolmainitmst(space, base.c_str(), 1) == 0 && TolmaLockDBTime(space, 5) == 0;
             Tolmaclose(space);
             return locked;
         },
         1},
        {"a term",
         [](const std::string& base) {
             TDbSpace* space = Tolmainit();
             const TTolmaPosting posting{1, 1, 1, 1};
             const bool inserted = tolma::OpenInvertedFileForUpdate(*space, base.c_str()) == 0 &&
                                   InsertTerm(space, "WORD", &posting) == 0;
             Tolmaclose(space);
             return inserted;
         },
         1},
        // The writer lock refused (-300) unless this thread opened the lock
        // file before the link was made.
        {"a second link",
         [](const std::string& base) { return ::link((base + ".ifp").c_str(), (base + ".ifp2").c_str()) == 0; }, 1,
         -300},
        {"a file removed", [](const std::string& base) { return ::unlink((base + ".l01").c_str()) == 0; }, 1},
    };
    const std::string folder = record_test::MakeScratchFolder("remove_new_db");
    ASSERT_FALSE(folder.empty());
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string base = folder + "/db" + std::to_string(++n);
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
        ASSERT_TRUE(c.Change(base));
        const int32_t answer = TolmaRemoveNewDB(base.c_str());
        EXPECT_TRUE(answer == c.Answer || answer == c.OrAnswer) << answer;
        int left = 0;
        for (const char* extension : kFiles) left += std::filesystem::exists(base + extension) ? 1 : 0;
        if (c.Answer == 0) {
            EXPECT_EQ(left, 0);
        } else {
            EXPECT_GE(left, 4);
        }
    }
    // A disk that takes no byte of the master file: the record's commit,
    // acknowledged, is in the journal alone, and the files stay empty; once
    // the disk takes them, they hold it.
    {
        const std::string base = folder + "/full";
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
        int32_t answer = 0;
        {
            fault_test::TFailingFiles full({".mst", ".xrf"}, ENOSPC);
            ASSERT_TRUE(WriteRecord(base));
            ASSERT_EQ(std::filesystem::file_size(base + ".mst"), 0u);
            answer = TolmaRemoveNewDB(base.c_str());
        }
        EXPECT_NE(answer, 0);
        for (const char* extension : kFiles) EXPECT_TRUE(std::filesystem::exists(base + extension)) << extension;
        EXPECT_EQ(TolmaRemoveNewDB(base.c_str()), 1);
    }
    // Kept, the database written in still reads its record.
    TDbSpace* space = Tolmainit();
    ASSERT_EQ(Tolmainitmst(space, (folder + "/db2").c_str(), 1), 0);
    EXPECT_EQ(TolmaRecord(space, 0, 1), 0);
    Tolmaclose(space);
    std::error_code ec;
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(folder, ec);
}

}  // namespace
