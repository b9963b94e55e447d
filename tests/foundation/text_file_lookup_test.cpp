// Text-file lookup: the names of the places, the order in which they are
// tried (user override, path, deposit folder, library item), and the
// expansion of "@" include lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/library_file.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/text_list.h"
#include "tests/test_support.h"

namespace fs = std::filesystem;
using namespace tolma;

namespace {

using test_support::ListTexts;

// A library file image holding the given (name, text) items.
std::string BuildLibrary(const std::vector<std::pair<std::string, std::string>>& items) {
    // The image is a header, then a directory of 100 fixed-size entries, then the item records
    // appended in order. The buffer starts zeroed, so unused directory entries stay all zero, and
    // Capacity must be 100 to match the slots reserved.
    std::string bytes(static_cast<size_t>(kLibHeaderSize + 100 * kLibDirEntrySize), '\0');
    TLibHeader header;
    std::memcpy(header.Signature, kLibSignature, 16);
    header.Capacity = 100;
    header.Count = static_cast<int32_t>(items.size());
    EncodeLibHeader(header, reinterpret_cast<uint8_t*>(bytes.data()));
    for (size_t k = 0; k < items.size(); ++k) {
        // The entry's offset is bytes.size() before the appends below, which is where this item's
        // header starts. The first item starts at kLibHeaderSize + 100 * kLibDirEntrySize.
        EncodeLibDirEntry(TLibDirEntry{static_cast<int32_t>(bytes.size()), items[k].first},
                          reinterpret_cast<uint8_t*>(bytes.data()) + kLibHeaderSize + k * kLibDirEntrySize);
        uint8_t head[kLibItemHeaderSize];
        // The item header takes the 1-based position k + 1, the text's byte length and zero. The
        // tests put a title line first in each text, and the loaders drop that line.
        EncodeLibItemHeader(
            TLibItemHeader{static_cast<int32_t>(k + 1), static_cast<int32_t>(items[k].second.size()), 0}, head);
        bytes.append(reinterpret_cast<const char*>(head), kLibItemHeaderSize);
        bytes.append(items[k].second);
    }
    return bytes;
}

// Each test gets its own folder under the build directory, named after the test, and clears it
// first. depo_USER is where UserDirectory puts the override folder for depo.
class TextFileLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::path(TOLMA_TEST_BINARY_DIR) /
                ("lookup_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "db" / "cat");
        fs::create_directories(root_ / "depo");
        fs::create_directories(root_ / "depo_USER");
        // Both folders end in "/", because TextFilePlaces joins the deposit folder to the file
        // name as plain text.
        db_ = (root_ / "db" / "cat").string() + "/";
        depo_ = (root_ / "depo").string() + "/";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Binary mode keeps "\r\n" exactly as written, so the tests control which line ends the
    // readers see.
    void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    // One list is reused for several loads in a test; the stale items added below show that each
    // load replaces what the list held.
    TPList list_;
    fs::path root_;
    std::string db_;
    std::string depo_;
};

TEST(TextFilePlacesTest, WindowsFormExampleAsText) {
    // UserFile drops the deposit folder's trailing separator and appends "_USER/" plus the file
    // name. LibraryFile is the path's folder plus the first argument, "_", the extension and
    // ".TLX". ItemName is the file name up to its first ".".
    const TTextFilePlaces p = TextFilePlaces("CAT", "D:\\DB\\CAT\\CAT.IFS", "D:\\DEPO\\");
    EXPECT_EQ(p.UserFile, "D:\\DEPO_USER/CAT.IFS");
    EXPECT_EQ(p.Path, "D:\\DB\\CAT\\CAT.IFS");
    EXPECT_EQ(p.DepositFile, "D:\\DEPO\\CAT.IFS");
    EXPECT_EQ(p.LibraryFile, "D:\\DB\\CAT\\CAT_IFS.TLX");
    EXPECT_EQ(p.ItemName, "CAT");
    // Linux form, the extension after the first ".", and a name without ".".
    const TTextFilePlaces q = TextFilePlaces("books", "/srv/db/brief.a.pft", "/srv/depo");
    EXPECT_EQ(q.UserFile, "/srv/depo_USER/brief.a.pft");
    EXPECT_EQ(q.DepositFile, "/srv/depobrief.a.pft");  // the deposit folder is joined as text
    EXPECT_EQ(q.LibraryFile, "/srv/db/books_a.pft.TLX");
    EXPECT_EQ(q.ItemName, "brief");
    // Without a "." the item name and the extension are empty, which gives CAT_.TLX. An empty
    // deposit folder leaves both UserFile and DepositFile empty.
    const TTextFilePlaces r = TextFilePlaces("CAT", "C:NOEXT", "");
    EXPECT_EQ(r.ItemName, "");
    EXPECT_EQ(r.LibraryFile, "C:CAT_.TLX");
    EXPECT_EQ(r.UserFile, "");
    EXPECT_EQ(r.DepositFile, "");
}

TEST(TextFilePlacesTest, UserDirectoryForms) {
    // A trailing separator of either kind is dropped before "_USER/" is added; an empty folder
    // stays empty.
    EXPECT_EQ(UserDirectory("C:\\DEPOSIT\\"), "C:\\DEPOSIT_USER/");
    EXPECT_EQ(UserDirectory("C:\\DEPOSIT"), "C:\\DEPOSIT_USER/");
    EXPECT_EQ(UserDirectory("/srv/depo/"), "/srv/depo_USER/");
    EXPECT_EQ(UserDirectory(""), "");
    EXPECT_EQ(PathFileName("C:\\a/b\\c.x"), "c.x");
    // A drive colon also splits off the file name, while PathDirectory keeps the final separator
    // and gives "" for a bare name.
    EXPECT_EQ(PathFileName("C:x"), "x");
    EXPECT_EQ(PathDirectory("C:\\a/b\\c.x"), "C:\\a/b\\");
    EXPECT_EQ(PathDirectory("c.x"), "");
}

// Each step writes one more place than the step before it, and that place wins: deposit over
// library, path over deposit, user override over path. At the start only the deposit copy and the
// library exist.
TEST_F(TextFileLookupTest, PlacesAreTriedInOrder) {
    const std::string path = db_ + "CAT.MNU";
    Write(depo_ + "CAT.MNU", "deposit\n");
    Write(db_ + "CAT_MNU.TLX", BuildLibrary({{"CAT", "title\r\nlibrary"}}));

    LoadPListWithFallback("CAT", path, depo_, list_);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>{"deposit"});  // path missing: deposit

