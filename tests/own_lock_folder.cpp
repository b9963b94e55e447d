// Every test program takes the writer locks of its databases in a lock folder
// of its own. Test databases share file names ("db", "test"), and so the names
// of their mutexes: programs run side by side would otherwise wait for each
// other's locks, and a test that tries a lock once would see it taken.
// The programs also write at the durability level none: thousands of syncs
// would make the crash and model tests take hours on a slow disk, and the
// kill tests would stop writers before any write. The tests of the levels
// ordered and full set their level themselves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "engine/journal/file_access.h"
#include "engine/journal/named_mutex.h"

namespace {

class OwnLockFolder : public ::testing::Environment {
public:
    void SetUp() override {
        char pattern[] = "/tmp/tolma-test-locks.XXXXXX";
        tolma::SetDurability(tolma::TDurability::kNone);
        if (::mkdtemp(pattern) == nullptr) return;
        Folder_ = pattern;
        tolma::SetLockFolder(Folder_);
    }
    void TearDown() override {
        if (Folder_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(Folder_, ignored);
    }

private:
    std::string Folder_;
};

[[maybe_unused]] ::testing::Environment* const kOwnLockFolder =
    ::testing::AddGlobalTestEnvironment(new OwnLockFolder);

}  // namespace
