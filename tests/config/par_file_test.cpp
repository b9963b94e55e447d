// Database parameter files (.par) and the resolution of their folders
// against the root folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/config/par_file.h"
#include "engine/foundation/text_list.h"
#include "tests/test_support.h"
#include "tests/settings_snapshot.h"

namespace fs = std::filesystem;
using namespace tolma;

namespace {

using test_support::ListTexts;

// With root "C:\CAT\": a leading ".\" is joined to the root, a leading "\" keeps only the root's
// drive, and a drive or "\\" server path stands as given. Empty text and "ab" give the root
// itself. Each ".." climbs one folder but never above the drive. A bare relative name follows the
// drive with no separator.
TEST(ResolveRootPathTest, WindowsFormExamples) {
    const std::string root = "C:\\CAT\\";
    struct Case {
        const char* Path;
        const char* Expected;
    };
    const Case cases[] = {
        {".\\DATA\\BOOKS\\", "C:\\CAT\\DATA\\BOOKS\\"},
        {"\\DATA\\BOOKS\\", "C:\\DATA\\BOOKS\\"},
        {"D:\\DATA\\BOOKS\\", "D:\\DATA\\BOOKS\\"},
        {"\\\\SRV\\DATA\\", "\\\\SRV\\DATA\\"},
        {"", "C:\\CAT\\"},
        {"ab", "C:\\CAT\\"},
        {"..\\DATA\\", "C:\\DATA\\"},
        {"..\\..\\..\\DATA\\", "C:\\DATA\\"},  // never above the drive's root
        {"DATA\\BOOKS\\", "C:DATA\\BOOKS\\"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveRootPath(c.Path, root), c.Expected) << c.Path;
    // With a server root, ".\" still joins the whole root, not just its server part.
    EXPECT_EQ(ResolveRootPath(".\\DATA\\", "\\\\SRV\\CAT\\"), "\\\\SRV\\CAT\\DATA\\");
}

TEST(ResolveRootPathTest, LinuxPaths) {
    const std::string root = "/srv/cat/";
    EXPECT_EQ(ResolveRootPath("./data/books/", root), "/srv/cat/data/books/");
    // The leading "." is dropped and the rest joined to the root without its final separator, so
    // "/srv/cat" + "\data\" keeps both kinds of separator.
    EXPECT_EQ(ResolveRootPath(".\\data\\", root), "/srv/cat\\data\\");  // both separators work
    EXPECT_EQ(ResolveRootPath("/data/books/", root), "/data/books/");
    // One "../" climbs from /srv/cat/ to its parent /srv/.
    EXPECT_EQ(ResolveRootPath("../data/", root), "/srv/data/");
    EXPECT_EQ(ResolveRootPath("", root), root);
}

// Each test gets a fresh folder with a data subfolder, and the root and data paths point at them.
// TearDown resets the snapshot, restoring the library settings, before it removes the folder.
class ParFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(TOLMA_TEST_BINARY_DIR) /
               ("par_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        saved_.emplace();
        data_ = (dir_ / "data").string() + "/";
        LibrarySettings().SetRootPath(dir_.string() + "/");
        LibrarySettings().SetDataPath(data_);
    }
    void TearDown() override {
        saved_.reset();
        fs::remove_all(dir_);
    }
    // Files go into the data folder, where LoadParFile looks them up.
    void WritePar(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / "data" / name, std::ios::binary) << text;
    }

    TPList list_;
    fs::path dir_;
    std::optional<test_support::TSettingsSnapshot> saved_;
    std::string data_;
};

// The list always has at least ten entries, one per key 1 to 10. Entries without a key get the
// data folder. Keys 1 and 2 resolve against the root, so root "<dir>/" with ".\DATA\BOOKS\" gives
// "<dir>\DATA\BOOKS\".
TEST_F(ParFileTest, FoldersOfKeysOneAndTwo) {
    WritePar("BOOKS.PAR", "1=.\\DATA\\BOOKS\\\r\n2=./DATA/BOOKS/\r\n");
    ASSERT_EQ(LoadParFile("BOOKS", list_), 0);
    const std::vector<std::string> items = ListTexts(list_);
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[0], dir_.string() + "\\DATA\\BOOKS\\");
    EXPECT_EQ(items[1], dir_.string() + "/DATA/BOOKS/");
    for (size_t i = 2; i < 10; ++i) EXPECT_EQ(items[i], data_) << i;
}

