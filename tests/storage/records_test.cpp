// Master file, record reading, writing and versions through the exported calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/int_list.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/record_codec.h"
#include "record_test_util.h"

namespace {

using record_test::AppendWords;
using record_test::PutWord;
using record_test::ReadBytes;
using record_test::WordAt;
using record_test::WriteFile;

// Slots are checked both through the exported calls and directly through Shelf, which indexes the
// shelves by the slot as given, so only the slots 0 to 3 the fixture opened belong there.
class Records : public record_test::ScratchDatabase {
protected:
    tolma::TShelf& Shelf(int32_t slot = 0) { return space->MasterFile->Shelves[static_cast<size_t>(slot)]; }
    // Tolmafield may answer null; "<null>" lets expectations compare strings without building one
    // from a null pointer.
    std::string Field(int32_t slot, int32_t index) {
        const char* t = Tolmafield(space, slot, index, nullptr);
        return t ? t : "<null>";
    }
    // Loads mfn into slot 0, replaces field 1 and writes it; answers the write.
    int32_t Update(int32_t mfn, const char* text) {
        // Loading first gives the slot the version its write is checked against; the write's own
        // code, such as -608, is what Update answers.
        EXPECT_EQ(TolmaRecord(space, 0, mfn), 0);
        EXPECT_EQ(Tolmafldrep(space, 0, 1, text), 0);
        return TolmaRecUpdate0(space, 0, 0);
    }
};

TEST_F(Records, EmptyDatabaseHasNextMfnOneAndIsNotWritten) {
    // Tolmamaxmfn answers the next MFN to be given; no byte reaches the master file before a
    // record does, and MFN 1 is still out of range (-140).
    EXPECT_EQ(Tolmamaxmfn(space), 1);
    EXPECT_EQ(ReadBytes(Mst()).size(), 0u);
    EXPECT_EQ(TolmaRecord(space, 0, 1), -140);
}

TEST_F(Records, FirstRecordFileLayout) {
    ASSERT_EQ(AddRecord({{200, "^aTitle"}, {700, "Author"}}), 1);
    const std::vector<uint8_t> mst = ReadBytes(Mst());
    ASSERT_EQ(mst.size(), 1048576u);
    // Leader 32, two entries 24, "^aTitle" 7 and "Author" 6 make 69 bytes.
    const int32_t length = 32 + 24 + 7 + 6;
    // Nine control words at offset 0: next MFN 2 and append offset 36 + 69 = 105, the first byte
    // after record 1.
    const int32_t control[9] = {0, 2, 36 + length, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(WordAt(mst, 4 * i), control[i]) << "control word " << i;
    // Leader at 36: MFN 1, length, no back pointer, base 56 = 32 + 24, two fields, version 1,
    // status REC_CURRENT (0x20) with 0x08.
    const int32_t leader[8] = {1, length, 0, 0, 56, 2, 1, 0x20 | 0x08};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(WordAt(mst, 36 + 4 * i), leader[i]) << "leader word " << i;
    const int32_t directory[6] = {200, 0, 7, 700, 7, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(WordAt(mst, 68 + 4 * i), directory[i]) << "directory word " << i;
    EXPECT_EQ(std::string(mst.begin() + 92, mst.begin() + 105), "^aTitleAuthor");
    for (size_t i = 105; i < mst.size(); i += 4093) EXPECT_EQ(mst[i], 0) << i;
    const std::vector<uint8_t> xrf = ReadBytes(Xrf());
    ASSERT_EQ(xrf.size(), 32768u);
    // An entry is three words, low and high offset of the version and its flags; 0x08 is the mark
    // NotActualizedList clears, and the entry of MFN 2 at byte 12 is still zero.
    EXPECT_EQ(WordAt(xrf, 0), 36);
    EXPECT_EQ(WordAt(xrf, 4), 0);
    EXPECT_EQ(WordAt(xrf, 8), 0x08);
    EXPECT_EQ(WordAt(xrf, 12), 0);
    EXPECT_EQ(Tolmamaxmfn(space), 2);
    // The slot holds the record as written.
    EXPECT_EQ(Tolmamfn(space, 0), 1);
    EXPECT_EQ(Shelf().Leader.Version, 1);
    EXPECT_EQ(Shelf().XrfFlags, 0x08);
    EXPECT_EQ(TolmaIsActualized(space, 0), 0);
}

TEST_F(Records, ReadBackThroughAnotherContext) {
    ASSERT_EQ(AddRecord({{200, "^aЗаглавие^eподзаголовок"}, {700, "Иванов"}, {10, "978-5"}}), 1);
    ASSERT_EQ(AddRecord({{200, "^aSecond"}}), 2);
    TDbSpace* reader = Tolmainit();
    ASSERT_EQ(Tolmainitmst(reader, base.c_str(), 1), 0);
    ASSERT_EQ(TolmaRecord(reader, 0, 1), 0);
    EXPECT_EQ(Tolmanfields(reader, 0), 3);
    // The subfield ^e is cut out of Cyrillic text, so its UTF-8 bytes pass whole through write and
    // read.
    EXPECT_STREQ(Tolmafield(reader, 0, 1, "e"), "подзаголовок");
    EXPECT_EQ(Tolmamfn(reader, 0), 1);
    ASSERT_EQ(TolmaRecord(reader, 0, 2), 0);
    EXPECT_STREQ(Tolmafield(reader, 0, 1, "a"), "Second");
    // The read buffer holds the last version read, 32 + 12 + the 8 bytes of "^aSecond", with a
    // zero byte just past it.
    EXPECT_EQ(reader->ReadLength, 32 + 12 + 8);
    EXPECT_EQ(reader->ReadBuffer[reader->ReadLength], 0);
    Tolmaclose(reader);
}

TEST_F(Records, MfnRange) {
    for (int i = 0; i < 3; ++i) AddRecord({{1, "x"}});
    struct Case { int32_t mfn; int32_t expected; };
    // With three records the next MFN is 4, so only 1 to 3 read; zero, negatives and 4 answer -140
    // for reading and stepping back alike.
    const Case cases[] = {{0, -140}, {-1, -140}, {INT32_MIN, -140}, {4, -140}, {3, 0}, {1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(TolmaRecord(space, 1, c.mfn), c.expected) << c.mfn;
        EXPECT_EQ(TolmaRecordBack(space, 1, c.mfn, 0), c.expected) << c.mfn;
    }
    EXPECT_EQ(TolmaReadVersion(space, 4), -140);
    EXPECT_EQ(TolmaRecord(space, 4, 1), -102);
    EXPECT_EQ(TolmaRecord(space, -1, 1), -102);
}

TEST_F(Records, VersionSteps) {
    const int32_t mfn = AddRecord({{1, "v1"}, {2, "keep"}});
    ASSERT_EQ(Update(mfn, "v2"), 0);
    ASSERT_EQ(Update(mfn, "v3"), 0);
    ASSERT_EQ(Update(mfn, "v4"), 0);
    EXPECT_EQ(TolmaReadVersion(space, mfn), 4);
    // n steps back from version 4 give version 4 - n, each carrying the unchanged field 2.
    for (int32_t steps = 0; steps <= 3; ++steps) {
        ASSERT_EQ(TolmaRecordBack(space, 1, mfn, steps), 0) << steps;
        EXPECT_EQ(Shelf(1).Leader.Version, 4 - steps);
        EXPECT_EQ(Field(1, 1), "v" + std::to_string(4 - steps));
        EXPECT_EQ(Field(1, 2), "keep");
        // The entry (newest offset) is kept in the slot.
        EXPECT_EQ(Shelf(1).OffsetLow, space->LastXrf.OffsetLow);
    }
    // Four steps would pass version 1, so -201; a negative count of steps still answers 0.
    EXPECT_EQ(TolmaRecordBack(space, 1, mfn, 4), -201);
    EXPECT_EQ(TolmaRecordBack(space, 1, mfn, -3), 0);
    // Only the newest version keeps REC_CURRENT on disk.
    const std::vector<uint8_t> mst = ReadBytes(Mst());
    // Walk the chain on disk from the newest leader: version word at +24, status at +28, back
    // offset at +8.
    int64_t offset = static_cast<int64_t>(Shelf(1).OffsetLow);
    for (int32_t version = 4; version >= 1; --version) {
        EXPECT_EQ(WordAt(mst, static_cast<size_t>(offset) + 24), version);
        EXPECT_EQ((WordAt(mst, static_cast<size_t>(offset) + 28) & 0x20) != 0, version == 4) << version;
        offset = WordAt(mst, static_cast<size_t>(offset) + 8);
    }
    // A slot loaded with an older version cannot be written.
    ASSERT_EQ(TolmaRecordBack(space, 1, mfn, 1), 0);
    // Version 3 in the slot while 4 is on disk: the write is refused as stale.
    EXPECT_EQ(TolmaRecUpdate0(space, 1, 0), -608);
}

TEST_F(Records, WritingTheSameSlotTwiceAndConflict) {
    const int32_t mfn = AddRecord({{1, "a"}});
    ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);
    ASSERT_EQ(TolmaRecord(space, 1, mfn), 0);
    // Each write of slot 0 raises its version, 1 to 2 to 3, and keeps the slot current for the
    // next; slot 1 still holds version 1.
    ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    EXPECT_EQ(Shelf().Leader.Version, 3);
    EXPECT_EQ(TolmaRecUpdate0(space, 1, 0), -608);  // read before the two writes
}

TEST_F(Records, ReplacedFieldIsStoredInDirectoryOrder) {
    const int32_t mfn = AddRecord({{1, "aaa"}, {2, "bbb"}, {3, "ccc"}});
    ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);
    // The new text is appended to the slot's data; the write repacks in directory order, putting
    // ccc at 5 + 3 = 8.
    ASSERT_EQ(Tolmafldrep(space, 0, 1, "AAAAA"), 0);
    EXPECT_EQ(Shelf().Data, "bbbcccAAAAA");
    ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    EXPECT_EQ(Shelf().Data, "AAAAAbbbccc");
    EXPECT_EQ(Shelf().Directory[0].Position, 0);
    EXPECT_EQ(Shelf().Directory[2].Position, 8);
    ASSERT_EQ(TolmaRecord(space, 1, mfn), 0);
    EXPECT_EQ(Shelf(1).Data, "AAAAAbbbccc");
    EXPECT_EQ(Field(1, 3), "ccc");
}

TEST_F(Records, ChecksComeInOrder) {
    // -608 before -602 before -300 before -140.
    const int32_t mfn = AddRecord({{1, "a"}});
    TDbSpace* other = Tolmainit();
    ASSERT_EQ(Tolmainitmst(other, base.c_str(), 1), 0);
    // Two contexts on one database: other holds the record lock and the database lock, space has
    // only read.
    ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);        // slot 0: version 1, not locked
    ASSERT_EQ(TolmaRecLock0(other, 0, mfn), 0);      // locked on disk by another slot
    ASSERT_EQ(tolma::LockDatabase(*other), 0);       // and the database is locked
    ASSERT_EQ(TolmaIsDBLocked(space), -300);
    // Stale version: -608 although locked twice.
    Shelf().Leader.Version = 7;
    EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), -608);
    Shelf().Leader.Version = 1;
    EXPECT_EQ(TolmaRecUpdate0(space, 0, 0), -602);
    // The slot that holds the lock passes the record lock and meets the database lock.
    EXPECT_EQ(TolmaRecUpdate0(other, 0, 0), -300);
    EXPECT_EQ(other->DbLockState, -300);
    // A new record: no version or record-lock test.
    ASSERT_EQ(Tolmanewrec(space, 2), 0);
    ASSERT_EQ(Tolmafldadd(space, 2, 1, 0, "x"), 0);
    EXPECT_EQ(TolmaRecUpdate0(space, 2, 0), -300);
    // MFN range only after the database lock.
    ASSERT_EQ(Tolmachangemfn(space, 2, 99), 0);
    // MFN 99 lies past the next MFN 2, yet the lock answers first; once unlocked, 99 and -4 both
    // give -140.
    EXPECT_EQ(TolmaRecUpdate0(space, 2, 0), -300);
    ASSERT_EQ(tolma::UnlockDatabase(*other), 0);
    EXPECT_EQ(TolmaRecUpdate0(space, 2, 0), -140);
    ASSERT_EQ(Tolmachangemfn(space, 2, -4), 0);
    EXPECT_EQ(TolmaRecUpdate0(space, 2, 0), -140);
    // Nothing of it reached the disk.
    EXPECT_EQ(Tolmamaxmfn(space), 2);
    EXPECT_EQ(TolmaReadVersion(space, mfn), 1);
    EXPECT_EQ(TolmaRecUpdate0(space, 9, 0), -102);
    Tolmaclose(other);
}

