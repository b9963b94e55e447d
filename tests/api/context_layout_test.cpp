// The context's layout is part of the interface: a host program built to the
// designed field order (natural alignment, 64-bit pointers) reads the designed
// fields at these offsets, whatever fields of the library's own come after.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "include/tolma64.h"

namespace {

static_assert(sizeof(void*) == 8, "the offsets below are those of a 64-bit build");
static_assert(sizeof(TMasterPart) == 44);
static_assert(offsetof(TDbSpace, MasterFile) == 0);
static_assert(offsetof(TDbSpace, Parts) == 8);
static_assert(offsetof(TDbSpace, TermContexts) == 1416);
static_assert(offsetof(TDbSpace, Partitioned) == 1504);
static_assert(offsetof(TDbSpace, CurrentPart) == 1508);
static_assert(offsetof(TDbSpace, BoundaryTerms) == 1512);
static_assert(offsetof(TDbSpace, FstFormats) == 1520);
static_assert(offsetof(TDbSpace, FstMethods) == 1528);
static_assert(offsetof(TDbSpace, StopWords) == 1536);
static_assert(offsetof(TDbSpace, UpperCaseTable) == 1544);
static_assert(offsetof(TDbSpace, AlphabetTable) == 1800);
static_assert(offsetof(TDbSpace, InvContextFlag) == 2056);
static_assert(offsetof(TDbSpace, SpareList) == 2064);
static_assert(offsetof(TDbSpace, FstAllFormats) == 2072);
static_assert(offsetof(TDbSpace, FstAllMethods) == 2080);
static_assert(offsetof(TDbSpace, IfsTags) == 2088);
static_assert(offsetof(TDbSpace, IfsLineLists) == 2096);
static_assert(offsetof(TDbSpace, MstPath) == 2104);
static_assert(offsetof(TDbSpace, InvPath) == 2112);
static_assert(offsetof(TDbSpace, FstPath) == 2120);
static_assert(offsetof(TDbSpace, StwPath) == 2128);
static_assert(offsetof(TDbSpace, FormatName) == 2136);
static_assert(offsetof(TDbSpace, DbLockState) == 2144);
static_assert(offsetof(TDbSpace, ReadBuffer) == 2152);
static_assert(offsetof(TDbSpace, ReadCapacity) == 2160);
static_assert(offsetof(TDbSpace, ReadLength) == 2164);
static_assert(offsetof(TDbSpace, LastXrf) == 2168);
static_assert(offsetof(TDbSpace, ShelfCount) == 2180);
static_assert(offsetof(TDbSpace, OutputText) == 2184);
static_assert(offsetof(TDbSpace, FormatText) == 2192);
static_assert(offsetof(TDbSpace, FormatCapacity) == 2200);
static_assert(offsetof(TDbSpace, OutputCapacity) == 2204);
// The library's own fields start where the designed ones end.
static_assert(offsetof(TDbSpace, LetterFolding) >= 2208);

template <typename T>
T ReadAt(const TDbSpace* space, std::size_t offset) {
    T value;
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(space) + offset, sizeof value);
    return value;
}

// A host reads the fields it is allowed to read by their designed offsets,
// and finds there what the library put: the three buffer capacities of a new
// context and the text the format call wrote.
TEST(ContextLayout, AHostReadsTheDesignedFieldsAtTheirOffsets) {
    TDbSpace* space = Tolmainit();
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(ReadAt<int32_t>(space, 2160), 32000);  // ReadCapacity
    EXPECT_EQ(ReadAt<int32_t>(space, 2200), 32000);  // FormatCapacity
    EXPECT_EQ(ReadAt<int32_t>(space, 2204), 32000);  // OutputCapacity
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(TolmaInitSpaceDummy(space), 0);
    TolmaInitUACTAB(space);
    ASSERT_EQ(Tolmanewrec(space, 0), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 200, 0, "^aLayout"), 0);
    ASSERT_EQ(Tolma_InitPFT(space, "!v200^a"), 0);
    ASSERT_EQ(Tolma_Format(space, 0, 1, 0, 32000, "TOLMA64"), 0);
    EXPECT_STREQ(ReadAt<const char*>(space, 2184), "Layout");  // OutputText
    Tolmaclose(space);
}

}  // namespace
