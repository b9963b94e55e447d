// One answer per commit of the guarded record update: the write answers 0
// exactly when its commit is made (now, or by the next take's replay of a
// frame that reached the journal) and an error exactly when it never will be,
// and a write that failed is tried again from the same slot.
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/status.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/storage/failing_files.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::Fields;
using actualize_test::IndexContents;
using actualize_test::OpenDatabase;
using actualize_test::ReadIndex;
using fault_test::TFailingFiles;

const Fields kRecord = {{700, "^aTolstoy"}, {200, "^aWar and peace"}, {210, "^d1869"}};

// The journal cannot be written (a full disk): nothing is made, both results
// say so, the slot is as it was, and the same call succeeds once there is room.
TEST_F(ActualizeDb, GuardedUpdateWhoseCommitFailsIsRetriedFromTheSameSlot) {
    const struct {
        const char* name;
        bool update;  // of an existing record, else a new one
    } cases[] = {{"new record", false}, {"update", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t existing = c.update ? Write(0, kRecord) : 0;
        actualize_test::FillSlot(Space, 0, existing, {{700, "^aChekhov"}, {200, "^aThe steppe"}});
        const int32_t next = Tolmamaxmfn(Space);
        const IndexContents index = ReadIndex(Base);
        const std::string inverted = InvertedBytes();
        int32_t written = 1, actualized = 1;
        {
            TFailingFiles full({".jnl"}, ENOSPC);
            EXPECT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 5, &written, &actualized), tolma::kWriteFailed);
            EXPECT_GT(full.Failed(), 0);
        }
        EXPECT_EQ(written, tolma::kWriteFailed) << "the out argument answers as the call does";
        EXPECT_EQ(actualized, tolma::kActualizeStopped);
        EXPECT_EQ(Tolmamaxmfn(Space), next);
        EXPECT_EQ(Tolmamfn(Space, 0), existing);
        EXPECT_EQ(InvertedBytes(), inverted);
        EXPECT_EQ(ReadIndex(Base), index);

        EXPECT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 5, &written, &actualized), tolma::kOk);
        EXPECT_EQ(written, tolma::kOk);
        EXPECT_EQ(actualized, tolma::kOk);
        EXPECT_EQ(Tolmamfn(Space, 0), c.update ? existing : next);
        EXPECT_EQ(Tolmamaxmfn(Space), c.update ? next : next + 1);
        ExpectIndexExact();
    }
}

// The commit reaches the journal but the writes in place fail (EIO): the
// write and its actualization are made by the next take's replay and answer
// 0 (what fails after them, the session's own bookkeeping, is repaired by the
// next session). A context opened once the disk works again finds the record
// actualized and the index exact.
TEST_F(ActualizeDb, GuardedUpdateAnswersEachCommitAsItIsMade) {
    int32_t written = 1, actualized = 1;
    actualize_test::FillSlot(Space, 0, 0, kRecord);
    ASSERT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 5, &written, &actualized), tolma::kOk);
    actualize_test::FillSlot(Space, 0, 0, {{700, "^aChekhov"}, {200, "^aThe steppe"}});
    {
        TFailingFiles failing({".jnl"}, EIO, true);
        EXPECT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 5, &written, &actualized), tolma::kOk);
        EXPECT_GT(failing.Failed(), 0);
    }
    EXPECT_EQ(written, tolma::kOk);
    EXPECT_EQ(actualized, tolma::kOk);
    EXPECT_EQ(Tolmamfn(Space, 0), 2);

    Tolmaclose(Space);
    Space = OpenDatabase(Base, 4);
    ASSERT_NE(Space, nullptr);
    EXPECT_EQ(Tolmamaxmfn(Space), 3);
    ASSERT_EQ(TolmaRecord(Space, 0, 2), 0);
    EXPECT_EQ(Tolmafield(Space, 0, 1, nullptr), std::string("^aChekhov"));
    EXPECT_TRUE(actualize_test::NotActualized(Space).empty());
    ExpectIndexExact();
    // The next write finds the files whole.
    actualize_test::FillSlot(Space, 0, 0, {{700, "^aGogol"}});
    EXPECT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 5, &written, &actualized), tolma::kOk);
    ExpectIndexExact();
}

// The guarded actualization answers its own commit the same way: 0 when the
// journal holds it (the replay makes it), -403 when it never reached it.
TEST_F(ActualizeDb, GuardedActualizationAnswersItsCommit) {
    const int32_t mfn = Write(0, kRecord);
    const std::string inverted = InvertedBytes();
    {
        TFailingFiles full({".jnl"}, ENOSPC);
        EXPECT_EQ(TolmaRecIfUpdateTime(Space, 0, mfn, 5), tolma::kActualizeStopped);
    }
    EXPECT_EQ(InvertedBytes(), inverted);
    EXPECT_EQ(actualize_test::NotActualized(Space), std::vector<int32_t>{mfn});
    {
        TFailingFiles failing({".jnl"}, EIO, true);
        EXPECT_EQ(TolmaRecIfUpdateTime(Space, 0, mfn, 5), tolma::kOk);
        EXPECT_GT(failing.Failed(), 0);
    }
    Tolmaclose(Space);
    Space = OpenDatabase(Base, 4);
    ASSERT_NE(Space, nullptr);
    EXPECT_TRUE(actualize_test::NotActualized(Space).empty());
    ExpectIndexExact();
}

}  // namespace
