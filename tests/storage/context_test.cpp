// The database context life cycle through the exported calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/config/library_config.h"
#include "engine/storage/db_context.h"
#include "include/tolma64.h"
#include "tests/settings_snapshot.h"

namespace {

// Tolmainit alone opens no master file, so the record calls further down answer -400 or null, and
// Tolmaclose answers 0 even when given null.
TEST(Context, FreshContextHasNothingOpenAndFullBuffers) {
    TDbSpace* space = Tolmainit();
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->MasterFile, nullptr);
    EXPECT_EQ(space->MstPath, nullptr);
    EXPECT_EQ(space->ShelfCount, 0);
    EXPECT_EQ(space->ReadCapacity, 32000);
    EXPECT_EQ(space->FormatCapacity, 32000);
    EXPECT_EQ(space->OutputCapacity, 32000);
    ASSERT_NE(space->OutputText, nullptr);
    // Reading index 32000, one past the stated capacity, expects a terminating zero there, so the
    // output buffer holds 32001 bytes.
    EXPECT_EQ(space->OutputText[32000], '\0');
    ASSERT_NE(space->StopWords, nullptr);
    ASSERT_NE(space->IfsLineLists, nullptr);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(space->Parts[i].MstHandle, -1);
        EXPECT_EQ(space->Parts[i].XrfHandle, -1);
    }
    // The upper-case table stays all zero until TolmaInitUACTAB copies it from the library
    // settings.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(space->UpperCaseTable[i], 0);
    // Record calls without a master file.
    EXPECT_EQ(Tolmanewrec(space, 0), -400);
    EXPECT_EQ(Tolmanfields(space, 0), -400);
    EXPECT_EQ(Tolmafield(space, 0, 1, nullptr), nullptr);
    EXPECT_EQ(Tolmaclose(space), 0);
    EXPECT_EQ(Tolmaclose(nullptr), 0);
}

TEST(Context, CopiesTablesExceptTheLastEntry) {
    // The snapshot puts the library settings back when the test ends, after the two setters below
    // change them.
    const test_support::TSettingsSnapshot saved;
    tolma::TCharTable upper, alpha;
    for (int i = 0; i < 256; ++i) {
        upper[i] = static_cast<uint8_t>(255 - i);
        alpha[i] = 1;
    }
    tolma::LibrarySettings().SetUpperCaseTable(upper);
    tolma::LibrarySettings().SetAlphabetTable(alpha);
    TDbSpace* space = Tolmainit();
    TolmaInitUACTAB(space);
    EXPECT_EQ(space->UpperCaseTable[0], 255);
    EXPECT_EQ(space->UpperCaseTable[254], 1);
    // upper[255] was already 0 (255 - 255), so this check alone proves nothing; the alphabet entry
    // 255, set to 1 yet read as 0, shows that the last entry is not copied.
    EXPECT_EQ(space->UpperCaseTable[255], 0);
    EXPECT_EQ(space->AlphabetTable[100], 1);
    EXPECT_EQ(space->AlphabetTable[255], 0);
    Tolmaclose(space);
}

TEST(Context, DummyContextHasOneSlotAndNoFiles) {
    TDbSpace* space = Tolmainit();
    ASSERT_EQ(TolmaInitSpaceDummy(space), 0);
    ASSERT_NE(space->MstPath, nullptr);
    EXPECT_STREQ(space->MstPath, "");
    EXPECT_EQ(space->ShelfCount, 1);
    // Slot 0 of the dummy context takes a new record with no file behind it; slots 1 and -1 answer
    // -102.
    EXPECT_EQ(Tolmanewrec(space, 0), 0);
    EXPECT_EQ(Tolmafldadd(space, 0, 200, 0, "^aTitle"), 0);
    EXPECT_STREQ(Tolmafield(space, 0, 1, "a"), "Title");
    EXPECT_EQ(Tolmanewrec(space, 1), -102);
    EXPECT_EQ(Tolmanewrec(space, -1), -102);
    // Calling it again replaces the slot with a fresh one.
    EXPECT_EQ(TolmaInitSpaceDummy(space), 0);
    // After the second call, slot 0 reads as a record with no fields.
    EXPECT_EQ(Tolmanfields(space, 0), 0);
    EXPECT_EQ(Tolmaclose(space), 0);
}

}  // namespace
