// Library configuration calls: option switches, deposit folder, character
// tables (.tab parsing and defaults) and the main ini with its includes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/config/config_calls.h"
#include "engine/config/library_config.h"
#include "engine/foundation/ini_file.h"
#include "include/tolma64.h"
#include "tests/settings_snapshot.h"

namespace fs = std::filesystem;
using namespace tolma;

namespace {

// Saves and restores the process-wide configuration around each test.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(TOLMA_TEST_BINARY_DIR) /
               ("cfg_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        saved_.emplace();
        LibrarySettings().SetRootPath(dir_.string() + "/");
    }
    void TearDown() override {
        LibrarySettings().SetMainIni(nullptr);
        saved_.reset();
        fs::remove_all(dir_);
    }

    std::string Write(const std::string& name, const std::string& text) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }

    std::string Read(const char* section, const char* key) {
        return MainIniReadString(section, key, "<none>");
    }

    fs::path dir_;
    std::optional<test_support::TSettingsSnapshot> saved_;

    static const uint8_t* Upper() { return LibrarySettings().UpperCaseTable(); }
    static const uint8_t* Lower() { return LibrarySettings().LowerCaseTable(); }
    static const uint8_t* Alphabet() { return LibrarySettings().AlphabetTable(); }
};

std::string Values(int from, int to, const char* first = nullptr) {
    std::string text;
    for (int v = from; v <= to; ++v) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%03d", v);
        if (!text.empty()) text += ' ';
        text += (v == from && first != nullptr) ? first : buf;
    }
    return text;
}

TEST_F(ConfigTest, OptionSwitchesAndDepositPath) {
    tolma_set_options(1, 0, 1);
    EXPECT_TRUE(LibrarySettings().UseFileCache());
    EXPECT_FALSE(LibrarySettings().RewriteUniforCalls());
    EXPECT_TRUE(LibrarySettings().StrictFormatErrors());
    tolma_set_options(0, 2, 0);
    EXPECT_FALSE(LibrarySettings().UseFileCache());
    EXPECT_TRUE(LibrarySettings().RewriteUniforCalls());

    tolma_init_DepositPath("C:\\DEP");  // kept as given: no separator added
    EXPECT_EQ(GetDepositPath(), "C:\\DEP");
    tolma_init_DepositPath(nullptr);
    EXPECT_EQ(GetDepositPath(), "");
    tolma_init_DepositPath("/srv/depo/");
    EXPECT_EQ(GetDepositPath(), "/srv/depo/");
    tolma_init_DepositPath("");
    EXPECT_EQ(GetDepositPath(), "");
}

TEST(TabParsing, TokensLinesAndRanges) {
    std::vector<uint8_t> v;
    ParseTabValues("65  66\r67\n68\r\n0 256 -3 x 069 +70 65\t66 255 1", v);
    EXPECT_EQ(v, (std::vector<uint8_t>{65, 66, 67, 68, 69, 70, 255, 1}));
}

TEST(TabParsing, CaseTableFromValues) {
    uint8_t table[256];
    std::memset(table, 0xEE, sizeof table);
    FillCaseTableFromTab(Values(0, 99), table);  // only the images of codes 0 .. 99
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[98], 99);
    for (int k = 99; k < 256; ++k) ASSERT_EQ(table[k], 0) << k;

    // 065 in place of 000: every value lands on the code after its own.
    FillCaseTableFromTab(Values(0, 255, "065"), table);
    EXPECT_EQ(table[0], 65);
    EXPECT_EQ(table[1], 1);
    EXPECT_EQ(table[255], 255);

    // A value out of range shifts the ones after it; more than 256 are ignored.
    FillCaseTableFromTab("000 001 300 002", table);
    EXPECT_EQ(table[0], 1);
    EXPECT_EQ(table[1], 2);
    FillCaseTableFromTab(Values(1, 255) + " " + Values(1, 255), table);
    EXPECT_EQ(table[254], 255);
    EXPECT_EQ(table[255], 1);
}

TEST(TabParsing, Defaults) {
    uint8_t t[256];
    DefaultUpperCaseTable(t);
    EXPECT_EQ(t['a' - 1], 'A');
    EXPECT_EQ(t['A' - 1], 'A');
    EXPECT_EQ(t['1' - 1], '1');
    EXPECT_EQ(t[0xE0 - 1], 0xC0);  // Cyrillic a
    EXPECT_EQ(t[0xB8 - 1], 0xA8);  // yo
    EXPECT_EQ(t[255], 0);

    DefaultLowerCaseTable(t);
    EXPECT_EQ(t[0], 1);
    EXPECT_EQ(t[65 - 1], 97);
    EXPECT_EQ(t[90 - 1], 122);
    EXPECT_EQ(t[97 - 1], 97);
    EXPECT_EQ(t[128 - 1], 160);
    EXPECT_EQ(t[143 - 1], 175);
    EXPECT_EQ(t[168 - 1], 184);
    EXPECT_EQ(t[192 - 1], 224);
    EXPECT_EQ(t[223 - 1], 255);
    EXPECT_EQ(t[29 - 1], 28);
    EXPECT_EQ(t[255 - 1], 255);
    EXPECT_EQ(t[255], 0);

    DefaultAlphabetTable(t);
    EXPECT_EQ(t[65 - 1], 1);
    EXPECT_EQ(t[97 - 1], 1);
    EXPECT_EQ(t['0' - 1], 0);
    EXPECT_EQ(t[' ' - 1], 0);
    EXPECT_EQ(t[128 - 1], 1);  // code 128 is a letter by default
    EXPECT_EQ(t[255], 1);
}

