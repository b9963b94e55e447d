// Record and database locks and the record status calls.
#include <gtest/gtest.h>

#include "engine/storage/master_file.h"
#include "engine/storage/record_locks.h"
#include "record_test_util.h"

namespace {

using record_test::PutWord;
using record_test::ReadBytes;
using record_test::WordAt;
using record_test::WriteFile;

class Locks : public record_test::ScratchDatabase {
protected:
    int32_t XrfFlags(int32_t mfn) { return WordAt(ReadBytes(Xrf()), static_cast<size_t>(mfn - 1) * 12 + 8); }
};

TEST_F(Locks, LockAndUnlockARecord) {
    const int32_t mfn = AddRecord({{1, "a"}});
    ASSERT_EQ(TolmaRecord(space, 3, mfn), 0);  // read before the lock
    ASSERT_EQ(TolmaRecLock0(space, 1, mfn), 0);
    EXPECT_EQ(XrfFlags(mfn) & 0x40, 0x40);
    EXPECT_EQ(TolmaIsLocked(space, 1), 1);
    EXPECT_EQ(TolmaIsRealyLocked(space, mfn), -602);
    EXPECT_EQ(Tolmanfields(space, 1), 1);
    // A second lock into another slot: -602, the record loaded all the same.
    EXPECT_EQ(TolmaRecLock0(space, 2, mfn), -602);
    EXPECT_EQ(TolmaIsLocked(space, 2), 1);
    EXPECT_EQ(Tolmamfn(space, 2), mfn);
    // A slot without the lock cannot write; the locking slot can.
    ASSERT_EQ(Tolmafldadd(space, 3, 2, 0, "b"), 0);
    EXPECT_EQ(TolmaRecUpdate0(space, 3, 0), -602);
    // Writing with keep lock keeps it; without, the lock is released.
    ASSERT_EQ(TolmaRecUpdate0(space, 1, 1), 0);
    EXPECT_EQ(XrfFlags(mfn) & 0x40, 0x40);
    EXPECT_EQ(TolmaIsLocked(space, 1), 1);
    ASSERT_EQ(TolmaRecUpdate0(space, 1, 0), 0);
    EXPECT_EQ(XrfFlags(mfn) & 0x40, 0);
    EXPECT_EQ(TolmaIsLocked(space, 1), 0);
    EXPECT_EQ(TolmaIsRealyLocked(space, mfn), 0);
    // Lock, then unlock explicitly.
    ASSERT_EQ(TolmaRecLock0(space, 1, mfn), 0);
    ASSERT_EQ(TolmaRecUnLock0(space, mfn), 0);
    EXPECT_EQ(XrfFlags(mfn) & 0x40, 0);
    EXPECT_EQ(TolmaIsLocked(space, 1), 1) << "the slot is not changed by the unlock";
}

TEST_F(Locks, UnlockOfAFreeRecordWritesNothing) {
    const int32_t mfn = AddRecord({{1, "a"}});
    const auto before = ReadBytes(Xrf());
    ASSERT_EQ(TolmaRecUnLock0(space, mfn), 0);
    EXPECT_EQ(ReadBytes(Xrf()), before);
    EXPECT_EQ(TolmaRecUnLock0(space, 0), -140);
    EXPECT_EQ(TolmaRecUnLock0(space, mfn + 1), -140);
}

TEST_F(Locks, LockDeletedAndAbsentRecords) {
    const int32_t deleted = AddRecord({{1, "d"}});
    const int32_t absent = AddRecord({{1, "a"}});
    PutWord(Xrf(), 8, 0x01);
    PutWord(Xrf(), 12 + 8, 0x02);
    EXPECT_EQ(TolmaRecLock0(space, 0, deleted), -603);
    EXPECT_EQ(XrfFlags(deleted), 0x41);
    EXPECT_EQ(TolmaRecLock0(space, 1, absent), -605);
    EXPECT_EQ(XrfFlags(absent), 0x42);
    EXPECT_EQ(TolmaIsLocked(space, 1), 1);
}

TEST_F(Locks, LockRangeAndSlotErrors) {
    AddRecord({{1, "a"}});
    EXPECT_EQ(TolmaRecLock0(space, 0, 0), -140);
    EXPECT_EQ(TolmaRecLock0(space, 0, 2), -140);
    EXPECT_EQ(TolmaRecLock0(space, 7, 1), -102);
    EXPECT_EQ(TolmaIsLocked(space, 7), -102);
    EXPECT_EQ(TolmaIsDeleted(space, -1), -102);
    EXPECT_EQ(TolmaIsActualized(space, 4), -102);
    EXPECT_EQ(Tolmarecdel(space, 9), 0);
    TDbSpace* none = Tolmainit();
    EXPECT_EQ(TolmaRecLock0(none, 0, 1), -400);
    EXPECT_EQ(TolmaRecUnLock0(none, 1), -400);
    EXPECT_EQ(TolmaIsLocked(none, 0), -400);
    EXPECT_EQ(TolmaIsRealyLocked(none, 1), -400);
    EXPECT_EQ(Tolmarecdel(none, 0), 0);
    Tolmaclose(none);
}

TEST_F(Locks, DatabaseLock) {
    const int32_t mfn = AddRecord({{1, "a"}});
    EXPECT_EQ(tolma::LockDatabase(*space), 0);
    EXPECT_EQ(WordAt(ReadBytes(Mst()), 32), 1);
    EXPECT_EQ(tolma::LockDatabase(*space), -300);
    EXPECT_EQ(TolmaIsDBLocked(space), -300);
    // Writes, record locks and unlocks answer -300; reads work.
    ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);
    EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), -300);
    EXPECT_EQ(TolmaRecLock0(space, 1, mfn), -300);
    EXPECT_EQ(Tolmamfn(space, 1), 0) << "nothing loaded";
    EXPECT_EQ(TolmaRecUnLock0(space, mfn), -300);
    EXPECT_EQ(tolma::UnlockDatabase(*space), 0);
    EXPECT_EQ(TolmaIsDBLocked(space), 0);
    EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
}

