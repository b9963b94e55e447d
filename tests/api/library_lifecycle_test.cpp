// Start-up and shut-down of the library and the formatting unit's state.
#include "engine/api/library_lifecycle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/config/library_config.h"
#include "engine/format/format_cache.h"
#include "engine/format/format_state.h"

namespace tolma {
namespace {

// The formatting unit's state with the library shut down and the unit's
// objects let go: the state's storage stays, so its fields show whether the
// unit was started since (its work buffers are made by a start only).
FormatUnitState& StoppedUnit() {
    LibraryStartup();
    FormatUnitState& unit = FormatUnit();
    LibraryShutdown();
    return unit;
}

bool Started(const FormatUnitState& unit) { return unit.CallArgBuffer.Text != nullptr; }

TEST(LibraryLifecycle, FirstUseCreatesTheFormattingState) {
    FormatUnitState& stopped = StoppedUnit();
    ASSERT_FALSE(Started(stopped));
    LibraryStartup();
    // The start-up leaves the unit's objects to its first use.
    ASSERT_FALSE(Started(stopped));
    FormatUnitState& unit = FormatUnit();
    ASSERT_EQ(&unit, &stopped);
    ASSERT_TRUE(Started(unit));
    for (FormatTextBuffer* buffer :
         {&unit.CallArgBuffer, &unit.FunctionArgBuffer, &unit.CallResultBuffer}) {
        ASSERT_NE(buffer->Text, nullptr);
        EXPECT_EQ(buffer->Capacity, 32000);
        EXPECT_EQ(buffer->Text[0], '\0');
    }
    EXPECT_NE(unit.ScratchPathList, nullptr);
    EXPECT_NE(unit.ScratchTextList, nullptr);
    ASSERT_NE(unit.PrivateContext, nullptr);
    EXPECT_EQ(unit.PrivateContext->ShelfCount, 1);
    ASSERT_NE(unit.PrivateContext->MstPath, nullptr);
    EXPECT_STREQ(unit.PrivateContext->MstPath, "");
}

TEST(LibraryLifecycle, StartupAndShutdownAreIdempotent) {
    LibraryStartup();
    FormatUnitState& unit = FormatUnit();
    TDbSpace* privateContext = unit.PrivateContext;
    char* buffer = unit.CallArgBuffer.Text;
    LibraryStartup();  // a second start changes nothing
    EXPECT_EQ(unit.PrivateContext, privateContext);
    EXPECT_EQ(unit.CallArgBuffer.Text, buffer);

    unit.GlobalVariableList.push_back("g");
    unit.NestedFormatFlag = 1;
    unit.LoadedLibraryList.push_back({"NOTLOADED", nullptr});
    FormatCache().Add("LIFECYCLE-KEY", "text");
    LibrarySettings().SetDepositPath("/some/deposit/");
    LibraryShutdown();
    EXPECT_FALSE(Started(unit));
    EXPECT_EQ(unit.CallArgBuffer.Text, nullptr);
    EXPECT_EQ(unit.CallResultBuffer.Text, nullptr);
    EXPECT_EQ(unit.FunctionArgBuffer.Text, nullptr);
    EXPECT_EQ(unit.PrivateContext, nullptr);
    EXPECT_EQ(unit.ScratchPathList, nullptr);
    EXPECT_TRUE(unit.GlobalVariableList.empty());
    EXPECT_TRUE(unit.LoadedLibraryList.empty());
    EXPECT_EQ(unit.NestedFormatFlag, 0);
    EXPECT_EQ(FormatCache().Find("LIFECYCLE-KEY"), nullptr);
    EXPECT_EQ(FormatCache().Count(), 0u);
    EXPECT_EQ(LibrarySettings().DepositPath(), "");
    EXPECT_EQ(MainIni(), nullptr);
    LibraryShutdown();  // a second shut-down does nothing
    EXPECT_FALSE(Started(unit));

    LibraryStartup();  // and the library can start again
    EXPECT_NE(FormatUnit().CallArgBuffer.Text, nullptr);
    EXPECT_NE(FormatUnit().PrivateContext, nullptr);
    LibraryShutdown();  // it was started: its shut-down lets the unit go
    EXPECT_FALSE(Started(unit));
}

TEST(LibraryLifecycle, FirstFormatUseStartsOnlyTheFormattingUnit) {
    FormatUnitState& stopped = StoppedUnit();
    ASSERT_FALSE(Started(stopped));
    FormatUnitState& unit = FormatUnit();
    EXPECT_TRUE(Started(unit));
    EXPECT_NE(unit.CallResultBuffer.Text, nullptr);
    EXPECT_NE(unit.PrivateContext, nullptr);
    // Only the library's entry starts the library: its shut-down, with the
    // library not started, does nothing.
    LibraryShutdown();
    EXPECT_TRUE(Started(unit));
    TDbSpace* privateContext = unit.PrivateContext;
    LibraryStartup();  // the unit already started is kept
    EXPECT_EQ(FormatUnit().PrivateContext, privateContext);
    LibraryShutdown();
    EXPECT_FALSE(Started(unit)) << "the library was started";
}

TEST(FormatTextBuffers, GrowKeepingContents) {
    FormatTextBuffer buffer;
    GrowFormatTextBuffer(buffer, 10);
    ASSERT_NE(buffer.Text, nullptr);
    std::memcpy(buffer.Text, "0123456789", 11);
    GrowFormatTextBuffer(buffer, 32010);
    EXPECT_EQ(buffer.Capacity, 32010);
    EXPECT_STREQ(buffer.Text, "0123456789");
    EXPECT_EQ(buffer.Text[32010], '\0');
    GrowFormatTextBuffer(buffer, 5);  // never shrinks
    EXPECT_EQ(buffer.Capacity, 32010);
    std::free(buffer.Text);
}

}  // namespace
}  // namespace tolma