TEST_F(ConfigTest, TablesFromFilesAndDefaults) {
    Write("tabs/UPPER.TAB", Values(0, 99));
    Write("tabs/alpha.tab", "65\n");
    const std::string upper = (dir_ / "tabs" / "upper").string();  // ".tab" is appended
    const std::string alpha = (dir_ / "tabs" / "alpha").string();
    tolma_uatab_init(upper.c_str(), "", alpha.c_str(), "C:\\TOLMA\\", "C:\\DATA\\");
    EXPECT_EQ(Upper()[98], 99);
    EXPECT_EQ(Upper()[99], 0);    // codes 100 .. 255 have no image
    EXPECT_EQ(Lower()[64], 97);   // empty path: built-in list
    EXPECT_EQ(Alphabet()[64], 1);     // 65 from the file
    EXPECT_EQ(Alphabet()[96], 0);     // 97 not in the file
    EXPECT_EQ(Alphabet()[127], 0);    // code 128 is not preset
    EXPECT_EQ(Alphabet()[128], 1);    // codes 129 .. 255 are
    EXPECT_EQ(LibrarySettings().RootPath(), "C:\\TOLMA\\");
    EXPECT_EQ(LibrarySettings().DataPath(), "C:\\DATA\\");

    // Missing files and null paths give the defaults; null folders stay.
    tolma_uatab_init((dir_ / "none").string().c_str(), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(Upper()['a' - 1], 'A');
    EXPECT_EQ(Alphabet()[127], 1);
    EXPECT_EQ(Alphabet()[96], 1);
    EXPECT_EQ(LibrarySettings().RootPath(), "C:\\TOLMA\\");
    EXPECT_EQ(LibrarySettings().DataPath(), "C:\\DATA\\");

    // Contexts take the copy made when they are set up.
    TDbSpace* space = Tolmainit();
    ASSERT_NE(space, nullptr);
    TolmaInitUACTAB(space);
    EXPECT_EQ(space->UpperCaseTable['a' - 1], 'A');
    EXPECT_EQ(space->AlphabetTable[255], 0);
    Tolmaclose(space);
}

TEST_F(ConfigTest, TabWithBlanksAndTabs) {
    Write("a.tab", "65  66\n67\t68\n");
    tolma_uatab_init(nullptr, nullptr, (dir_ / "a").string().c_str(), nullptr, nullptr);
    EXPECT_EQ(Alphabet()[64], 1);
    EXPECT_EQ(Alphabet()[65], 1);
    EXPECT_EQ(Alphabet()[66], 0);
    EXPECT_EQ(Alphabet()[67], 0);
}

TEST_F(ConfigTest, MainIniIncludes) {
    Write("common.INI",
          "[MAIN]\nDepositPriority=0\nFromCommon=c\nShared=common\n"
          "[OnlyCommon]\nx=1\n");
    Write("sub/more.ini", "[MORE]\ny=2\n[MAIN]\nShared=more\nFromMore=m\n");
    const std::string main = Write("server.ini",
                                   "\xEF\xBB\xBF[MAIN]\r\n"
                                   "DepositPriority=1\r\n"
                                   "RemoteNotConnectedList_TimeOut=0x1E\r\n"
                                   "[@common]\r\n"
                                   "UnderInclude=lost\r\n"
                                   "[@sub\\more.ini]\r\n"
                                   "[Texts]\r\n"
                                   "FULL_TEXT_IMAGE_TAG=900\r\n");
    tolma_MainIni_Init(main.c_str());
    ASSERT_NE(MainIni(), nullptr);
    EXPECT_EQ(Read("MAIN", "DepositPriority"), "1");  // the including file wins
    EXPECT_TRUE(MainIniDepositFirst());
    EXPECT_EQ(MainIniReadInteger("MAIN", "RemoteNotConnectedList_TimeOut", 60), 30);
    EXPECT_EQ(Read("MAIN", "FromCommon"), "c");
    EXPECT_EQ(Read("MAIN", "FromMore"), "m");
    EXPECT_EQ(Read("MAIN", "Shared"), "common");  // the first include wins
    EXPECT_EQ(Read("OnlyCommon", "x"), "1");
    EXPECT_EQ(Read("MORE", "y"), "2");
    EXPECT_EQ(Read("@common", "UnderInclude"), "<none>");
    EXPECT_EQ(Read("Texts", "FULL_TEXT_IMAGE_TAG"), "900");
    EXPECT_FALSE(MainIni()->SectionExists("@sub\\more.ini"));

    // A path that does not exist: the earlier settings are gone.
    tolma_MainIni_Init((dir_ / "missing.ini").string().c_str());
    EXPECT_EQ(MainIni(), nullptr);
    EXPECT_EQ(MainIniReadInteger("MAIN", "RemoteNotConnectedList_TimeOut", 60), 60);
    EXPECT_EQ(Read("MAIN", "DepositPriority"), "<none>");
    EXPECT_FALSE(MainIniDepositFirst());
    tolma_MainIni_Init(nullptr);
    EXPECT_EQ(MainIni(), nullptr);
}

TEST_F(ConfigTest, NestedIncludesLoseAgainstTheirIncluders) {
    Write("a.ini", "[@c]\n[S]\nk=a\nfromA=1\n");
    Write("b.ini", "[S]\nk=b\nfromB=1\nkb=b\n");
    Write("c.ini", "[S]\nk=c\nkb=c\nkc=c\nfromC=1\n");
    const std::string main = Write("main.ini", "[@a]\n[@b]\n[S]\nown=1\n");
    tolma_MainIni_Init(main.c_str());
    ASSERT_NE(MainIni(), nullptr);
    EXPECT_EQ(Read("S", "k"), "a");
    EXPECT_EQ(Read("S", "own"), "1");
    EXPECT_EQ(Read("S", "kc"), "c");
    EXPECT_EQ(Read("S", "fromA"), "1");
    EXPECT_EQ(Read("S", "fromB"), "1");
    EXPECT_EQ(Read("S", "fromC"), "1");
    // c.ini came in through a.ini, whose include section precedes [@b]'s
    // place, so it was merged before b.ini.
    EXPECT_EQ(Read("S", "kb"), "c");
}

TEST_F(ConfigTest, IncludeCyclesAndMissingIncludes) {
    Write("x.ini", "[@main]\n[@y]\n[X]\nk=x\n");
    Write("y.ini", "[@x]\n[Y]\nk=y\n");
    const std::string main = Write("main.ini", "[@x]\n[@nothere]\n[M]\nk=main\n");
    tolma_MainIni_Init(main.c_str());
    ASSERT_NE(MainIni(), nullptr);
    EXPECT_EQ(Read("M", "k"), "main");
    EXPECT_EQ(Read("X", "k"), "x");
    EXPECT_EQ(Read("Y", "k"), "y");
    for (const auto& s : MainIni()->Sections()) EXPECT_NE(s.Name[0], '@') << s.Name;
}

TEST_F(ConfigTest, MergeWithoutIncludesKeepsLines) {
    std::vector<std::string> lines{"; comment", "[A]", "k=1", "plain line"};
    MergeIniIncludes(lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"[A]", "k=1", "plain line"}));
    // Once an include merged, only the keys of the including file remain.
    std::vector<std::string> merged{"[A]", "k=1", "plain line", "[@nothing]"};
    MergeIniIncludes(merged);
    EXPECT_EQ(merged, (std::vector<std::string>{"[A]", "k=1"}));
}

}  // namespace