    Write(path, "path\n");
    LoadPListWithFallback("CAT", path, depo_, list_);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>{"path"});

    Write((root_ / "depo_USER" / "CAT.MNU").string(), "user\r\n");
    LoadPListWithFallback("CAT", path, depo_, list_);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>{"user"});

    std::vector<std::string> lines;
    // It returns 0 on success. With depositFirst, the deposit copy wins over an existing file at
    // the path, while the default order goes back to the path.
    EXPECT_EQ(LoadTextFileWithFallback("CAT", path, depo_, lines), 0);
    EXPECT_EQ(lines, std::vector<std::string>{"user"});
    fs::remove(root_ / "depo_USER" / "CAT.MNU");
    EXPECT_EQ(LoadTextFileWithFallback("CAT", path, depo_, lines, /*depositFirst=*/true), 0);
    EXPECT_EQ(lines, std::vector<std::string>{"deposit"});
    EXPECT_EQ(LoadTextFileWithFallback("CAT", path, depo_, lines), 0);
    EXPECT_EQ(lines, std::vector<std::string>{"path"});
}

TEST_F(TextFileLookupTest, LibraryItemIsTheLastPlace) {
    // The item's first line is taken as a title and dropped. The lower-case path still selects
    // CAT_MNU.TLX and its item CAT.
    Write(db_ + "CAT_MNU.TLX", BuildLibrary({{"CAT", "The title\r\nline 1\r\nline 2"}, {"", "x\r\ny"}}));
    LoadPListWithFallback("CAT", db_ + "cat.mnu", depo_, list_);
    EXPECT_EQ(ListTexts(list_), (std::vector<std::string>{"line 1", "line 2"}));

    std::vector<std::string> lines;
    LoadTextFileWithFallback("CAT", db_ + "CAT.MNU", depo_, lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"line 1", "line 2"}));

    // The library has no item of that name; a missing library gives nothing.
    list_.Add("stale");
    LoadPListWithFallback("CAT", db_ + "OTHER.MNU", depo_, list_);
    EXPECT_EQ(list_.Count, 0);
    LoadPListWithFallback("CAT", db_ + "CAT.TAB", depo_, list_);
    EXPECT_EQ(list_.Count, 0);
    // A name without "." looks for the empty item of "CAT_.TLX", not "CAT_MNU.TLX".
    LoadPListWithFallback("CAT", db_ + "CAT", depo_, list_);
    EXPECT_EQ(list_.Count, 0);
}