TEST_F(Records, DeletedAndAbsentRecords) {
    const int32_t mfn = AddRecord({{1, "a"}});
    ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);
    // The written deletion sets bit 1 in MFN 1's flags; the read answers -603 yet still loads the
    // record with its fields.
    ASSERT_EQ(Tolmarecdel(space, 0), 0);
    EXPECT_EQ(TolmaIsDeleted(space, 0), 1);
    ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    EXPECT_EQ(WordAt(ReadBytes(Xrf()), 8) & 1, 1);
    EXPECT_EQ(TolmaRecord(space, 1, mfn), -603);
    EXPECT_EQ(Shelf(1).Leader.Status & 1, 1);
    EXPECT_EQ(Field(1, 1), "a");
    // XRF_DELETED alone marks the read record deleted.
    ASSERT_EQ(TolmaRecord(space, 0, AddRecord({{1, "b"}})), 0);
    // Flags 0x01 at byte 12 + 8, MFN 2's entry, make the read -603 though that version was never
    // deleted.
    PutWord(Xrf(), 12 + 8, 0x01);
    EXPECT_EQ(TolmaRecord(space, 1, 2), -603);
    EXPECT_EQ(Shelf(1).Leader.Status & 1, 1);
    // Undelete and write: the record reads with 0 again.
    ASSERT_EQ(Tolmarecundelete(space, 1), 0);
    EXPECT_EQ(TolmaIsDeleted(space, 1), 0);
    ASSERT_EQ(TolmaRecUpdate0(space, 1, 0), 0);
    EXPECT_EQ(TolmaRecord(space, 1, 2), 0);
    // Deleted and absent: absent wins; the slot stays as it was.
    PutWord(Xrf(), 8, 0x03);
    ASSERT_EQ(TolmaRecord(space, 1, 2), 0);
    EXPECT_EQ(TolmaRecord(space, 1, mfn), -605);
    EXPECT_EQ(Tolmamfn(space, 1), 2);
    // An absent record answers version 0, and stepping back from it -605.
    EXPECT_EQ(TolmaReadVersion(space, mfn), 0);
    EXPECT_EQ(TolmaRecordBack(space, 1, mfn, 0), -605);
    // Writing over an absent record is a version conflict.
    ASSERT_EQ(Tolmanewrec(space, 2), 0);
    ASSERT_EQ(Tolmachangemfn(space, 2, mfn), 0);
    ASSERT_EQ(Tolmafldadd(space, 2, 1, 0, "x"), 0);
    // A new record under the absent MFN answers the version-conflict code.
    EXPECT_EQ(TolmaRecUpdate0(space, 2, 0), -608);
}

