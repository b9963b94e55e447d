// File selectors over a temporary tree: sizes, whole files and lines, menu
// lines, existence, the resource field round trip, deletion by mask, and the
// refusal of every path that leaves the library's folders.
#include "engine/format/unifor/unifor_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "unifor_test_support.h"
#include "unifor_file_tree.h"

namespace tolma_test {
namespace {

namespace fs = std::filesystem;

class UniforFiles : public FileTreeTest {
protected:
    std::string Call(const std::string& argument, int32_t repeat = 0) { return CallUnifor(space_, argument, repeat); }
};

TEST_F(UniforFiles, FileSize) {
    Write(Db() + "x.pdf", "12345");
    Write(Db() + "sub/y.pdf", "123");
    Write(outside_ + "/secret.pdf", "1234567");
    fs::create_symlink(outside_ + "/secret.pdf", Db() + "link.pdf");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"+9Ax.pdf", "5"},                 // in the database's folder below the data folder
        {"+9AX.PDF", "5"},                 // letter case ignored
        {"+9Aany\\x.pdf", "5"},            // the first folder is replaced by the database's
        {"+9A.\\sub\\y.pdf", "3"},
        {"+9A" + Db() + "x.pdf", "5"},   // a full path below the folders
        {"+9Amissing.pdf", "0"},
        {"+9A.\\sub", "0"},                // a folder has no size
        {"+9A\\..\\..\\..\\" + fs::path(outside_).filename().string() + "\\secret.pdf", "0"},  // escapes
        {"+9Alink.pdf", "0"},              // a link leading out
        {"+9A" + outside_ + "/secret.pdf", "0"},
    };
    for (const auto& [argument, expected] : cases) EXPECT_EQ(Call(argument), expected) << argument;
}

TEST_F(UniforFiles, FoldersOfTheParameterFileAreTheDatabases) {
    const std::string formats = MakeTemporary("formats");
    Write(formats + "/f.bin", "1234");
    Write(outside_ + "/g.bin", "1234");
    Write(root_ + "/data/CAT.PAR", "10=" + formats + "/\r\n");
    EXPECT_EQ(Call("+9A" + formats + "/f.bin"), "4");
    EXPECT_EQ(Call("+9A" + outside_ + "/g.bin"), "0");
    fs::remove_all(formats);
}

TEST_F(UniforFiles, WholeFileOrLine) {
    Write(root_ + "/data/names.txt", "one\r\ntwo\r\n\xC0\xE1\r\n");  // last line «Аб» in ANSI
    Write(root_ + "/deposit/fallback.txt", "from deposit\r\n");
    Write(root_ + "/top.txt", "root line\r\n");
    Write(Db() + "CAT.PAR", "");
    Write(root_ + "/data/CAT.PAR", "1=" + Db() + "\r\n2=" + Db() + "\r\n10=" + Db() + "fmt/\r\n");
    Write(Db() + "inner.txt", "inner\r\n");
    Write(Db() + "fmt/f.txt", "format folder\r\n");
    Write(outside_ + "/secret.txt", "secret\r\n");
    const std::vector<std::tuple<std::string, int32_t, std::string>> cases = {
        {"+9C1,,names.txt", 0, "one\r\ntwo\r\n\xD0\x90\xD0\xB1\r\n"},
        {"+9C1,,names.txt", 2, "two"},
        {"+9C1,,names.txt", 3, "\xD0\x90\xD0\xB1"},
        {"+9C1,,names.txt", 4, ""},
        {"+9C0,,top.txt", 1, "root line"},
        {"+9C1,,fallback.txt", 1, "from deposit"},  // the deposit folder stands in
        {"+9C2,,inner.txt", 0, "inner\r\n"},       // parameter path 1 of the call's database
        {"+9C2,CAT,inner.txt", 1, "inner"},
        {"+9C10,CAT,f.txt", 1, "format folder"},
        {"+9C1,,../../" + fs::path(outside_).filename().string() + "/secret.txt", 0, ""},
        {"+9C7," + std::string() + "," + outside_ + "/secret.txt", 0, ""},  // no base: the path alone
    };
    for (const auto& [argument, repeat, expected] : cases) EXPECT_EQ(Call(argument, repeat), expected) << argument;
}

TEST_F(UniforFiles, MenuAndListLines) {
    Write(Db() + "menu.mnu", "  a \r\nA text \r\nb\x01\r\n B text\r\n");
    Write(Db() + "list.txt", "first\r\nsecond\r\n");
    const std::vector<std::tuple<std::string, int32_t, std::string>> cases = {
        {"+5TMENU.MNU", 2, "b"},  // code line of entry 2, trimmed at its end only of blanks
        {"+5FMENU.MNU", 2, " B text"},
        {"+5TMENU.MNU", 0, "  a"},  // outside a group: entry 1; blanks at the start stay
        {"+5tmenu.mnu", 1, "  a"},
        {"+5FMENU.MNU", 3, ""},
        {"+5FLIST.TXT", 2, "second"},
        {"+5XLIST.TXT", 1, ""},
        {"+5Fnone.txt", 1, ""},
    };
    for (const auto& [argument, repeat, expected] : cases) EXPECT_EQ(Call(argument, repeat), expected) << argument;
}