TEST_F(Locks, DatabaseLockOnAMasterFileWithoutControlRecord) {
    EXPECT_EQ(TolmaIsDBLocked(space), 0);
    ASSERT_EQ(tolma::LockDatabase(*space), 0);
    const auto mst = ReadBytes(Mst());
    ASSERT_EQ(mst.size(), 36u);
    EXPECT_EQ(WordAt(mst, 4), 1);   // NextMfn
    EXPECT_EQ(WordAt(mst, 8), 36);  // append offset
    EXPECT_EQ(WordAt(mst, 32), 1);
    EXPECT_EQ(TolmaIsDBLocked(space), -300);
    ASSERT_EQ(tolma::UnlockDatabase(*space), 0);
    // The database stays writable.
    EXPECT_EQ(AddRecord({{1, "first"}}), 1);
    ASSERT_EQ(TolmaRecord(space, 1, 1), 0);
    EXPECT_STREQ(Tolmafield(space, 1, 1, nullptr), "first");
    // Unlocking a file without a control record writes nothing.
    WriteFile(Mst(), {});
    EXPECT_EQ(tolma::UnlockDatabase(*space), 0);
    EXPECT_EQ(ReadBytes(Mst()).size(), 0u);
}

TEST_F(Locks, StatusOfSlots) {
    ASSERT_EQ(Tolmanewrec(space, 0), 0);
    EXPECT_EQ(TolmaIsActualized(space, 0), 1);
    ASSERT_EQ(Tolmarecdel(space, 0), 0);
    EXPECT_EQ(TolmaIsDeleted(space, 0), 1);
    EXPECT_EQ(space->MasterFile->Shelves[0].Leader.Status & 1, 1);
    ASSERT_EQ(Tolmarecundelete(space, 0), 0);
    EXPECT_EQ(TolmaIsDeleted(space, 0), 0);
    EXPECT_EQ(space->MasterFile->Shelves[0].Leader.Status & 1, 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, "x"), 0);
    ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    EXPECT_EQ(TolmaIsActualized(space, 0), 0);
}

}  // namespace

