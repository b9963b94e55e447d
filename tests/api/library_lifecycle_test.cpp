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

TEST(LibraryLifecycle, FirstUseCreatesTheFormattingState) {
    LibraryShutdown();
    LibraryStartup();
    ASSERT_TRUE(LibraryStarted());
    // The start-up leaves the unit's objects to its first use.
    ASSERT_FALSE(FormatUnitStarted());
    FormatUnitState& unit = FormatUnit();
    ASSERT_TRUE(FormatUnitStarted());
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
    EXPECT_FALSE(LibraryStarted());
    EXPECT_FALSE(FormatUnitStarted());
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
    EXPECT_FALSE(LibraryStarted());

    LibraryStartup();  // and the library can start again
    EXPECT_TRUE(LibraryStarted());
    EXPECT_NE(FormatUnit().CallArgBuffer.Text, nullptr);
    EXPECT_NE(FormatUnit().PrivateContext, nullptr);
}

TEST(LibraryLifecycle, FirstFormatUseStartsOnlyTheFormattingUnit) {
    LibraryShutdown();
    ASSERT_FALSE(LibraryStarted());
    ASSERT_FALSE(FormatUnitStarted());
    FormatUnitState& unit = FormatUnit();
    EXPECT_TRUE(FormatUnitStarted());
    EXPECT_FALSE(LibraryStarted());  // only the library's entry starts the library
    EXPECT_NE(unit.CallResultBuffer.Text, nullptr);
    EXPECT_NE(unit.PrivateContext, nullptr);
    LibraryStartup();  // the unit already started is kept
    EXPECT_TRUE(LibraryStarted());
    EXPECT_EQ(FormatUnit().PrivateContext, unit.PrivateContext);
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
