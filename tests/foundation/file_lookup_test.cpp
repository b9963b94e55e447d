// Path conversion, case-insensitive lookup, plain names and folders.
#include "engine/foundation/file_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace tolma {
namespace {

namespace fs = std::filesystem;

// ToLinuxPath drops a leading drive letter with its colon and turns every backslash into a slash.
// A path that had a drive gets the data root in front, so with root "/srv/data/" the path
// "D:\DB\X.MST" becomes "/srv/data/DB/X.MST", with a single slash at the join.
TEST(ToLinuxPath, SeparatorsAndDrives) {
    // The data root is shared state read by every conversion. Clearing it first makes the table
    // independent of earlier tests, and the reset at the end leaves it empty for later ones.
    SetDataRoot("");
    struct Case {
        const char* In;
        const char* Out;
    };
    const std::vector<Case> cases = {
        {"C:\\DB\\X.MST", "DB/X.MST"},
        {"c:DB\\X", "DB/X"},
        {"\\\\server\\share\\f", "//server/share/f"},
        {"/var/db/x.mst", "/var/db/x.mst"},
        {"rel\\path/mixed", "rel/path/mixed"},
        {"", ""},
        {"1:\\x", "1:/x"},  // not a drive letter
    };
    for (const auto& c : cases) EXPECT_EQ(ToLinuxPath(c.In), c.Out) << c.In;
    SetDataRoot("/srv/data/");
    EXPECT_EQ(ToLinuxPath("D:\\DB\\X.MST"), "/srv/data/DB/X.MST");
    // A bare drive gives the root alone, trailing slash included.
    EXPECT_EQ(ToLinuxPath("D:"), "/srv/data/");
    // SetDataRoot converts backslashes as well and adds no trailing slash. "D:/a" then joins
    // "/srv/win" with "/a" into "/srv/win/a".
    SetDataRoot("\\srv\\win");
    EXPECT_EQ(DataRoot(), "/srv/win");
    EXPECT_EQ(ToLinuxPath("D:/a"), "/srv/win/a");
    SetDataRoot("");
}

// A plain name is one that can stand alone in a folder. It must be non-empty, must not be exactly
// "." or "..", and must hold no slash, backslash, drive colon or NUL. "..pft" passes because only
// the exact dot names are refused.
TEST(IsPlainName, Table) {
    struct Case {
        std::string Name;
        bool Plain;
    };
    const std::vector<Case> cases = {
        {"brief.pft", true},
        {"..pft", true},
        {"a b", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"..\\x", false},
        {"C:x", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPlainName(c.Name), c.Plain) << c.Name;
}

// Names compare as the lookup matches them: simple case folding, so also
// where upper-casing alone gives two texts (the Kelvin sign folds to k).
TEST(SameNameIgnoringCase, Table) {
    struct Case {
        std::string A, B;
        bool Same;
    };
    const std::vector<Case> cases = {
        {"RDR", "rdr", true},
        {"\xE2\x84\xAA" "RDR", "KRDR", true},                      // KELVIN SIGN + RDR
        {"\xD0\x9A\xD0\x9D\xD0\x98\xD0\x93\xD0\x98", "\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8", true},  // КНИГИ, книги
        {"RDR", "RDR2", false},
        {"RDR", "", false},
        {"", "", true},
        {"\xFF" "A", "\xFE" "a", true},  // malformed bytes compare alike
        {"\xFF", "A", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameNameIgnoringCase(c.A, c.B), c.Same) << c.A << " / " << c.B;
        // Each pair is checked both ways round, so the folding has to give the same answer
        // whichever side is the name found on disk.
        EXPECT_EQ(SameNameIgnoringCase(c.B, c.A), c.Same) << c.B << " / " << c.A;
    }
}

// Each test gets a fresh tree under the test binary folder. The mixed-case names on disk are what
// the lookups below must find from requests cased differently.
class LookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::path(TOLMA_TEST_BINARY_DIR) / "file_lookup_test";
        // Removing the tree first keeps files left over from an earlier run from matching a
        // lookup.
        fs::remove_all(Dir);
        fs::create_directories(Dir / "DataBase" / "Sub");
        std::ofstream(Dir / "DataBase" / "BOOKS.MST") << "x";
        std::ofstream(Dir / "DataBase" / "Sub" / "name_PFT.TLX") << "y";
        std::ofstream(Dir / "DataBase" / "\xD0\x9A\xD0\x9D\xD0\x98\xD0\x93\xD0\x98.txt") << "z";  // КНИГИ
    }
    fs::path Dir;
};