TEST_F(Records, ZeroRecordLengthIsComputedFromTheDirectory) {
    const int32_t mfn = AddRecord({{1, "12345"}, {2, "1234567"}});
    // With record 1's length word (36 + 4) zeroed, the read derives it from the directory: 32 + 24
    // + 5 + 7 = 68; a length of -5 is derived the same way.
    PutWord(Mst(), 36 + 4, 0);
    ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);
    EXPECT_EQ(space->ReadLength, 68);
    EXPECT_EQ(Shelf().Leader.RecordLength, 68);
    EXPECT_EQ(Field(0, 2), "1234567");
    PutWord(Mst(), 36 + 4, -5);
    ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);
    EXPECT_EQ(Shelf().Leader.RecordLength, 68);
}

TEST_F(Records, LongRecordGrowsSlotAndReadBuffer) {
    // 40000 - 44 bytes of text with one entry make a 40000-byte version; the slot's capacity comes
    // out at 72000.
    std::string big(40000 - 32 - 12, 'q');
    const int32_t mfn = AddRecord({{1, big.c_str()}});
    ASSERT_EQ(TolmaRecord(space, 1, mfn), 0);
    EXPECT_EQ(space->ReadLength, 40000);
    EXPECT_EQ(Shelf(1).Capacity, 72000);
    EXPECT_GE(space->ReadCapacity, 40000);
    EXPECT_EQ(Field(1, 1), big);
}

