// A file cut inside a transaction (as emptying a database does) after the
// journal's frames wrote it: whatever part of the unsynced writes a power
// loss keeps, no frame of the journal brings the cut bytes back, and at the
// level full the acknowledged cut itself stays.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/journal/file_access.h"
#include "engine/journal/write_journal.h"
#include "power_loss_disk.h"
#include "test_support.h"

namespace {

using namespace tolma;
namespace fs = std::filesystem;

class JournalDirectChange : public ::testing::TestWithParam<TDurability> {
protected:
    void SetUp() override {
        ASSERT_TRUE(Temp_.Make("tolma-jdirect"));
        Dir_ = Temp_.Path();
    }
    void TearDown() override {
        SetDurability(TDurability::kNone);
    }
    test_support::TTempFolder Temp_;
    std::string Dir_;
};

TEST_P(JournalDirectChange, NoFrameRegrowsAFileCutAfterIt) {
    const std::string file = Dir_ + "/DB.xrf";
    const std::string journal = Dir_ + "/DB.jnl";
    size_t unsynced = 0;
    for (size_t mask = 0; mask == 0 || mask < (size_t{1} << unsynced); ++mask) {
        SetDurability(GetParam());
        fs::remove(journal);
        const int created = DbFileCreate(file.c_str());
        ASSERT_GE(created, 0);
        const std::string old(8192, 'o');
        ASSERT_EQ(DbFileWrite(created, 0, old.data(), 8192), 8192);
        ASSERT_TRUE(DbFileSync(created));
        DbFileClose(created);
        const int fd = DbFileOpen(file.c_str(), kModeReadWriteExclusive);
        ASSERT_GE(fd, 0);
        {
            power_test::TPowerLossDisk disk;
            ASSERT_TRUE(BeginJournalTransaction("DB", journal));
            const std::string fresh(4096, 'n');
            ASSERT_EQ(DbFileWrite(fd, 4096, fresh.data(), 4096), 4096);
            ASSERT_TRUE(EndJournalTransaction("DB"));
            ASSERT_TRUE(BeginJournalTransaction("DB", journal));
            ASSERT_TRUE(DbFileTruncate(fd, 0));
            ASSERT_TRUE(SyncAcknowledged(fd));
            ASSERT_TRUE(EndJournalTransaction("DB"));
            DbFileClose(fd);
            unsynced = disk.Unsynced();
            ASSERT_LE(unsynced, 10u);
            disk.LoseUnsynced([&](size_t i) { return (mask >> i & 1) == 0; });
        }
        ASSERT_TRUE(RecoverJournal(journal));
        const int check = DbFileOpen(file.c_str(), kModeReadShared);
        std::string content(static_cast<size_t>(DbFileSize(check)), '?');
        ASSERT_EQ(DbFileRead(check, 0, content.data(), static_cast<int64_t>(content.size())),
                  static_cast<int64_t>(content.size()));
        DbFileClose(check);
        if (GetParam() == TDurability::kFull) {
            EXPECT_EQ(content.size(), 0u) << "mask " << mask;
        } else {
            // The cut may be lost; the file is then whole as the commit left it.
            EXPECT_TRUE(content.empty() || content == std::string(4096, 'o') + std::string(4096, 'n'))
                << "mask " << mask << ": " << content.size() << " bytes, first " << int(content[0]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, JournalDirectChange, ::testing::Values(TDurability::kOrdered, TDurability::kFull),
                         [](const auto& info) { return info.param == TDurability::kOrdered ? "Ordered" : "Full"; });

}  // namespace