namespace {

// Two contexts of one process on the same database: a lock belongs to the
// context that took it, also after it was released and taken by the other.
class TwoContexts : public record_test::ScratchDatabase {
protected:
    void SetUp() override {
        ScratchDatabase::SetUp();
        other = Tolmainit();
        ASSERT_EQ(Tolmainitmst(other, base.c_str(), 2), 0);
    }
    void TearDown() override {
        Tolmaclose(other);
        ScratchDatabase::TearDown();
    }
    TDbSpace* other = nullptr;
};

TEST_F(TwoContexts, LockFlagOfASlotIsTheContextsOwn) {
    const int32_t mfn = AddRecord({{1, "a"}});
    ASSERT_EQ(TolmaRecLock0(space, 1, mfn), 0);
    ASSERT_EQ(TolmaRecUnLock0(space, mfn), 0);
    ASSERT_EQ(TolmaIsLocked(space, 1), 1);  // the slot keeps its flag
    // The other context locks it now: the first one's stale slot cannot write.
    ASSERT_EQ(TolmaRecLock0(other, 0, mfn), 0);
    const auto mst = record_test::ReadBytes(Mst());
    const auto xrf = record_test::ReadBytes(Xrf());
    ASSERT_EQ(Tolmafldadd(space, 1, 2, 0, "stale"), 0);
    EXPECT_EQ(TolmaRecUpdate0(space, 1, 0), -602);
    EXPECT_EQ(TolmaRecLock0(space, 2, mfn), -602);
    EXPECT_EQ(TolmaIsLocked(space, 2), 0);
    EXPECT_EQ(record_test::ReadBytes(Mst()), mst);
    EXPECT_EQ(record_test::ReadBytes(Xrf()), xrf);
    // Reading it into a slot of the holder carries the flag; the holder writes.
    ASSERT_EQ(TolmaRecord(other, 1, mfn), 0);
    EXPECT_EQ(TolmaIsLocked(other, 1), 1);
    ASSERT_EQ(Tolmafldadd(other, 1, 2, 0, "by the holder"), 0);
    EXPECT_EQ(TolmaRecUpdate0(other, 1, 0), 0);
    EXPECT_EQ(TolmaIsRealyLocked(space, mfn), 0);
    // Released: the first context reads afresh and writes.
    ASSERT_EQ(TolmaRecord(space, 1, mfn), 0);
    EXPECT_EQ(TolmaIsLocked(space, 1), 0);
    ASSERT_EQ(Tolmafldadd(space, 1, 3, 0, "after"), 0);
    EXPECT_EQ(TolmaRecUpdate0(space, 1, 0), 0);
}

TEST_F(TwoContexts, WriteKeepingTheLockMakesTheContextItsHolder) {
    ASSERT_EQ(Tolmanewrec(space, 0), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, "new and locked"), 0);
    ASSERT_EQ(TolmaRecUpdate0(space, 0, 1), 0);
    const int32_t mfn = Tolmamfn(space, 0);
    EXPECT_EQ(TolmaIsRealyLocked(space, mfn), -602);
    ASSERT_EQ(TolmaRecord(other, 0, mfn), 0);
    EXPECT_EQ(TolmaIsLocked(other, 0), 0);
    EXPECT_EQ(TolmaRecUpdate0(other, 0, 0), -602);
    ASSERT_EQ(TolmaRecord(space, 1, mfn), 0);
    EXPECT_EQ(TolmaIsLocked(space, 1), 1);
    EXPECT_EQ(TolmaRecUpdate0(space, 1, 0), 0);
    EXPECT_EQ(TolmaIsRealyLocked(space, mfn), 0);
}

}  // namespace