TEST_F(Records, NotActualizedList) {
    for (int i = 0; i < 5; ++i) AddRecord({{1, "x"}});
    // Clear the mark of records 2 and 4 as actualization would.
    PutWord(Xrf(), 12 * 1 + 8, 0);
    PutWord(Xrf(), 12 * 3 + 8, 0);
    TIntList list;
    // The 77 is gone after the call, so the list is replaced, not added to; a null context leaves
    // it alone.
    list.Add(77);
    TolmaNotActList(space, &list);
    ASSERT_EQ(list.Count, 3);
    EXPECT_EQ(list.Items[0], 1);
    EXPECT_EQ(list.Items[1], 3);
    EXPECT_EQ(list.Items[2], 5);
    TolmaNotActList(nullptr, &list);  // nothing happens
    EXPECT_EQ(list.Count, 3);
}

TEST_F(Records, NewDatabaseFilesAndCloseMaster) {
    for (const char* ext : {".mst", ".xrf", ".l01", ".n01", ".ifp"})
        EXPECT_TRUE(std::filesystem::exists(base + ext)) << ext;
    EXPECT_EQ(TolmainitNewDB((folder + "/missing/db").c_str()), -1);
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing/db.mst"));
    // With the master file closed, calls needing it answer -400, and a failed open of a base with
    // no files leaves neither file nor path.
    Tolmaclosemst(space);
    EXPECT_EQ(space->MasterFile, nullptr);
    EXPECT_EQ(space->ShelfCount, 0);
    EXPECT_EQ(Tolmamaxmfn(space), -400);
    EXPECT_EQ(TolmaRecord(space, 0, 1), -400);
    EXPECT_EQ(Tolmainitmst(space, (folder + "/nothing").c_str(), 2), -400);
    EXPECT_EQ(space->MasterFile, nullptr);
    EXPECT_EQ(space->MstPath, nullptr);
    // Zero slots: every slot call answers as for a bad slot.
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 0), 0);
    EXPECT_EQ(space->ShelfCount, 0);
    EXPECT_EQ(Tolmanewrec(space, 0), -102);
    EXPECT_EQ(Tolmamaxmfn(space), 1);
}

