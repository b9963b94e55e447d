// Index definition (.FST / .IFS with their tag map) and stop words, loaded
// into a context by TolmaInitInvContext.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/foundation/int_list.h"
#include "engine/foundation/text_list.h"
#include "engine/storage/db_context.h"
#include "engine/storage/index_definition.h"
#include "include/tolma64.h"
#include "tests/settings_snapshot.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace tolma;

namespace {

using test_support::ListTexts;

// Collects the number stored beside each entry of a TPList, in list order, so a test can check FST
// identifiers and method numbers separately from the texts that ListTexts returns.
std::vector<int32_t> Values(const TPList& list) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < list.Count; ++i) out.push_back(list.GetValue(i));
    return out;
}

// A null list gives an empty vector, so a tag with no line list compares equal to {} instead of
// dereferencing null.
std::vector<int32_t> Ints(const TIntList* list) {
    std::vector<int32_t> out;
    if (list == nullptr) return out;
    for (int32_t i = 0; i < list->Count; ++i) out.push_back(list->Get(i));
    return out;
}

class IndexDefinitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own directory named after the test and emptied first, so files left
        // by an earlier run cannot change what Load finds; base_ is the database prefix CAT inside
        // it.
        dir_ = fs::path(TOLMA_TEST_BINARY_DIR) /
               ("idx_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        base_ = (dir_ / "CAT").string();
        // The settings snapshot is taken before the deposit path is cleared and before any test
        // changes the upper-case table, so resetting it in TearDown puts both back.
        saved_.emplace();
        LibrarySettings().SetDepositPath("");
        space_ = CreateContext();
        ASSERT_NE(space_, nullptr);
    }
    void TearDown() override {
        // The context is destroyed before the settings are restored and the files removed.
        DestroyContext(space_);
        saved_.reset();
        fs::remove_all(dir_);
    }

    void Write(const std::string& path, const std::string& text) {
        // Binary mode keeps "\r\n" endings and Windows-1251 bytes exactly as the test wrote them.
        std::ofstream(path, std::ios::binary) << text;
    }

    int32_t Load(const std::string& name) {
        // Fills the context's FST, IFS tag and line lists from the definition at name and returns
        // the loader's code.
        return LoadIndexDefinition("CAT", name, *space_->FstFormats, *space_->FstMethods,
                                   *space_->FstAllFormats, *space_->FstAllMethods, *space_->IfsTags,
                                   *space_->IfsLineLists);
    }

    // Gives the context a master-file record with MstPath = path.
    void OpenDummy(const std::string& mstPath) {
        // The old path is released with std::free before a strdup copy replaces it, so MstPath
        // stays a malloc-family string.
        ASSERT_EQ(MakeDummyContext(*space_), 0);
        std::free(space_->MstPath);
        space_->MstPath = strdup(mstPath.c_str());
    }

    fs::path dir_;
    std::string base_;
    std::optional<test_support::TSettingsSnapshot> saved_;
    TDbSpace* space_ = nullptr;
};