TEST_F(UniforFiles, Trim) {
    EXPECT_EQ(tolma::UniforTrim("\x01\x02 a b \x01 "), " a b");
    EXPECT_EQ(tolma::UniforTrim("\x01\x1F"), "");
    EXPECT_EQ(tolma::UniforTrim(""), "");
}

TEST_F(UniforFiles, PathExists) {
    Write(root_ + "/data/sub/f.txt", "x");
    Write(Db() + "CAT.dat", "x");
    Write(root_ + "/data/CAT.PAR", "1=" + Db() + "\r\n2=" + Db() + "\r\n11=" + Db() + "\r\n");
    Write(outside_ + "/there.txt", "x");
    fs::create_symlink(outside_, root_ + "/data/out");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"+9L1,,sub", "1"},
        {"+9L1,,sub/f.txt", "1"},
        {"+9L1,,sub/none.txt", "0"},
        {"+9L2,,CAT.dat", "1"},
        {"+9L12,,CAT.dat", "1"},  // parameter path 11
        {"+9L0,,data", "1"},
        {"+9L1,,../" + fs::path(outside_).filename().string() + "/there.txt", "0"},
        {"+9L1,,out/there.txt", "0"},  // through a link leading out
        {"+9L11,," + outside_ + "/there.txt", "0"},
        {"+9L11,,//" + root_ + "/data/sub", "1"},  // leading slashes: the file system
    };
    for (const auto& [argument, expected] : cases) EXPECT_EQ(Call(argument), expected) << argument;
}

TEST_F(UniforFiles, ResourceFieldRoundTrip) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    bytes += "+&% ^end";
    Write(Db() + "in/picture.bin", bytes);
    const std::string field = Call("+9J" + Db() + "in/pic*.BIN");
    ASSERT_EQ(field.substr(0, 8), "^Abin^B%");
    ASSERT_EQ(Tolmafldadd(space_, 0, 953, 0, "^Atxt^Bfirst"), 0);
    ASSERT_EQ(Tolmafldadd(space_, 0, 953, 0, field.c_str()), 0);
    EXPECT_EQ(Call("+9D2#" + Db() + "out/deep/copy"), "");
    EXPECT_EQ(Read(Db() + "out/deep/copy.bin"), bytes);
    EXPECT_EQ(Call("+9D*#" + Db() + "out/second", 2), "");  // the repeat number chooses
    EXPECT_EQ(Read(Db() + "out/second.bin"), bytes);
    EXPECT_EQ(Call("+9Dx#" + Db() + "out/first"), "");  // not a number: occurrence 1
    EXPECT_EQ(Read(Db() + "out/first.txt"), "first");
    EXPECT_EQ(Call("+9D1#" + Db() + "out/first.txt"), "");  // replaced whole
    EXPECT_EQ(Read(Db() + "out/first.txt"), "first");
    for (const auto& entry : fs::directory_iterator(Db() + "out")) {
        EXPECT_EQ(entry.path().filename().string().find(".tolma-"), std::string::npos);  // no temporary left
    }
}

TEST_F(UniforFiles, ResourceFieldEdges) {
    EXPECT_EQ(Call("+9D1#" + Db() + "empty.bin"), "");  // no resource field: an empty file
    ASSERT_TRUE(Exists(Db() + "empty.bin"));
    EXPECT_EQ(Read(Db() + "empty.bin"), "");
    EXPECT_EQ(Call("+9D1" + Db() + "none.bin"), "");  // without "#" nothing happens
    EXPECT_FALSE(Exists(Db() + "none.bin"));
    ASSERT_EQ(Tolmafldadd(space_, 0, 953, 0, "^Abin^Bdata"), 0);
    EXPECT_EQ(Call("+9D1#" + outside_ + "/escaped"), "");  // refused: nothing written
    EXPECT_FALSE(Exists(outside_ + "/escaped.bin"));
    EXPECT_EQ(Call("+9D1#" + Db() + "../../../" + fs::path(outside_).filename().string() + "/up"), "");
    EXPECT_FALSE(Exists(outside_ + "/up.bin"));
    fs::create_directories(Db() + "taken.bin");  // a folder where the file should go
    EXPECT_EQ(Call("+9D1#" + Db() + "taken"), std::string(tolma::kWriteFileError));
}