TEST_F(Records, DummyContextHasNoFiles) {
    TDbSpace* dummy = Tolmainit();
    // A dummy context has no files: calls needing them answer -400, yet fields go into slot 0 in
    // memory.
    ASSERT_EQ(TolmaInitSpaceDummy(dummy), 0);
    EXPECT_EQ(Tolmamaxmfn(dummy), -400);
    EXPECT_EQ(TolmaRecord(dummy, 0, 1), -400);
    ASSERT_EQ(Tolmafldadd(dummy, 0, 1, 0, "x"), 0);
    EXPECT_EQ(TolmaRecUpdate0(dummy, 0, 0), -400);
    EXPECT_EQ(TolmaIsDBLocked(dummy), -400);
    Tolmaclose(dummy);
}

// ---- Damaged records -------------------------------------------------------

struct Damage {
    const char* name;
    // For example -1 - 0 = -1 selects xrf byte 0 and -1 - 4 = -5 byte 4; the test undoes it with
    // -1 - offset.
    int64_t offset;  // byte offset in the .mst (record 1 is at 36), or -1 - xrf offset
    int32_t value;
};

class DamagedRecords : public Records, public ::testing::WithParamInterface<Damage> {};

TEST_P(DamagedRecords, AnswerRecordDamaged) {
    // Record 1's directory at 68 has entry 1's position and length at 72 and 76, entry 2's at 84
    // and 88; slot 0 ends holding record 2, one field, which a failed read must leave.
    AddRecord({{1, "hello"}, {2, "world"}});
    const int32_t mfn = AddRecord({{1, "second"}});
    ASSERT_EQ(Update(mfn, "second v2"), 0);
    const Damage& d = GetParam();
    if (d.offset >= 0) PutWord(Mst(), d.offset, d.value);
    else PutWord(Xrf(), -1 - d.offset, d.value);
    EXPECT_EQ(TolmaRecord(space, 0, 1), -141) << d.name;
    EXPECT_EQ(Tolmanfields(space, 0), 1) << "slot unchanged";
}

// Record 1: leader at 36 (length 32 + 24 + 10 = 66), directory at 68.
const Damage kDamages[] = {
    {"mfn word", 36, 2},
    {"length beyond the file", 40, 2000000},
    {"length below the base", 40, 40},
    {"base", 52, 44},
    {"negative field count", 56, -1},
    {"huge field count", 56, 100000000},
    {"entry position beyond the data", 72, 9},
    {"entry length beyond the data", 76, 11},
    {"negative entry length", 88, -1},
    {"negative entry position", 84, -3},
    {"entry offset zero", -1 - 0, 0},
    {"entry offset inside the control record", -1 - 0, 20},
    {"entry offset beyond the file", -1 - 0, 3000000},
    {"entry high offset", -1 - 4, 1},
};