TEST_F(IndexDefinitionTest, PlainFstLines) {
    // Each line is "identifier method format"; the CR is dropped, the methods list holds empty
    // texts carrying the method numbers, and with no IFS the All lists match the plain ones.
    Write(base_ + ".FST", "1 0 v200^a\r\n2 1 (v700/)\r\n");
    EXPECT_EQ(Load(base_), 0);
    EXPECT_EQ(ListTexts(*space_->FstFormats), (std::vector<std::string>{"v200^a", "(v700/)"}));
    EXPECT_EQ(Values(*space_->FstFormats), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(ListTexts(*space_->FstMethods), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(Values(*space_->FstMethods), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(ListTexts(*space_->FstAllFormats), ListTexts(*space_->FstFormats));
    EXPECT_EQ(Values(*space_->FstAllMethods), Values(*space_->FstMethods));
    EXPECT_EQ(space_->IfsTags->Count, 0);
    EXPECT_EQ(space_->IfsLineLists->Count(), 0);
}

TEST_F(IndexDefinitionTest, MalformedLinesKeepTheirPlaceAsEmptyLines) {
    // Every bad line still takes its index as an empty text with value 0, so later lines keep
    // their positions: "5 9 the format may hold blanks" is the sixth line and lands at index 5.
    // Lines rejected here include two blanks, identifier 0, method 10, a non-number, a negative
    // method and a missing format; a format may contain blanks.
    Write(base_ + ".FST",
          "1  0 twoblanks\n"
          "0 0 idzero\n"
          "3 10 methodten\n"
          "noblank\n"
          "x 1 notanumber\n"
          "5 9 the format may hold blanks\n"
          "6 -1 negative\n"
          "7 0\n");
    Load(base_);
    EXPECT_EQ(ListTexts(*space_->FstFormats),
              (std::vector<std::string>{"", "", "", "", "", "the format may hold blanks", "", ""}));
    EXPECT_EQ(Values(*space_->FstFormats), (std::vector<int32_t>{0, 0, 0, 0, 0, 5, 0, 0}));
    EXPECT_EQ(Values(*space_->FstMethods), (std::vector<int32_t>{0, 0, 0, 0, 0, 9, 0, 0}));
}

TEST_F(IndexDefinitionTest, IfsTagMap) {
    Write(base_ + ".IFS", "5,200,210 0 format A\n6,0 0 format B\n");
    Write(base_ + ".FST", "1 0 not read\n");
    Load(base_);
    EXPECT_EQ(ListTexts(*space_->FstFormats), (std::vector<std::string>{"format A", "format B"}));
    EXPECT_EQ(Values(*space_->FstFormats), (std::vector<int32_t>{5, 6}));
    // Tags in order of first appearance; the every-tag entry (0) comes last.
    EXPECT_EQ(Ints(space_->IfsTags), (std::vector<int32_t>{200, 210, kIfsEveryTag}));
    // IfsLineLists runs parallel to IfsTags: each named tag lists its own lines and then the
    // every-tag line, so 200 and 210 both map to {0, 1}, and the every-tag entry maps to {1}.
    ASSERT_EQ(space_->IfsLineLists->Count(), 3);
    EXPECT_EQ(Ints(space_->IfsLineLists->Get(0)), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(Ints(space_->IfsLineLists->Get(1)), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(Ints(space_->IfsLineLists->Get(2)), (std::vector<int32_t>{1}));
    // A changed tag that no line names still re-runs the every-tag line.
    EXPECT_EQ(Ints(IfsLinesForTag(*space_, 210)), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(Ints(IfsLinesForTag(*space_, 999)), (std::vector<int32_t>{1}));
}

TEST_F(IndexDefinitionTest, TagMapDetails) {
    TPList lines;
    lines.Add("7 0 id as tag");           // no comma: the identifier is the tag
    lines.Add("8,300,300,x 0 dup");       // a repeated tag once; "x" means every tag
    lines.Add("9,300 1 other");
    lines.Add("0 0 zero maps nothing");
    lines.Add("noblank,300");             // no blank: skipped, kept as it is
    lines.Add("10,,310 4 empty tag");     // an empty tag means every tag
    TIntList tags;
    TOwnedIntLists lists;
    EXPECT_EQ(BuildTagLineMap(lines, tags, lists), 0);
    // BuildTagLineMap rewrites each mapped line in place to "identifier method format", while a
    // line it skips is left unchanged.
    EXPECT_STREQ(lines.Get(1), "8 0 dup");
    EXPECT_STREQ(lines.Get(4), "noblank,300");
    EXPECT_STREQ(lines.Get(5), "10 4 empty tag");
    EXPECT_EQ(Ints(&tags), (std::vector<int32_t>{7, 300, 310, kIfsEveryTag}));
    EXPECT_EQ(Ints(lists.Get(0)), (std::vector<int32_t>{0, 1, 5}));
    EXPECT_EQ(Ints(lists.Get(1)), (std::vector<int32_t>{1, 2, 5}));
    EXPECT_EQ(Ints(lists.Get(2)), (std::vector<int32_t>{5, 1}));
    EXPECT_EQ(Ints(lists.Get(3)), (std::vector<int32_t>{1, 5}));

    // Without every-tag lines there is no tag-0 entry, and unnamed tags map nothing.
    TPList plain;
    plain.Add("1,200 0 a");
    // The same tags and lists are reused, and the second call leaves only its own result, so both
    // outputs are replaced, not appended to.
    EXPECT_EQ(BuildTagLineMap(plain, tags, lists), 0);
    EXPECT_EQ(Ints(&tags), (std::vector<int32_t>{200}));
    EXPECT_EQ(lists.Count(), 1);
}

TEST_F(IndexDefinitionTest, EmptyIfsFallsBackToFst) {
    // An empty IFS counts as absent: the FST is read and no tag map is built.
    Write(base_ + ".IFS", "");
    Write(base_ + ".FST", "1 0 from fst\n");
    Load(base_);
    EXPECT_EQ(ListTexts(*space_->FstFormats), std::vector<std::string>{"from fst"});
    EXPECT_EQ(space_->IfsTags->Count, 0);
}

TEST_F(IndexDefinitionTest, ReloadingClearsTheOldDefinition) {
    Write(base_ + ".IFS", "5,200 0 a\n");
    Load(base_);
    EXPECT_EQ(space_->IfsTags->Count, 1);
    fs::remove(base_ + ".IFS");
    // The second load empties the lists filled by the first, including the IFS tag map.
    Load(base_);  // neither file: every list empty
    EXPECT_EQ(space_->FstFormats->Count, 0);
    EXPECT_EQ(space_->FstAllMethods->Count, 0);
    EXPECT_EQ(space_->IfsTags->Count, 0);
    EXPECT_EQ(space_->IfsLineLists->Count(), 0);
}

TEST_F(IndexDefinitionTest, IncludesAndDepositFolder) {
    fs::create_directories(dir_ / "depo");
    LibrarySettings().SetDepositPath((dir_ / "depo").string() + "/");
    // "@COMMON" pulls in COMMON.FST from the deposit folder, and its lines follow the including
    // file's lines in place; the deposit path is set with a trailing slash.
    Write(base_ + ".FST", "1 0 own\n@COMMON\n");
    Write((dir_ / "depo" / "COMMON.FST").string(), "2 8 shared\n");
    Load(base_);
    EXPECT_EQ(ListTexts(*space_->FstFormats), (std::vector<std::string>{"own", "shared"}));
    EXPECT_EQ(Values(*space_->FstMethods), (std::vector<int32_t>{0, 8}));
}

TEST_F(IndexDefinitionTest, StopWordsAreUtf8SortedLatinFirst) {
    // Windows-1251: "И" (0xC8), "НА" (0xCD 0xC0), then Latin words.
    Write(base_ + ".stw", "\xC8\r\nTHE\r\n\xCD\xC0\r\nAND\r\nA\r\n");
    TPList words;
    LoadStopWords("CAT", base_, words);
    EXPECT_EQ(ListTexts(words), (std::vector<std::string>{"A", "AND", "THE", "\xD0\x98", "\xD0\x9D\xD0\x90"}));
    int32_t index = -1;
    EXPECT_TRUE(words.Find("\xD0\x98", index));
}

TEST_F(IndexDefinitionTest, InitInvContextWithoutMasterFileChangesNothing) {
    TCharTable upper = test_support::TableCopy(LibrarySettings().UpperCaseTable());
    // A changed entry shows whether the table is copied; without a master-file record it must not
    // be.
    upper[65] = 'Z';
    LibrarySettings().SetUpperCaseTable(upper);  // the fixture puts the table back
    TolmaInitInvContext(space_, base_.c_str(), base_.c_str(), 0, 0, 1);
    EXPECT_EQ(space_->UpperCaseTable[65], 0);
    EXPECT_EQ(space_->InvContextFlag, 0);
    EXPECT_EQ(space_->FstPath, nullptr);
    // A null context is accepted without a crash.
    TolmaInitInvContext(nullptr, base_.c_str(), nullptr, 0, 0, 1);  // no crash
}

TEST_F(IndexDefinitionTest, InitInvContextLoadsEverything) {
    // With a master-file record, the call copies the upper-case table except entry 255, loads the
    // FST and the stop words, sorted as "A", "OF", keeps both path names and takes the flag from
    // the last argument.
    Write(base_ + ".FST", "1 0 v200\n");
    Write(base_ + ".stw", "OF\nA\n");
    OpenDummy(base_);
    TCharTable upper = test_support::TableCopy(LibrarySettings().UpperCaseTable());
    upper[96] = 'A';  // code 97 ('a') -> 'A'
    upper[255] = 7;   // entry 255 is never copied
    LibrarySettings().SetUpperCaseTable(upper);  // the fixture puts the table back
    TolmaInitInvContext(space_, base_.c_str(), base_.c_str(), 0, 0, 1);
    EXPECT_EQ(space_->UpperCaseTable[96], 'A');
    EXPECT_EQ(space_->UpperCaseTable[255], 0);
    EXPECT_EQ(ListTexts(*space_->FstFormats), std::vector<std::string>{"v200"});
    EXPECT_EQ(ListTexts(*space_->StopWords), (std::vector<std::string>{"A", "OF"}));
    EXPECT_EQ(space_->InvContextFlag, 1);
    ASSERT_NE(space_->FstPath, nullptr);
    EXPECT_STREQ(space_->FstPath, base_.c_str());
    EXPECT_STREQ(space_->StwPath, base_.c_str());

    // A NULL name skips its half; the other half and the flag still change.
    TolmaInitInvContext(space_, nullptr, (dir_ / "NONE").string().c_str(), 0, 0, 0);
    EXPECT_EQ(space_->FstFormats->Count, 1);
    EXPECT_EQ(space_->StopWords->Count, 0);
    EXPECT_STREQ(space_->FstPath, base_.c_str());
    EXPECT_STREQ(space_->StwPath, (dir_ / "NONE").string().c_str());
    EXPECT_EQ(space_->InvContextFlag, 0);
}

TEST_F(IndexDefinitionTest, LibraryFallbackUsesTheDatabaseName) {
    // No CAT.FST on disk: the item "CAT" of "BOOKS_FST.TLX" beside it, where
    // BOOKS is the master file's name.
    std::string lib(36 + 100 * 38, '\0');
    std::memcpy(lib.data(), "TOLMA_LIBRARY_01", 16);
    lib[20] = 100;
    lib[24] = 1;
    // The offset is the table's size, so the item's data starts right after the table: two int32
    // values, the second being the text length, then two zero bytes, then the text.
    const int32_t offset = static_cast<int32_t>(lib.size());
    std::memcpy(&lib[36], &offset, 4);  // little-endian host
    std::memcpy(&lib[36 + 14], "CAT", 3);
    // Only "3 4 v330" ends up as an FST line; the first line of the item text does not.
    const std::string text = "title\r\n3 4 v330";
    const int32_t head[2] = {1, static_cast<int32_t>(text.size())};
    lib.append(reinterpret_cast<const char*>(head), 8);
    lib.append("\0\0", 2);
    lib.append(text);
    Write((dir_ / "BOOKS_FST.TLX").string(), lib);
    OpenDummy((dir_ / "BOOKS").string());
    // The stop-word half is skipped, and with no CAT.FST on disk the FST comes from the library
    // named after the master file BOOKS.
    TolmaInitInvContext(space_, base_.c_str(), nullptr, 0, 0, 0);
    EXPECT_EQ(ListTexts(*space_->FstFormats), std::vector<std::string>{"v330"});
    EXPECT_EQ(Values(*space_->FstMethods), std::vector<int32_t>{4});
    // The name is the last path component for both separators, with its case kept.
    EXPECT_EQ(DatabaseNameOf("C:\\DB\\BOOKS"), "BOOKS");
    EXPECT_EQ(DatabaseNameOf("/srv/db/books"), "books");
}

}  // namespace

namespace {

// The sample database's definition: every line well formed, stop words sorted.
TEST_F(IndexDefinitionTest, SampleDatabaseConfigurationLoads) {
    // The shipped sample must give 11 FST lines with identifiers 1 to 11 and no empty format,
    // method 8 on the fourth line, and 30 stop words.
    const std::string sample = std::string(TOLMA_SOURCE_DIR) + "/tools/sample/sample";
    OpenDummy(base_);
    TolmaInitInvContext(space_, sample.c_str(), sample.c_str(), 0, 0, 0);
    ASSERT_EQ(space_->FstFormats->Count, 11);
    for (int32_t i = 0; i < space_->FstFormats->Count; ++i) {
        EXPECT_EQ(space_->FstFormats->GetValue(i), i + 1);
        EXPECT_STRNE(space_->FstFormats->Get(i), "");
    }
    EXPECT_EQ(space_->FstMethods->GetValue(3), 8);
    ASSERT_EQ(space_->StopWords->Count, 30);
    EXPECT_STREQ(space_->StopWords->Get(0), "A");
    EXPECT_STREQ(space_->StopWords->Get(29), "\xD0\xA3");  // "У", the last by bytes
    int32_t index = -1;
    EXPECT_TRUE(space_->StopWords->Find("THE", index));
    EXPECT_TRUE(space_->StopWords->Find("\xD0\x94\xD0\x9B\xD0\xAF", index));  // "ДЛЯ"
    // Strictly increasing neighbours prove that the words are sorted by bytes and that none is
    // repeated.
    for (int32_t i = 1; i < space_->StopWords->Count; ++i) {
        EXPECT_LT(std::string(space_->StopWords->Get(i - 1)), std::string(space_->StopWords->Get(i)));
    }
}

}  // namespace
