// The gateway carries its own build of the foundation units beside the shared
// library's: the folders both must agree on are set in both from one setting,
// so a path names one file and a database's mutex is one lock for both.
#include "gateway/road/engine_folders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/journal/database_lock.h"
#include "engine/journal/database_mutex_name.h"
#include "engine/foundation/file_lookup.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/named_mutex.h"
#include "engine/foundation/status.h"
#include "include/tolma64.h"

namespace fs = std::filesystem;

namespace tolma::gateway {
namespace {

class EngineFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(TOLMA_TEST_BINARY_DIR) /
               ("folders_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "root" / "CAT");
        savedLockFolder_ = LockFolder();
        savedDataRoot_ = DataRoot();
        ApplyEngineFolders({(dir_ / "locks").string(), (dir_ / "root").string()});
    }
    void TearDown() override {
        ApplyEngineFolders({savedLockFolder_, savedDataRoot_});
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::string savedLockFolder_, savedDataRoot_;
};

TEST_F(EngineFoldersTest, BothCopiesFindTheSameFileUnderTheDataRoot) {
    EXPECT_EQ(DataRoot(), (dir_ / "root").string());
    // The library creates the database under its data root ...
    ASSERT_EQ(TolmainitNewDB("C:\\CAT\\BOOKS"), 0);
    ASSERT_TRUE(fs::exists(dir_ / "root" / "CAT" / "BOOKS.mst"));
    // ... and the gateway's copy resolves the same drive-letter path to it.
    std::string found;
    ASSERT_TRUE(FindFile("C:\\CAT\\BOOKS.MST", found));
    EXPECT_EQ(fs::path(found), dir_ / "root" / "CAT" / "BOOKS.mst");
    // A database opened by the library through the same path is that file.
    TDbSpace* space = Tolmainit();
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(Tolmainitmst(space, "C:\\CAT\\BOOKS", 1), 0);
    Tolmaclose(space);
}

TEST_F(EngineFoldersTest, ALockTakenThroughTheGatewaysCopyHoldsTheLibrarysWriter) {
    ASSERT_EQ(TolmainitNewDB("C:\\CAT\\BOOKS"), 0);
    TDbSpace* space = Tolmainit();
    ASSERT_NE(space, nullptr);
    ASSERT_EQ(Tolmainitmst(space, "C:\\CAT\\BOOKS", 1), 0);
    ASSERT_EQ(Tolmanewrec(space, 0), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 200, 0, "Title"), 0);

    // The database's mutex, named and taken by the gateway's own copy of the
    // foundation units: on the database's lock file, not in the lock folder.
    const std::string name = DatabaseMutexName(space->MstPath);
    EXPECT_EQ(name.rfind("TOLMA64_MUTEXBOOKS.", 0), 0u) << name;
    const std::string journal = JournalPathOfDatabase(space->MstPath);
    EXPECT_EQ(fs::path(journal), fs::canonical(dir_ / "root" / "CAT") / "BOOKS.jnl");
    ASSERT_EQ(TakeWriterLockOnFile(name, journal, 0), kOk);
    EXPECT_FALSE(fs::exists(dir_ / "locks" / name));
    std::atomic<bool> written{false};
    int32_t result = 1;
    std::thread writer([&] {
        result = TolmaRecUpdate0(space, 0, 0);  // takes the same mutex in the library
        written = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(written) << "the library's writer did not wait for the gateway's hold";
    ReleaseWriterLockOnFile(name);
    writer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Tolmamaxmfn(space), 2);
    Tolmaclose(space);
}

TEST_F(EngineFoldersTest, AnEmptyLockFolderKeepsTheOneSet) {
    ApplyEngineFolders({"", (dir_ / "root").string()});
    EXPECT_EQ(LockFolder(), (dir_ / "locks").string());
    ASSERT_TRUE(TryLockNamedMutex("TOLMA64_MUTEXBOOKS"));
    EXPECT_TRUE(fs::exists(dir_ / "locks" / "TOLMA64_MUTEXBOOKS"));
    UnlockNamedMutex("TOLMA64_MUTEXBOOKS");
}

}  // namespace
}  // namespace tolma::gateway