// Parameter names take only letters, digits and underscores, so spaces become underscores.
INSTANTIATE_TEST_SUITE_P(Records, DamagedRecords, ::testing::ValuesIn(kDamages),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (c == ' ') c = '_';
                             return name;
                         });

TEST_F(Records, DamagedBackPointers) {
    const int32_t mfn = AddRecord({{1, "v1"}});
    ASSERT_EQ(Update(mfn, "v2"), 0);
    ASSERT_EQ(Update(mfn, "v3"), 0);
    const int64_t newest = Shelf().OffsetLow;
    // A back pointer to itself (a loop) or forward.
    PutWord(Mst(), newest + 8, static_cast<int32_t>(newest));
    EXPECT_EQ(TolmaRecordBack(space, 1, mfn, 5), -141);
    PutWord(Mst(), newest + 8, static_cast<int32_t>(newest) + 10);
    EXPECT_EQ(TolmaRecordBack(space, 1, mfn, 1), -141);
    // A back pointer to a version of another record.
    AddRecord({{1, "other"}});
    // Offset 36 is record 1's first version, so one step from version 3 lands on version 1 and
    // passes; another MFN's version does not.
    PutWord(Mst(), newest + 8, 36);
    EXPECT_EQ(TolmaRecordBack(space, 1, mfn, 1), 0);  // 36 is version 1 of this record
    const int32_t other = Tolmamfn(space, 0);
    ASSERT_EQ(TolmaRecord(space, 2, other), 0);
    PutWord(Mst(), newest + 8, Shelf(2).OffsetLow);
    EXPECT_EQ(TolmaRecordBack(space, 1, mfn, 1), -141);
    EXPECT_EQ(TolmaRecord(space, 1, mfn), 0);  // the newest version is still fine
}

TEST_F(Records, MasterFileWithoutControlRecordOpensEmpty) {
    // Three bytes fall short of the 36-byte control record; the open treats the file as empty,
    // leaves it unwritten and finds no lock.
    WriteFile(Mst(), {0, 0, 0});
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 1), 0);
    EXPECT_EQ(Tolmamaxmfn(space), 1);
    EXPECT_EQ(ReadBytes(Mst()).size(), 3u);
    EXPECT_EQ(TolmaIsDBLocked(space), 0);
}

TEST(RecordCodec, ControlRecordRoundTrip) {
    TMasterControlRecord c{1, 2, 3, -4, 5, 6, 7, 8, 9};
    uint8_t bytes[36];
    tolma::EncodeControlRecord(c, bytes);
    // Words are big-endian: -4 as word 3 puts 0xFF at byte 12, and 2 as word 1 lands in byte 7.
    EXPECT_EQ(bytes[4 * 3], 0xFF);
    EXPECT_EQ(bytes[7], 2);
    TMasterControlRecord d = tolma::DecodeControlRecord(bytes);
    EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0);
    tolma::TRecordLeader l{1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t lb[32];
    tolma::EncodeLeader(l, lb);
    tolma::TRecordLeader m = tolma::DecodeLeader(lb);
    EXPECT_EQ(std::memcmp(&l, &m, sizeof l), 0);
    // JoinOffset takes the low word as unsigned, so -1 gives 0xFFFFFFFF, not a negative offset.
    EXPECT_EQ(tolma::JoinOffset(-1, 0), int64_t{0xFFFFFFFF});
    EXPECT_EQ(tolma::OffsetHighWord(int64_t{5} << 32), 5);
}

}  // namespace

