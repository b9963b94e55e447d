// Repair of the entries' flags: after a session that did not end normally,
// the update open sets each entry's deleted and not-actualized flags from the
// newest version it points at; a session that ended normally leaves them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/actualize/update_context.h"
#include "engine/journal/named_mutex.h"
#include "engine/journal/write_journal.h"
#include "engine/storage/master_check.h"
#include "engine/storage/master_recovery.h"
#include "engine/storage/writer_lock.h"
#include "record_test_util.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

namespace at = actualize_test;

// Opens (and closes) an update session, as the next actualization would.
void UpdateSession(TDbSpace* space) {
    tolma::TUpdateContext uc;
    ASSERT_EQ(uc.Open(*space), 0);
    uc.Finish();
}

// A new database "db" with the default index definition in a scratch folder,
// opened for writing; nullptr when it cannot be made.
TDbSpace* NewDatabase(const std::string& folder) {
    const std::string base = folder + "/db";
    if (TolmainitNewDB(base.c_str()) != 0) return nullptr;
    at::WriteText(base + ".fst", at::kDefaultFst);
    return at::OpenDatabase(base, 2);
}

TEST(MasterRecovery, EntryFlagsFollowTheNewestVersionAfterAnUncleanSession) {
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    test_support::TTempFolder scratch;
    ASSERT_TRUE(scratch.Make("master_recovery", TOLMA_TEST_BINARY_DIR));
    const std::string folder = scratch.Path();
    const std::string base = folder + "/db";
    TDbSpace* space = NewDatabase(folder);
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
    const int32_t good1 = at::EntryFlags(base, 1), good2 = at::EntryFlags(base, 2), good3 = at::EntryFlags(base, 3),
                  good4 = at::EntryFlags(base, 4);
    ASSERT_NE(good1 & tolma::XRF_NOT_ACTUALIZED, 0);
    ASSERT_EQ(good2 & (tolma::XRF_DELETED | tolma::XRF_NOT_ACTUALIZED), 0);
    at::SetEntryFlags(base, 1, good1 & ~tolma::XRF_NOT_ACTUALIZED);
    at::SetEntryFlags(base, 2, good2 | tolma::XRF_DELETED);
    at::SetEntryFlags(base, 3, good3 | tolma::XRF_NOT_ACTUALIZED);
    const tolma::TMasterCheckReport damaged = tolma::CheckMasterFile(*space);
    EXPECT_EQ(damaged.Problems.size(), 2u) << damaged.Text();  // records 1 and 2
    EXPECT_TRUE(at::NotActualized(space) == std::vector<int32_t>{3});

    // A session after a normal end trusts the files: nothing is read or changed.
    UpdateSession(space);
    EXPECT_EQ(at::EntryFlags(base, 2), good2 | tolma::XRF_DELETED);

    // After a reboot (the lock folder emptied) the open repairs.
    tolma::DropCleanMarker(base.c_str());
    UpdateSession(space);
    EXPECT_EQ(at::EntryFlags(base, 1), good1);
    EXPECT_EQ(at::EntryFlags(base, 2), good2);
    EXPECT_EQ(at::EntryFlags(base, 3), good3);
    EXPECT_EQ(at::EntryFlags(base, 4), good4);
    const tolma::TMasterCheckReport repaired = tolma::CheckMasterFile(*space);
    EXPECT_TRUE(repaired.Ok()) << repaired.Text();
    EXPECT_TRUE(at::NotActualized(space) == std::vector<int32_t>{1});
    EXPECT_EQ(TolmaRecord(space, 0, 2), 0);
    Tolmaclose(space);
}


// How the session before the next one ended, other than normally: the next
// session finds the files untrusted and repairs them.
TEST(MasterRecovery, AnySessionThatDidNotEndNormallyIsRepairedAfter) {
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    const struct {
        const char* ending;
        std::function<void(TDbSpace*)> end;
    } cases[] = {
        // A restart: the marker's token is of another boot.
        {"restart", [](TDbSpace*) { tolma::SimulateJournalReboot(); }},
        // A writer with a lock folder of its own, stopped inside its session.
        {"stopped writer of another lock folder",
         [](TDbSpace* space) {
             const pid_t child = ::fork();
             if (child == 0) {
                 tolma::SetLockFolder(tolma::LockFolder() + "-other");
                 tolma::TUpdateContext uc;
                 ::_exit(uc.Open(*space) == 0 ? 0 : 1);  // no Close: stopped inside
             }
             int status = 0;
             ASSERT_EQ(::waitpid(child, &status, 0), child);
             ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
         }},
    };
    for (const auto& c : cases) {
        const std::string folder = record_test::MakeScratchFolder("master_recovery");
        const std::string base = folder + "/db";
        TDbSpace* space = NewDatabase(folder);
        ASSERT_NE(space, nullptr);
        at::FillSlot(space, 0, 0, {{200, "^afirst"}});
        int32_t written = -1;
        TolmaRecUpdateTime(space, 0, 0, 1, 5, &written, nullptr);
        ASSERT_EQ(written, 0);
        UpdateSession(space);  // a normal end
        EXPECT_TRUE(std::filesystem::exists(base + ".clean")) << "the marker lies beside the inverted file";
        const int32_t good = at::EntryFlags(base, 1);
        c.end(space);
        { tolma::TWriterLock replayed(*space); }  // what a restart replays is in place first
        at::SetEntryFlags(base, 1, good | tolma::XRF_DELETED);  // as a stopped writer may leave it
        UpdateSession(space);
        EXPECT_EQ(at::EntryFlags(base, 1), good) << c.ending;
        Tolmaclose(space);
        std::filesystem::remove_all(folder);
    }
}

}  // namespace