// FindFile tries the path as written first, then matches each component without regard to case.
// The found path carries the names as they are on disk, joined with slashes.
TEST_F(LookupTest, ExactThenCaseInsensitive) {
    std::string found;
    const std::string base = Dir.string();
    ASSERT_TRUE(FindFile(base + "/DataBase/BOOKS.MST", found));
    EXPECT_EQ(found, base + "/DataBase/BOOKS.MST");
    ASSERT_TRUE(FindFile(base + "\\database\\books.mst", found));
    EXPECT_EQ(found, base + "/DataBase/BOOKS.MST");
    ASSERT_TRUE(FindFile(base + "/DATABASE/sub/NAME_pft.tlx", found));
    EXPECT_EQ(found, base + "/DataBase/Sub/name_PFT.TLX");
    // Cyrillic names fold too: книги.TXT finds КНИГИ.txt.
    ASSERT_TRUE(FindFile(base + "/database/\xD0\xBA\xD0\xBD\xD0\xB8\xD0\xB3\xD0\xB8.TXT", found));
    EXPECT_EQ(found, base + "/DataBase/\xD0\x9A\xD0\x9D\xD0\x98\xD0\x93\xD0\x98.txt");
}

// The path found is written the same whichever part of the way exists as
// written: empty components dropped, "." and ".." kept.
TEST_F(LookupTest, FoundPathIsWrittenAlikeWhateverPartExists) {
    const std::string base = Dir.string();
    const struct {
        std::string Asked, Found;
    } kCases[] = {
        {base + "//DataBase/./books.MST", base + "/DataBase/./BOOKS.MST"},
        {base + "/DataBase//Sub/../Sub/NAME_pft.tlx", base + "/DataBase/Sub/../Sub/name_PFT.TLX"},
        {base + "/database//sub/./name_pft.TLX", base + "/DataBase/Sub/./name_PFT.TLX"},
        {base + "/DataBase/Sub/", base + "/DataBase/Sub/"},
        {base + "/DATABASE/Sub/", base + "/DataBase/Sub"},
    };
    // The last two cases differ only in the case of one folder. When the whole path exists as
    // asked it comes back unchanged, trailing slash and all; when a component has to be matched,
    // the rebuilt path has no trailing slash.
    for (const auto& c : kCases) {
        std::string found;
        EXPECT_TRUE(FindFile(c.Asked, found)) << c.Asked;
        EXPECT_EQ(found, c.Found) << c.Asked;
    }
    std::string found;
    // A missing middle folder fails the lookup, and so does a file used as a folder.
    EXPECT_FALSE(FindFile(base + "/DataBase/Missing/books.mst", found));
    EXPECT_FALSE(FindFile(base + "/DataBase/BOOKS.MST/x", found));
}

TEST_F(LookupTest, MissingGivesTheConvertedPath) {
    std::string found;
    const std::string base = Dir.string();
    // On failure found still receives the converted path with the case as asked, so a caller can
    // create the file there. ResolvePath returns the found path, or that converted one when
    // nothing matches.
    EXPECT_FALSE(FindFile(base + "\\database\\new.mst", found));
    EXPECT_EQ(found, base + "/database/new.mst");
    EXPECT_EQ(ResolvePath(base + "\\DATABASE\\Books.mst"), base + "/DataBase/BOOKS.MST");
    EXPECT_EQ(ResolvePath(base + "\\nothing\\x"), base + "/nothing/x");
    EXPECT_FALSE(FindFile("", found));
}

// The expectations require ".." and symbolic links to be resolved before comparing, and whole
// components to be compared. A path that does not exist counts as not inside.
TEST_F(LookupTest, PathInsideFolder) {
    const std::string base = Dir.string();
    EXPECT_TRUE(IsPathInside(base + "/DataBase/BOOKS.MST", base));
    EXPECT_TRUE(IsPathInside(base + "/DataBase", base + "/DataBase"));
    EXPECT_FALSE(IsPathInside(base + "/DataBase/../../x", base));
    EXPECT_FALSE(IsPathInside(base + "/DataBase/Sub/../../..", base + "/DataBase"));
    EXPECT_FALSE(IsPathInside(base + "Other", base));  // prefix of the name only
    EXPECT_FALSE(IsPathInside(base + "/missing", base));
    // The link leads out of the tree, so a path through it resolves outside base even though its
    // text starts with base.
    fs::create_symlink("/etc", Dir / "DataBase" / "link");
    EXPECT_FALSE(IsPathInside(base + "/DataBase/link/passwd", base));
}

// HostProgramFolder ends in a slash. SystemFolder defaults to "/etc/tolma", and a value set
// through SetSystemFolder goes through path conversion, so "C:\WINDOWS" loses its drive and
// backslash.
TEST(Folders, HostProgramAndSystemFolder) {
    const std::string folder = HostProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // The test program lies in the tests' binary folder.
    EXPECT_TRUE(fs::equivalent(folder, TOLMA_TEST_BINARY_DIR));
    EXPECT_EQ(SystemFolder(), "/etc/tolma");
    SetSystemFolder("C:\\WINDOWS");
    EXPECT_EQ(SystemFolder(), "WINDOWS");
    // Restores the default so that later tests read the same system folder.
    SetSystemFolder("/etc/tolma");
    // FolderOf keeps the trailing slash, and a bare name has no folder, so it gives an empty
    // string.
    EXPECT_EQ(FolderOf("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(FolderOf("c.txt"), "");
}

}  // namespace
}  // namespace tolma
