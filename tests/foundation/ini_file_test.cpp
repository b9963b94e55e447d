// The in-memory ini: text form, first occurrence wins, names without regard
// to case, integer and Boolean values, changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/foundation/ini_file.h"

namespace fs = std::filesystem;
using namespace tolma;

namespace {

// SetText drops a leading UTF-8 byte order mark, skips lines before the first header, and keeps
// names exactly as written. A later header equal ignoring case merges into the first section, so
// "[main]" adds Later to MAIN, while its key=third loses to the first Key.
TEST(IniFileTest, TextFormRules) {
    TMemIni ini;
    ini.SetText(
        "\xEF\xBB\xBF"
        "before=dropped\r\n"
        "[MAIN]\r\n"
        "; a comment\r\n"
        "\r\n"
        "Key=first\r\n"
        "KEY=second\r\n"
        " spaced = value \r\n"
        "a line without equals\r\n"
        "[ Padded ]\n"
        "x=1\n"
        "[main]\n"
        "Later=added\n"
        "key=third\n");
    // Key, KEY and key all match; the first of them, "first", wins.
    EXPECT_EQ(ini.ReadString("MAIN", "key", "d"), "first");
    EXPECT_EQ(ini.ReadString("main", "Later", "d"), "added");
    // Neither keys nor values are trimmed, so " spaced " matches only with its spaces and the
    // value keeps its own.
    EXPECT_EQ(ini.ReadString("MAIN", " spaced ", "d"), " value ");
    EXPECT_EQ(ini.ReadString("MAIN", "spaced", "d"), "d");
    EXPECT_EQ(ini.ReadString("MAIN", "before", "d"), "d");
    // The section name keeps the spaces inside the brackets of "[ Padded ]".
    EXPECT_FALSE(ini.SectionExists("Padded"));
    EXPECT_EQ(ini.ReadString(" Padded ", "x", "d"), "1");
    // MAIN and main count as one section, so only two remain.
    ASSERT_EQ(ini.Sections().size(), 2u);
    EXPECT_EQ(ini.Sections()[0].Name, "MAIN");
    // Keys are listed once each ignoring case, in first-seen order across both MAIN blocks.
    EXPECT_EQ(ini.ReadSectionKeys("MAIN"), (std::vector<std::string>{"Key", " spaced ", "Later"}));
    // The comment and blank lines are dropped, leaving Key, KEY, spaced, the bare line, Later and
    // key.
    EXPECT_EQ(ini.ReadSectionLines("MAIN").size(), 6u);  // the line without "=" is kept
}

TEST(IniFileTest, ValueIsEverythingAfterTheFirstEquals) {
    TMemIni ini;
    ini.SetText("[S]\nurl=http://x/?a=b\nempty=\n");
    EXPECT_EQ(ini.ReadString("S", "url", ""), "http://x/?a=b");
    EXPECT_TRUE(ini.ValueExists("S", "empty"));
    EXPECT_EQ(ini.ReadString("S", "empty", "d"), "");
    EXPECT_FALSE(ini.ValueExists("S", "none"));
    EXPECT_FALSE(ini.ValueExists("T", "url"));
}

// Decimal takes an optional sign and must fit signed 32 bits. Hex, written after 0x, 0X or $,
// takes no sign and is read as 32 unsigned bits, so $FFFFFFFF gives -1 while 0x123456789 fails. No
// spaces or trailing text are allowed.
TEST(IniFileTest, IntegerValues) {
    struct Case {
        const char* Text;
        bool Ok;
        int32_t Value;
    };
    const Case cases[] = {
        {"30", true, 30},          {"-7", true, -7},       {"+5", true, 5},
        {"0x1E", true, 30},        {"0X1e", true, 30},     {"$FF", true, 255},
        {"$FFFFFFFF", true, -1},   {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},  {"", false, 0},         {"0x", false, 0},
        {"$", false, 0},           {"12a", false, 0},      {" 1", false, 0},
        {"0x123456789", false, 0}, {"-0x1", false, 0},     {"1.5", false, 0},
    };
    for (const Case& c : cases) {
        // Starting at 12345 shows that a failed parse leaves the output untouched.
        int32_t v = 12345;
        EXPECT_EQ(ParseIniInteger(c.Text, v), c.Ok) << c.Text;
        EXPECT_EQ(v, c.Ok ? c.Value : 12345) << c.Text;
    }
    TMemIni ini;
    ini.SetText("[MAIN]\nRemoteNotConnectedList_TimeOut=0x1E\nBad=abc\nOn=1\nOff=0\nHex=$10\n");
    EXPECT_EQ(ini.ReadInteger("MAIN", "RemoteNotConnectedList_TimeOut", 60), 30);
    // A value that does not parse gives the default, just as a missing one does.
    EXPECT_EQ(ini.ReadInteger("MAIN", "Bad", 60), 60);
    EXPECT_EQ(ini.ReadInteger("MAIN", "Missing", 60), 60);
    EXPECT_TRUE(ini.ReadBool("MAIN", "On", false));
    EXPECT_FALSE(ini.ReadBool("MAIN", "Off", true));
    // ReadBool is true for any non-zero integer ($10 is 16). An unparsable value returns the
    // default, as the two Bad reads show.
    EXPECT_TRUE(ini.ReadBool("MAIN", "Hex", false));
    EXPECT_TRUE(ini.ReadBool("MAIN", "Bad", true));
    EXPECT_FALSE(ini.ReadBool("MAIN", "Bad", false));
}

TEST(IniFileTest, WritingAndErasing) {
    TMemIni ini;
    ini.SetText("[A]\nk=1\nK=2\nother=x\n");
    // Section and key match ignoring case. Only the first matching line, "k", changes, and it
    // keeps its written name.
    ini.WriteString("a", "K", "new");  // the first line of the key changes
    EXPECT_EQ(ini.ReadSectionLines("A"), (std::vector<std::string>{"k=new", "K=2", "other=x"}));
    ini.WriteString("B", "n", "v");  // a new section at the end
    EXPECT_EQ(ini.GetLines(), (std::vector<std::string>{"[A]", "k=new", "K=2", "other=x", "[B]", "n=v"}));
    ini.DeleteKey("A", "k");
    EXPECT_EQ(ini.ReadSectionLines("A"), (std::vector<std::string>{"other=x"}));
    ini.EraseSection("a");
    EXPECT_FALSE(ini.SectionExists("A"));
    // Indices count into Sections, so once A is erased, B is at 0.
    EXPECT_EQ(ini.FindSection("B"), 0);
    ini.Clear();
    EXPECT_TRUE(ini.Sections().empty());
}

TEST(IniFileTest, LoadFromFile) {
    const fs::path dir = fs::path(TOLMA_TEST_BINARY_DIR) / "ini_load";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Written in binary mode so the CRLF line ends reach the parser as they are. The mixed-case
    // file name tests the lookup.
    std::ofstream(dir / "Server.INI", std::ios::binary) << "[MAIN]\r\nDATAPATH=C:\\DATA\\\r\n";
    TMemIni ini;
    ASSERT_TRUE(ini.LoadFromFile((dir / "server.ini").string()));  // found without regard to case
    EXPECT_EQ(ini.ReadString("MAIN", "DATAPATH", ""), "C:\\DATA\\");
    EXPECT_FALSE(ini.LoadFromFile((dir / "missing.ini").string()));
    // A failed load also clears what the earlier load read.
    EXPECT_TRUE(ini.Sections().empty());
    EXPECT_FALSE(ini.LoadFromFile(""));
    fs::remove_all(dir);
}

}  // namespace