TEST_F(UniforFiles, ResourceFieldNeverWritesParameterFilesOrLibraries) {
    ASSERT_EQ(Tolmafldadd(space_, 0, 953, 0, "^Aso^B1%3D%2F"), 0);
    const std::vector<std::string> refused = {
        root_ + "/data/NEW.PAR",          // its folders would become reachable
        Db() + "cat.par",                 // any letter case
        root_ + "/deposit/plugin.so",     // "+8" loads libraries from here
        root_ + "/deposit/plugin",        // the extension comes from the field
        root_ + "/plugin.so",             // and from the root folder
    };
    for (const std::string& target : refused) {
        EXPECT_EQ(Call("+9D1#" + target), "") << target;
        EXPECT_FALSE(Exists(target)) << target;
    }
    EXPECT_FALSE(Exists(root_ + "/deposit/plugin.so"));
    EXPECT_EQ(Call("+9D1#" + root_ + "/deposit/sub/notes"), "");  // below them: written
    EXPECT_EQ(Read(root_ + "/deposit/sub/notes.so"), "1=/");
}

TEST_F(UniforFiles, ResourceFieldTagFromMainIni) {
    Write(root_ + "/main.ini", "[MAIN]\r\nTAGINTERNALRESOURCE=955\r\n");
    tolma_MainIni_Init((root_ + "/main.ini").c_str());
    EXPECT_EQ(tolma::ResourceFieldTag(), 955);
    ASSERT_EQ(Tolmafldadd(space_, 0, 955, 0, "^Atxt^Bx%41"), 0);
    EXPECT_EQ(Call("+9D1#" + Db() + "tagged"), "");
    EXPECT_EQ(Read(Db() + "tagged.txt"), "xA");
    tolma_MainIni_Init("");
    EXPECT_EQ(tolma::ResourceFieldTag(), 953);
}

TEST_F(UniforFiles, ReadByMaskRefusals) {
    Write(outside_ + "/secret.txt", "secret");
    fs::create_directories(Db() + "links");
    fs::create_symlink(outside_ + "/secret.txt", Db() + "links/a.txt");
    EXPECT_EQ(Call("+9J" + Db() + "links/*.txt"), "");     // the link leads out
    EXPECT_EQ(Call("+9J" + outside_ + "/*.txt"), "");      // a folder outside
    EXPECT_EQ(Call("+9J" + Db() + "nothing*.none"), "");  // nothing matches
    Write(Db() + "noext", "abc");
    EXPECT_EQ(Call("+9J" + Db() + "noe?t"), "^A^Babc");
}

TEST_F(UniforFiles, MaskWithoutFolderUsesTheCurrentFolder) {
    Write(Db() + "here.txt", "here");
    Write(outside_ + "/there.txt", "there");
    const fs::path saved = fs::current_path();
    fs::current_path(Db());
    const std::string inside = Call("+9Jhere.*");
    fs::current_path(outside_);
    const std::string outside = Call("+9Jthere.*");  // the current folder is outside the folders
    fs::current_path(saved);
    EXPECT_EQ(inside, "^Atxt^Bhere");
    EXPECT_EQ(outside, "");
}

TEST_F(UniforFiles, DeleteByMask) {
    Write(Db() + "del/a.tmp", "1");
    Write(Db() + "del/B.TMP", "2");
    Write(Db() + "del/keep.txt", "3");
    fs::create_directories(Db() + "del/dir.tmp");
    Write(outside_ + "/target.tmp", "outside");
    fs::create_symlink(outside_ + "/target.tmp", Db() + "del/link.tmp");
    EXPECT_EQ(Call("+9K" + Db() + "del/*.tmp"), "");
    EXPECT_FALSE(Exists(Db() + "del/a.tmp"));
    EXPECT_FALSE(Exists(Db() + "del/B.TMP"));
    EXPECT_FALSE(Exists(Db() + "del/link.tmp"));     // the link goes ...
    EXPECT_TRUE(Exists(outside_ + "/target.tmp"));   // ... not what it points to
    EXPECT_TRUE(Exists(Db() + "del/keep.txt"));
    EXPECT_TRUE(Exists(Db() + "del/dir.tmp"));       // folders are passed over
    EXPECT_EQ(Call("+9K" + outside_ + "/*"), "");    // never outside the folders
    EXPECT_TRUE(Exists(outside_ + "/target.tmp"));
    EXPECT_EQ(Call("+9K" + Db() + "del/../../../" + fs::path(outside_).filename().string() + "/*.*"), "");
    EXPECT_TRUE(Exists(outside_ + "/target.tmp"));
    EXPECT_EQ(Call("+9K" + Db() + "del/*.*"), "");   // "*.*" takes names without "." too
    EXPECT_FALSE(Exists(Db() + "del/keep.txt"));
}

}  // namespace
}  // namespace tolma_test
