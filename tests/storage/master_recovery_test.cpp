// Repair of the entries' flags: after a session that did not end normally,
// the update open sets each entry's deleted and not-actualized flags from the
// newest version it points at; a session that ended normally leaves them.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/actualize/update_context.h"
#include "engine/storage/master_check.h"
#include "engine/storage/master_recovery.h"
#include "engine/storage/writer_lock.h"
#include "record_test_util.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

namespace at = actualize_test;

int32_t EntryFlags(const std::string& base, int32_t mfn) {
    std::ifstream in(base + ".xrf", std::ios::binary);
    in.seekg((mfn - 1) * 12 + 8);
    uint8_t b[4] = {};
    in.read(reinterpret_cast<char*>(b), 4);
    return static_cast<int32_t>(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
}

void SetEntryFlags(const std::string& base, int32_t mfn, int32_t flags) {
    std::fstream io(base + ".xrf", std::ios::binary | std::ios::in | std::ios::out);
    io.seekp((mfn - 1) * 12 + 8);
    const uint8_t b[4] = {static_cast<uint8_t>(flags >> 24), static_cast<uint8_t>(flags >> 16),
                          static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags)};
    io.write(reinterpret_cast<const char*>(b), 4);
}

// Opens (and closes) an update session, as the next actualization would.
void UpdateSession(TDbSpace* space) {
    tolma::TUpdateContext uc;
    ASSERT_EQ(uc.Open(*space), 0);
    uc.Finish();
}

TEST(MasterRecovery, EntryFlagsFollowTheNewestVersionAfterAnUncleanSession) {
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::string folder = record_test::MakeScratchFolder("master_recovery");
    const std::string base = folder + "/db";
    ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
    at::WriteText(base + ".fst", at::kDefaultFst);
    TDbSpace* space = at::OpenDatabase(base, 2);
    ASSERT_NE(space, nullptr);
    auto write = [&](int32_t mfn, const std::string& title, uint8_t actualize) {
        at::FillSlot(space, 0, mfn, {{200, "^a" + title}});
        int32_t written = -1;
        TolmaRecUpdateTime(space, 0, 0, actualize, 5, &written, nullptr);
        EXPECT_EQ(written, 0);
    };
    write(0, "first", 1);   // 1: actualized
    write(1, "again", 0);   // 1: a new version, not actualized
    write(0, "second", 1);  // 2: actualized
    write(0, "third", 1);   // 3: actualized
    write(0, "fourth", 1);  // 4: untouched
    UpdateSession(space);   // a normal end: the clean marker is written

    // What a cut or a power loss leaves: record 1's entry says actualized over
    // a version that is not, record 2's says deleted, record 3's says not
    // actualized over an actualized version.
    const int32_t good1 = EntryFlags(base, 1), good2 = EntryFlags(base, 2), good3 = EntryFlags(base, 3),
                  good4 = EntryFlags(base, 4);
    ASSERT_NE(good1 & tolma::XRF_NOT_ACTUALIZED, 0);
    ASSERT_EQ(good2 & (tolma::XRF_DELETED | tolma::XRF_NOT_ACTUALIZED), 0);
    SetEntryFlags(base, 1, good1 & ~tolma::XRF_NOT_ACTUALIZED);
    SetEntryFlags(base, 2, good2 | tolma::XRF_DELETED);
    SetEntryFlags(base, 3, good3 | tolma::XRF_NOT_ACTUALIZED);
    const tolma::TMasterCheckReport damaged = tolma::CheckMasterFile(*space);
    EXPECT_EQ(damaged.Problems.size(), 2u) << damaged.Text();  // records 1 and 2
    EXPECT_TRUE(at::NotActualized(space) == std::vector<int32_t>{3});

    // A session after a normal end trusts the files: nothing is read or changed.
    UpdateSession(space);
    EXPECT_EQ(EntryFlags(base, 2), good2 | tolma::XRF_DELETED);

    // After a reboot (the lock folder emptied) the open repairs.
    tolma::DropCleanMarker(tolma::DatabaseMutexName(base), base.c_str());
    UpdateSession(space);
    EXPECT_EQ(EntryFlags(base, 1), good1);
    EXPECT_EQ(EntryFlags(base, 2), good2);
    EXPECT_EQ(EntryFlags(base, 3), good3);
    EXPECT_EQ(EntryFlags(base, 4), good4);
    const tolma::TMasterCheckReport repaired = tolma::CheckMasterFile(*space);
    EXPECT_TRUE(repaired.Ok()) << repaired.Text();
    EXPECT_TRUE(at::NotActualized(space) == std::vector<int32_t>{1});
    EXPECT_EQ(TolmaRecord(space, 0, 2), 0);
    Tolmaclose(space);
}

}  // namespace