// An empty file at the path counts as found, so the deposit copy is never read and the list ends
// up with no lines.
TEST_F(TextFileLookupTest, AnExistingEmptyFileEndsTheSearch) {
    Write(db_ + "CAT.MNU", "");
    Write(depo_ + "CAT.MNU", "deposit\n");
    list_.Add("stale");
    LoadPListWithFallback("CAT", db_ + "CAT.MNU", depo_, list_);
    EXPECT_EQ(list_.Count, 0);
}

// Both the plain file and the library file are found by names that differ only in case.
TEST_F(TextFileLookupTest, NamesAreMatchedWithoutRegardToCase) {
    Write(db_ + "cat.mnu", "lower\n");
    LoadPListWithFallback("CAT", db_ + "CAT.MNU", "", list_);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>{"lower"});
    fs::remove(db_ + "cat.mnu");
    Write(db_ + "cat_mnu.tlx", BuildLibrary({{"CAT", "t\r\nfrom library"}}));
    LoadPListWithFallback("CAT", db_ + "CAT.MNU", "", list_);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>{"from library"});
}

TEST_F(TextFileLookupTest, WindowsStylePathsResolveUnderTheDataRoot) {
    const std::string oldRoot = DataRoot();
    SetDataRoot(root_.string());
    Write(db_ + "CAT.FST", "1 0 v200\n");
    LoadPListWithFallback("CAT", "C:\\DB\\CAT\\CAT.FST", "C:\\DEPO\\", list_);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>{"1 0 v200"});
    Write((root_ / "depo_USER" / "CAT.FST").string(), "override\n");
    LoadPListWithFallback("CAT", "C:\\DB\\CAT\\CAT.FST", "C:\\DEPO\\", list_);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>{"override"});
    SetDataRoot(oldRoot);
}

// The lines vector starts with one item to show it gets cleared. Nothing is found, yet the call
// still returns 0.
TEST_F(TextFileLookupTest, EmptyDepositFolderNeverMeansTheCurrentFolder) {
    // A bare name with an empty deposit folder: the copy in the current folder
    // is not an override and not a deposit copy.
    const fs::path old = fs::current_path();
    fs::current_path(root_);
    Write((root_ / "CAT.MNU").string(), "current folder\n");
    LoadPListWithFallback("CAT", db_ + "CAT.MNU", "", list_);
    EXPECT_EQ(list_.Count, 0);
    std::vector<std::string> lines{"x"};
    EXPECT_EQ(LoadTextFileWithFallback("CAT", db_ + "CAT.MNU", "", lines), 0);
    EXPECT_TRUE(lines.empty());
    fs::current_path(old);
}

// This load tries only the path and then the library item, so neither the override copy nor the
// deposit copy is read. Once the file exists at the path, it wins over the library.
TEST_F(TextFileLookupTest, ShortSearchForStopWords) {
    Write((root_ / "depo_USER" / "CAT.stw").string(), "USER\n");
    Write(depo_ + "CAT.stw", "DEPO\n");
    LoadPListFromFileOrLibrary("CAT", db_ + "CAT.stw", list_);
    EXPECT_EQ(list_.Count, 0);  // neither the override nor the deposit folder
    Write(db_ + "CAT_stw.TLX", BuildLibrary({{"CAT", "t\r\nTHE\r\nAND"}}));
    LoadPListFromFileOrLibrary("CAT", db_ + "CAT.stw", list_);
    EXPECT_EQ(ListTexts(list_), (std::vector<std::string>{"THE", "AND"}));
    Write(db_ + "CAT.stw", "A\r\nOF\r\n");
    LoadPListFromFileOrLibrary("CAT", db_ + "CAT.stw", list_);
    EXPECT_EQ(ListTexts(list_), (std::vector<std::string>{"A", "OF"}));
}