// A missing file replaces the earlier contents, dropping "stale", and still fills ten data
// folders.
TEST_F(ParFileTest, MissingFileGivesTenDataFolders) {
    list_.Add("stale");
    EXPECT_EQ(LoadParFile("NOSUCHDB", list_), kParFileMissing);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>(10, data_));
}

// Keys count from 1, so key 10 lands at index 9. An absolute folder is kept as written.
TEST_F(ParFileTest, NameIsLookedUpWithoutRegardToCase) {
    WritePar("books.par", "10=/srv/formats/\n");
    ASSERT_EQ(LoadParFile("BOOKS", list_), 0);
    EXPECT_EQ(list_.Get(9), std::string("/srv/formats/"));
    EXPECT_EQ(list_.Get(0), data_);
}

// With more than ten lines, the list has one entry per line: 12 keyless plus 5 keyed lines gives
// 17.
TEST_F(ParFileTest, KeysOutsideTheRangeAndLinesWithoutEquals) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "no key here\n";
    text += "12=X:\\\n0=X:\\\n3=/a/\n3=/b/\n11=/eleven/\n";
    WritePar("DB.PAR", text);
    ASSERT_EQ(LoadParFile("DB", list_), 0);
    const std::vector<std::string> items = ListTexts(list_);
    ASSERT_EQ(items.size(), 17u);  // one entry per line of the file
    EXPECT_EQ(items[2], "/b/");     // the last line of a key wins
    EXPECT_EQ(items[10], "/eleven/");
    EXPECT_EQ(items[0], data_);
    EXPECT_EQ(items[16], data_);
}

// Twelve lines without keys give twelve entries, all data folders.
TEST_F(ParFileTest, TwelveLinesWithoutKeys) {
    std::string text;
    for (int i = 0; i < 12; ++i) text += "comment\r\n";
    WritePar("DB.PAR", text);
    ASSERT_EQ(LoadParFile("DB", list_), 0);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>(12, data_));
}

// A single line with key 11 makes the list 11 entries long, though the file has only one line.
TEST_F(ParFileTest, KeyEleven) {
    WritePar("DB.PAR", "11=/eleven/\n");
    ASSERT_EQ(LoadParFile("DB", list_), 0);
    ASSERT_EQ(list_.Count, 11);
    EXPECT_EQ(list_.Get(10), std::string("/eleven/"));
}

// "1 =", with a space before "=", is a bad key. Entries read before it stay, and "3=" after it is
// not applied, so index 2 keeps the data folder. An empty key fails the same way.
TEST_F(ParFileTest, BadKeyFailsTheRead) {
    WritePar("DB.PAR", "2=/two/\n1 =X:\\\n3=/three/\n");
    EXPECT_EQ(LoadParFile("DB", list_), kParFileBadKey);
    EXPECT_EQ(list_.Get(1), std::string("/two/"));  // read before the bad line
    EXPECT_EQ(list_.Get(2), data_);
    WritePar("DB.PAR", "=/x/\n");
    EXPECT_EQ(LoadParFile("DB", list_), kParFileBadKey);
}

// Names with folder parts, "..", or nothing at all give kParFileMissing even where a matching file
// exists outside the data folder. The list still holds ten data folders.
TEST_F(ParFileTest, OnlyPlainNamesNameAParameterFile) {
    fs::create_directories(dir_ / "other");
    std::ofstream(dir_ / "other" / "X.PAR") << "1=/x/\n";
    std::ofstream(dir_ / "OUT.PAR") << "1=/x/\n";
    EXPECT_EQ(LoadParFile("../other/X", list_), kParFileMissing);
    EXPECT_EQ(LoadParFile("..\\OUT", list_), kParFileMissing);
    EXPECT_EQ(LoadParFile("..", list_), kParFileMissing);
    EXPECT_EQ(LoadParFile("", list_), kParFileMissing);
    EXPECT_EQ(ListTexts(list_), std::vector<std::string>(10, data_));
}

}  // namespace