// The durability level: the exported call sets and asks it, the main ini's
// [MAIN] Durability sets it by name or number, anything else keeps it.
TEST_F(ConfigTest, DurabilityLevel) {
    const int32_t before = TolmaDurability(-1);
    EXPECT_EQ(TolmaDurability(2), 2);
    EXPECT_EQ(TolmaDurability(3), 2);
    EXPECT_EQ(TolmaDurability(-1), 2);
    struct Case {
        const char* Value;
        int32_t Level;  // after the ini loads, starting from 2
    };
    const Case cases[] = {{"none", 0}, {" Ordered ", 1}, {"FULL", 2}, {"0", 0}, {"1", 1},
                          {"fast", 2}, {"", 2},          {"3", 2},    {"ordered!", 2}};
    for (const Case& c : cases) {
        TolmaDurability(2);
        const std::string main = Write("durability.ini", std::string("[MAIN]\nDurability=") + c.Value + "\n");
        tolma_MainIni_Init(main.c_str());
        EXPECT_EQ(TolmaDurability(-1), c.Level) << "'" << c.Value << "'";
    }
    tolma_MainIni_Init(Write("plain.ini", "[MAIN]\nOther=1\n").c_str());
    EXPECT_EQ(TolmaDurability(-1), 2);  // no key: the level stays
    tolma_MainIni_Init(nullptr);
    TolmaDurability(before);
}