TEST_F(TextFileLookupTest, IncludeLinesAreExpandedInPlaceAndNested) {
    // A line is an include only when "@" is its first character, so " @NOTINCLUDE" and "x@y" stay
    // as text. The include name gets the including file's extension: COMMON becomes COMMON.FST.
    Write(db_ + "CAT.FST", "1 0 a\r\n@COMMON\r\n2 0 b\r\n @NOTINCLUDE\r\nx@y\r\n");
    Write(db_ + "COMMON.FST", "10 0 c1\n@MORE\n11 0 c2\n");
    Write(depo_ + "MORE.FST", "20 0 m\n");  // found through the deposit fallback
    EXPECT_EQ(LoadPListWithIncludes(list_, "CAT", db_ + "CAT.FST", depo_), 0);
    EXPECT_EQ(ListTexts(list_), (std::vector<std::string>{"1 0 a", "10 0 c1", "20 0 m", "11 0 c2", "2 0 b",
                                                      " @NOTINCLUDE", "x@y"}));
    // Included lines are spliced in at the "@" line, depth first, and every item gets the value 0.
    // Loading returns 0.
    for (int32_t i = 0; i < list_.Count; ++i) EXPECT_EQ(list_.GetValue(i), 0);
}

TEST_F(TextFileLookupTest, IncludesFromALibraryAndMissingIncludes) {
    // A missing include such as @GONE is dropped without trace. LIBONLY is found as an item of
    // CAT_FST.TLX, the library named after the first argument and the extension.
    Write(db_ + "CAT.FST", "@GONE\n1 0 a\n@LIBONLY\n");
    Write(db_ + "CAT_FST.TLX", BuildLibrary({{"LIBONLY", "title\r\n5 0 lib"}}));
    LoadPListWithIncludes(list_, "CAT", db_ + "CAT.FST", depo_);
    EXPECT_EQ(ListTexts(list_), (std::vector<std::string>{"1 0 a", "5 0 lib"}));
}

TEST_F(TextFileLookupTest, IncludeCyclesAreExpandedOnce) {
    // Self include, a two-file cycle, and the same file included twice
    // (not a cycle: both copies stay).
    Write(db_ + "SELF.FST", "1 0 s\n@SELF\n2 0 t\n");
    LoadPListWithIncludes(list_, "CAT", db_ + "SELF.FST", depo_);
    EXPECT_EQ(ListTexts(list_), (std::vector<std::string>{"1 0 s", "2 0 t"}));

    Write(db_ + "A.FST", "a1\n@B\na2\n");
    Write(db_ + "B.FST", "b1\n@a\nb2\n");
    LoadPListWithIncludes(list_, "CAT", db_ + "A.FST", depo_);
    EXPECT_EQ(ListTexts(list_), (std::vector<std::string>{"a1", "b1", "b2", "a2"}));

    Write(db_ + "TWICE.FST", "@C\n@C\n");
    Write(db_ + "C.FST", "c\n");
    LoadPListWithIncludes(list_, "CAT", db_ + "TWICE.FST", depo_);
    EXPECT_EQ(ListTexts(list_), (std::vector<std::string>{"c", "c"}));
}

TEST_F(TextFileLookupTest, AFolderIsNoPlace) {
    // A directory at the path is passed over as if nothing were there, so the deposit copy is
    // used.
    fs::create_directories(db_ + "CAT.MNU");
    Write(depo_ + "CAT.MNU", "deposit\n");
    LoadPListWithFallback("CAT", db_ + "CAT.MNU", depo_, list_);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>{"deposit"});
}

}  // namespace