namespace {

TEST_F(Records, UpdateThroughAShortCrossReferenceFileKeepsLaterEntries) {
    // A cross-reference file that holds exactly its entries (no zero fill),
    // as another writer may leave it: updating an early record must not
    // touch the entries behind it.
    for (const char* text : {"one", "two", "three"}) AddRecord({{1, text}});
    Tolmaclosemst(space);
    // 36 bytes keep exactly the three 12-byte entries; after the update the file is back at the 32
    // KiB step with entries 2 and 3 intact.
    std::filesystem::resize_file(Xrf(), 36);
    ASSERT_EQ(Tolmainitmst(space, base.c_str(), 4), 0);
    ASSERT_EQ(Update(1, "one changed"), 0);
    const std::vector<uint8_t> xrf = ReadBytes(Xrf());
    EXPECT_EQ(xrf.size(), 32768u);
    for (int32_t mfn = 2; mfn <= 3; ++mfn) {
        EXPECT_NE(WordAt(xrf, static_cast<size_t>(mfn - 1) * 12), 0) << mfn;
        ASSERT_EQ(TolmaRecord(space, 1, mfn), 0) << mfn;
    }
    EXPECT_EQ(Field(1, 1), "three");
    ASSERT_EQ(TolmaRecord(space, 1, 1), 0);
    EXPECT_EQ(Field(1, 1), "one changed");
}

TEST_F(Records, ReopenWithTheContextsOwnPath) {
    AddRecord({{1, "kept"}});
    // The path handed in is the context's own copy, which the open replaces.
    ASSERT_EQ(Tolmainitmst(space, space->MstPath, 2), 0);
    EXPECT_EQ(std::string(space->MstPath), base);
    EXPECT_EQ(space->ShelfCount, 2);
    ASSERT_EQ(TolmaRecord(space, 1, 1), 0);
    EXPECT_EQ(Field(1, 1), "kept");
}

}  // namespace

namespace {

TEST_F(Records, FillStepsFollowTheAppendOffset) {
    // A version that crosses the first 1 MiB step extends the .mst to 2 MiB;
    // the entry of MFN 2731 crosses the first 32 KiB step of the .xrf.
    std::string big(700000, 'b');
    AddRecord({{1, big.c_str()}});
    EXPECT_EQ(ReadBytes(Mst()).size(), 1048576u);
    AddRecord({{1, big.c_str()}});
    std::vector<uint8_t> mst = ReadBytes(Mst());
    ASSERT_EQ(mst.size(), 2u * 1048576u);
    const int64_t append = WordAt(mst, 8);
    EXPECT_GT(append, 1048576);
    for (size_t i = static_cast<size_t>(append); i < mst.size(); i += 997) ASSERT_EQ(mst[i], 0) << i;
    // MFN m's entry ends at byte 12 × m, so MFN 2731 ends at 32772, past 32768, and the .xrf
    // doubles.
    for (int32_t mfn = 3; mfn <= 2731; ++mfn) AddRecord({{1, "x"}});
    EXPECT_EQ(ReadBytes(Xrf()).size(), 32768u * 2);
    EXPECT_EQ(Tolmamaxmfn(space), 2732);
}

TEST_F(Records, NewDatabaseLeavesNoPartialSet) {
    // The fourth file cannot be created: the three made before it are removed.
    const std::string other = folder + "/other";
    // A folder named other.n01 blocks that file: creation answers -1 and leaves none of the
    // others, nor a journal.
    std::filesystem::create_directory(other + ".n01");
    EXPECT_EQ(TolmainitNewDB(other.c_str()), -1);
    for (const char* ext : {".mst", ".xrf", ".l01", ".ifp", ".jnl"})
        EXPECT_FALSE(std::filesystem::exists(other + ext)) << ext;
    // An existing database is truncated to empty files.
    AddRecord({{1, "gone"}});
    // Re-creating an existing base empties its five files, and the context still open on it sees
    // next MFN 1.
    EXPECT_EQ(TolmainitNewDB(base.c_str()), 0);
    for (const char* ext : {".mst", ".xrf", ".l01", ".n01", ".ifp"})
        EXPECT_EQ(std::filesystem::file_size(base + ext), 0u) << ext;
    EXPECT_EQ(Tolmamaxmfn(space), 1);
}

}  // namespace

namespace {

TEST_F(Records, HighestVersionNumberStillWrites) {
    const int32_t mfn = AddRecord({{1, "a"}});
    // Version INT32_MAX at 36 + 24; the next write wraps to INT32_MIN, and one step back still
    // finds INT32_MAX.
    PutWord(Mst(), 36 + 24, INT32_MAX);  // Version word of the only version
    ASSERT_EQ(TolmaRecord(space, 0, mfn), 0);
    ASSERT_EQ(TolmaRecUpdate0(space, 0, 0), 0);
    EXPECT_EQ(TolmaReadVersion(space, mfn), INT32_MIN);
    ASSERT_EQ(TolmaRecordBack(space, 1, mfn, 1), 0);
    EXPECT_EQ(Shelf(1).Leader.Version, INT32_MAX);
}

}  // namespace
