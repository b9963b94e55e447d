// Selectors of the universal function that reach files: menus, the main ini,
// the dictionary and the next MFN; the nested format, counter and output
// selectors; and the selectors that format records of other databases.
// Fixture: a temporary folder with two small databases ("books" and "other")
// with parameter files, format files, menus and a main ini.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/posting.h"
#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_menus.h"
#include "engine/format/unifor/unifor_nested_format.h"
#include "engine/format/unifor/unifor_other_db_format.h"
#include "engine/storage/db_context.h"
#include "engine/storage/term_insertion.h"
#include "format/unifor/unifor_test_support.h"
#include "include/tolma64.h"
#include "test_support.h"

namespace tolma_test {
namespace {

using Records = std::vector<std::vector<std::pair<int32_t, std::string>>>;

// Fixture for the database selectors: a scratch root holding the "books" and "other" databases,
// their format and menu files, a deposit folder and a main ini, with slot 0 of space_ showing
// books record 1.
class UniforDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the template in place, so the pattern is copied into a writable
        // NUL-terminated buffer; root_ keeps a trailing '/' so file names can be appended
        // directly.
        std::string pattern = std::string(TOLMA_TEST_BINARY_DIR) + "/unifor_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
        root_ = std::string(buffer.data()) + "/";
        // These setup calls take no context, so they act on shared settings; TearDown resets each
        // of them with empty text so later tests do not keep paths into the removed root.
        tolma_uatab_init(nullptr, nullptr, nullptr, root_.c_str(), root_.c_str());
        tolma_set_options(0, 0, 0);
        tolma_init_DepositPath((root_ + "deposit/").c_str());
        // The deposit folder holds dep.mnu, the one menu still found by a context without a
        // database folder (see MenusOfAContextWithoutDatabase).
        std::filesystem::create_directories(root_ + "deposit");
        // The first number of each posting is the record it points to: A=JONES points to record 2,
        // so "Dbooks,/A=JONES/,v200" gives "Second". K=X points twice into record 1 and once into
        // record 3.
        MakeDatabase("books", {{{200, "First"}, {700, "^aSmith"}},
                               {{200, "Second"}, {700, "^aSmith"}, {700, "^aJones"}},
                               {{200, "Third"}}},
                     {{"A=SMITH", {1, 700, 1, 1}}, {"A=SMITH", {2, 700, 1, 1}}, {"A=JONES", {2, 700, 2, 1}},
                      {"K=X", {1, 200, 1, 1}}, {"K=X", {1, 200, 1, 2}}, {"K=X", {3, 200, 1, 1}},
                      {"T=ABC", {2, 200, 1, 1}}, {"T=ABD", {3, 200, 1, 1}}, {"T=ABCDE", {1, 200, 1, 1}}});
        MakeDatabase("other", {{{10, "o1"}}, {{10, "o2"}}}, {{"Z=ONE", {2, 10, 1, 1}}});
        Write("books/brief.pft", "v200");
        // "%1" and "%2" are filled from the arguments after '#': "6tmpl#a,b" gives "b-a"; with no
        // arguments they are written as they stand.
        Write("books/tmpl.pft", "'%2-%1 ',v200,&uf('S1')");
        // The nested format's own counter use, which must not change the caller's counter.
        Write("books/count.pft", "&uf('S5A')");
        // Menu lines alternate key and value, CR LF ended; "ab" is keyed twice and "AB" once, and
        // the final key "last" has no value line, so looking it up gives empty text.
        Write("books/menu.mnu", "01\r\nJanuary\r\nab\r\nfirst\r\nAB\r\nsecond\r\nab\r\nthird\r\n\xC0\r\n\xE1\r\nlast\r\n");
        Write("deposit/dep.mnu", "k\r\ndeposit value\r\n");
        // The ini is only read after tolma_MainIni_Init, so "IS,bang" is empty until
        // MenusAndIniValues loads it.
        Write("main.ini", "[MAIN]\r\nX=1\r\n[S]\r\nbang=!abc\r\nansi=\xC0\r\n");
        space_ = Open("books");
    }
    void TearDown() override {
        // The test context is closed before the other-database cache and the shared settings are
        // reset.
        Tolmaclose(space_);
        tolma::CloseOtherDatabaseCache();
        tolma_set_options(0, 0, 0);
        tolma_MainIni_Init("");
        tolma_init_DepositPath("");
        tolma_uatab_init(nullptr, nullptr, nullptr, "", "");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    void Write(const std::string& name, const std::string& text) {
        // Binary mode keeps the CR LF pairs byte for byte.
        std::ofstream(root_ + name, std::ios::binary) << text;
    }

    // Builds one database: a parameter file whose keys 1, 2 and 10 name its folder, a master file
    // whose records get MFNs 1, 2, 3 in the order given, and a dictionary that starts as empty
    // files and is filled through the term-insertion API.
    void MakeDatabase(const std::string& name, const Records& records,
                      const std::vector<std::pair<std::string, tolma::TPosting>>& postings) {
        const std::string folder = root_ + name + "/";
        std::filesystem::create_directories(folder);
        Write(name + ".par", "1=" + folder + "\r\n2=" + folder + "\r\n10=" + folder + "\r\n");
        const std::string base = folder + name;
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
        TDbSpace* writer = Tolmainit();
        ASSERT_EQ(Tolmainitmst(writer, base.c_str(), 1), 0);
        for (const auto& fields : records) {
            ASSERT_EQ(Tolmanewrec(writer, 0), 0);
            for (const auto& [tag, text] : fields) ASSERT_EQ(Tolmafldadd(writer, 0, tag, 0, text.c_str()), 0);
            ASSERT_EQ(TolmaRecUpdate0(writer, 0, 0), 0);
        }
        Tolmaclose(writer);
        for (const char* ext : {".n01", ".l01", ".ifp"}) std::ofstream(base + ext, std::ios::binary);
        TDbSpace* terms = tolma::CreateContext();
        ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*terms, base.c_str()), 0);
        for (const auto& [term, posting] : postings) ASSERT_EQ(tolma::InsertTermPosting(*terms, term.c_str(), posting), 0);
        tolma::DestroyContext(terms);
    }

    // Opens the database for formatting with its master file and dictionary and loads record 1
    // into slot 0, so every test starts with a current record.
    TDbSpace* Open(const std::string& name) {
        const std::string base = root_ + name + "/" + name;
        TDbSpace* space = Tolmainit();
        EXPECT_EQ(Tolmainitmst(space, base.c_str(), 3), 0);
        EXPECT_EQ(Tolmainitterm(space, base.c_str()), 0);
        TolmaInitUACTAB(space);
        EXPECT_EQ(TolmaRecord(space, 0, 1), 0);
        return space;
    }

    // Rewrites record mfn of books with field 200 = text (a new version).
    void UpdateTitle(int32_t mfn, const std::string& text) {
        // A separate writer writes the new version; the test context's slot keeps the old text
        // until the caller reloads it with TolmaRecord.
        TDbSpace* writer = Tolmainit();
        ASSERT_EQ(Tolmainitmst(writer, (root_ + "books/books").c_str(), 1), 0);
        ASSERT_EQ(TolmaRecord(writer, 0, mfn), 0);
        ASSERT_EQ(Tolmafldrep(writer, 0, Tolmafieldn(writer, 0, 200, 1), text.c_str()), 0);
        ASSERT_EQ(TolmaRecUpdate0(writer, 0, 0), 0);
        Tolmaclose(writer);
    }

    std::string RunFormat(const std::string& program) {
        // The '!' prefix marks the program as inline format text, as "!V10" does in the "D"
        // selector; slot 0 is formatted and the output text returned.
        EXPECT_EQ(Tolma_InitPFT(space_, ("!" + program).c_str()), 0);
        Tolma_Format(space_, 0, 1, 0, 32000, "TOLMA64");
        return space_->OutputText;
    }

    std::string root_;
    TDbSpace* space_ = nullptr;
};

TEST_F(UniforDatabaseTest, MenusAndIniValues) {
    // '|' matches the key's case exactly ("Ab" misses), '!' ignores case ("Ab" finds "first") and
    // '\\' finds "AB"; names with a folder part or an absolute path give empty text.
    CheckUniforCases(space_, {
        {"Kmenu.mnu|01", 0, "January"}, {"Kmenu.mnu|ab", 0, "first"},  {"Kmenu.mnu|Ab", 0, ""},
        {"Kmenu.mnu!Ab", 0, "first"},    {"Kmenu.mnu\\AB", 0, "second"}, {"Kmenu.mnu|А", 0, "б"},
        {"Kmenu.mnu|last", 0, ""},       {"Kmenu.mnu|zz", 0, ""},       {"Kmenu.mnu", 0, ""},
        {"Kdep.mnu|k", 0, "deposit value"}, {"Kmissing.mnu|01", 0, ""},
        {"Kbooks/menu.mnu|01", 0, ""},   {"K../books/menu.mnu|01", 0, ""},
        {"K" + root_ + "books/menu.mnu|01", 0, ""},
        {"IS,bang", 0, ""},
    });
    // With the last argument true every matching entry is returned, CR-joined: both "ab" values.
    EXPECT_EQ(tolma::UniforMenuLookup(space_, "menu.mnu|ab", true), "first\rthird");
    // Menu values of lines: all matching entries of each line, lines CR-joined.
    EXPECT_EQ(CallUnifor(space_, "+1Omenu.mnu|ab\r01\rnone"), "first\rthird\rJanuary\r");
    EXPECT_EQ(CallUnifor(space_, "+1Omenu.mnu"), "");
    tolma::FormatUnit().GlobalVariableList = {"01", "AB\r\nab"};
    // "\\1" takes the keys from global variable 1, the second list item "AB\r\nab": AB gives
    // "second", ab gives "first\rthird".
    EXPECT_EQ(CallUnifor(space_, "+1Kmenu.mnu\\1"), "second\rfirst\rthird");
    EXPECT_EQ(CallUnifor(space_, "+1k../menu.mnu|0,2"), "\r\r");
    tolma::FormatUnit().GlobalVariableList.clear();
    CallUnifor(space_, "+1");
    tolma_MainIni_Init((root_ + "main.ini").c_str());
    // The third part is a default: DEBUG is missing from MAIN so "0" comes back, while X is
    // present so its "1" wins over "5".
    CheckUniforCases(space_, {
        {"IS,bang", 0, "!abc"}, {"IS,ansi", 0, "А"}, {"IMAIN,DEBUG,0", 0, "0"}, {"IMAIN,X,5", 0, "1"},
        {"IMAIN", 0, ""},
    });
}

// A dummy context has no database folder, so menus are looked up in the deposit folder only; once
// the deposit path is cleared nothing is found.
TEST_F(UniforDatabaseTest, MenusOfAContextWithoutDatabase) {
    TDbSpace* dummy = Tolmainit();
    ASSERT_EQ(TolmaInitSpaceDummy(dummy), 0);
    EXPECT_EQ(CallUnifor(dummy, "Kdep.mnu|k"), "deposit value");
    EXPECT_EQ(CallUnifor(dummy, "Kmenu.mnu|01"), "");
    tolma_init_DepositPath("");
    EXPECT_EQ(CallUnifor(dummy, "Kdep.mnu|k"), "");  // nothing is looked up in the current folder
    Tolmaclose(dummy);
}

TEST_F(UniforDatabaseTest, MenuCacheKeepsTheFirstText) {
    // Option 1 caches menu text: the rewritten file is not read again until the option is turned
    // off.
    tolma_set_options(1, 0, 0);
    EXPECT_EQ(CallUnifor(space_, "Kmenu.mnu|01"), "January");
    Write("books/menu.mnu", "01\r\nchanged\r\n");
    EXPECT_EQ(CallUnifor(space_, "Kmenu.mnu|01"), "January");
    tolma_set_options(0, 0, 0);
    EXPECT_EQ(CallUnifor(space_, "Kmenu.mnu|01"), "changed");
}

TEST_F(UniforDatabaseTest, DictionaryAndNextMfn) {
    // "L" returns the rest of the next dictionary term after the prefix: "T=AB" is followed by
    // "T=ABC", giving "C". "2" gives the next MFN, 4 after three records, padded to the width
    // digit: "25" gives "00004", no digit gives ten characters, "20" gives nothing.
    CheckUniforCases(space_, {
        {"LT=AB", 0, "C"}, {"Lt=abc", 0, ""}, {"LT=ABCD", 0, "E"}, {"LK=", 0, "X"}, {"LZZZ", 0, ""},
        {"25", 0, "00004"}, {"21", 0, "4"}, {"2", 0, "0000000004"}, {"20", 0, ""},
        // The width is bounded: 255 characters at the most.
        {"2255", 0, std::string(254, '0') + "4"}, {"2520240308", 0, std::string(254, '0') + "4"},
    });
}

TEST_F(UniforDatabaseTest, CounterAndDots) {
    // Counters keep their values between calls until "S0", so each row depends on those before it.
    CheckUniforCases(space_, {
        {"S0", 0, ""}, {"S1A", 0, "1"}, {"S1A", 0, "2"}, {"SA", 0, "2"}, {"S3X", 0, "V"},
        {"SX", 0, ""}, {"SB1", 0, ""}, {"Sa", 0, "5"}, {"S20X", 0, ""}, {"SA", 0, "25"},
        {"S00A", 0, "25"}, {"S0A", 0, "0"}, {"S12A", 0, "12"}, {"S0", 0, ""},
    });
    // The '.' selector collapses double dots in the output so far: "a..b...c" becomes "a.b...c",
    // while runs of three or more dots stay.
    EXPECT_EQ(RunFormat("'a..b...c',&uf('.'),'x'"), "a.b...cx");
    EXPECT_EQ(RunFormat("'x....',&uf('.')"), "x....");
    EXPECT_EQ(tolma::UniforCollapseDoubleDots("..a..."), ".a...");
}

TEST_F(UniforDatabaseTest, DotsCollapseInOnePass) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {".", "."}, {"..", "."}, {"...", "..."}, {"....", "...."}, {".....", "...."},
        {"a..", "a."}, {"..a..b", ".a.b"}, {"...a..", "...a."}, {"a.. ..b", "a. .b"}, {"x..y...z", "x.y...z"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tolma::UniforCollapseDoubleDots(text), expected) << text;
    std::string many;
    std::string expected;
    for (int i = 0; i < 500000; ++i) {
        many += "..x";
        expected += ".x";
    }
    const test_support::TCpuTimer start;
    // 500000 copies of "..x" must collapse within two seconds, so the work has to stay in one pass
    // over the text.
    EXPECT_EQ(tolma::UniforCollapseDoubleDots(many), expected);
    EXPECT_LT(start.Seconds(), 2.0);
}

TEST_F(UniforDatabaseTest, NestedNamedFormat) {
    CallUnifor(space_, "S0");
    CallUnifor(space_, "S7");
    // Changing field 1 in slot 0 shows that the nested format formats the record in the slot, not
    // the one on disk.
    ASSERT_EQ(Tolmafldrep(space_, 0, 1, "InMemory"), 0);  // the copy is of the slot, not of the disk
    CheckUniforCases(space_, {
        {"6tmpl#a,b", 0, "b-a InMemory"}, {"6tmpl#%1", 0, "%2-%1 InMemory"}, {"6tmpl", 0, "%2-%1 InMemory"},
        {"6brief", 0, "InMemory"},        {"6missing", 0, ""},               {"6../books/brief", 0, ""},
        {"6" + root_ + "books/brief", 0, ""}, {"6count", 0, "12"},
    });
    // count.pft raised counter A to 12 inside the nested run, yet the caller's A is still the 7
    // set before.
    EXPECT_EQ(CallUnifor(space_, "SA"), "7");  // nested use of the counter does not reach the caller
    // A clean-up request made before "6" is cleared by the nested format call.
    EXPECT_EQ(RunFormat("&uf('!'),&uf('6brief'),' a..'"), "InMemory a..");
    EXPECT_EQ(RunFormat("&uf('6brief'),&uf('!'),' a..'"), "InMemory a.");
}

TEST_F(UniforDatabaseTest, SelfNamingFormatEnds) {
    // A format that calls itself must end: the output is only 'x' characters, at most 16 of them,
    // one per nested level.
    Write("books/self.pft", "'x',&uf('6self')");
    const std::string out = CallUnifor(space_, "6self");
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find_first_not_of('x'), std::string::npos);
    EXPECT_LE(out.size(), 16u);  // runs nest at most 16 deep
    Write("books/selfd.pft", "'y',&uf('Dbooks,@1,@selfd')");
    const std::string viaD = CallUnifor(space_, "Dbooks,@1,@selfd");
    EXPECT_FALSE(viaD.empty());
    EXPECT_LE(viaD.size(), 16u);
}

TEST_F(UniforDatabaseTest, OtherDatabaseRecords) {
    ASSERT_EQ(TolmaRecord(space_, 0, 3), 0);
    // "D" takes a database, a record (@mfn or /term/) and a format ('*', !inline, @file or bare
    // text); an empty name means the current database. Terms match without regard to case but only
    // whole ("A=SMIT" finds nothing). "7" formats every record a term points to, record 1 only
    // once for its two K=X postings.
    CheckUniforCases(space_, {
        {"Dother,@2,!V10", 0, "o2"},       {"D,@2,!V200", 0, "Second"},   {"Dbooks,@1,@brief", 0, "First"},
        {"Dbooks,/a=smith/,*", 0, "^aSmith"}, {"Dbooks,/A=JONES/,*", 0, "^aJones"},
        {"Dbooks,/A=JONES/,v200", 0, "Second"}, {"Dbooks,/A=NOBODY/,*", 0, ""}, {"Dbooks,/A=SMIT/,*", 0, ""},
        {"Dbooks,@9,!V200", 0, ""},        {"Dbooks,@x,!V200", 0, ""},    {"Dbooks,,x", 0, ""},
        {"Dbooks", 0, ""},                 {"Dbooks,", 0, ""},            {"Dnone,@1,!V200", 0, ""},
        {"D../books,@1,!V200", 0, ""},     {"D/etc,@1,!V200", 0, ""},     {"Dbooks,@1,@../books/brief", 0, ""},
        {"7books,/K=X/,*", 0, "First\r\nThird\r\n"}, {"7books,/k=x/,v200'|'", 0, "First|Third|"},
        {"7other,/Z=ONE/,v10", 0, "o2"},   {"7books,/K=NONE/,*", 0, ""},  {"7books,//,*", 0, ""},
    });
    // A deleted record is formatted all the same.
    TDbSpace* writer = Tolmainit();
    ASSERT_EQ(Tolmainitmst(writer, (root_ + "other/other").c_str(), 1), 0);
    ASSERT_EQ(TolmaRecord(writer, 0, 1), 0);
    ASSERT_EQ(Tolmarecdel(writer, 0), 0);
    ASSERT_EQ(TolmaRecUpdate0(writer, 0, 0), 0);
    Tolmaclose(writer);
    EXPECT_EQ(CallUnifor(space_, "Dother,@1,!V10"), "o1");
}

TEST_F(UniforDatabaseTest, DamagedParameterFileEndsTheRun) {
    // A key with a blank before "=" cannot be read: every selector that reads
    // the parameter file ends, and so does the format run making the call.
    Write("bad.par", "2=" + root_ + "books/\r\n1 =" + root_ + "books/\r\n");
    // Every argument names the damaged "bad" database, through each selector that reads a
    // parameter file.
    const char* arguments[] = {
        "Dbad,@1,mfn", "7bad,/K=X/,*", "Jbad,K=X",          "+3Jbad,K=X",          "+P0bad,K=X",
        "+9Nbad,K=X",  "+9Pbad,K=X",   "+9C2,bad,brief.pft", "+9L2,bad,brief.pft", "8bad,@1,x,1,0",
    };
    for (const char* argument : arguments) {
        EXPECT_EQ(RunFormat("'a',&uf('" + std::string(argument) + "'),'b'"), "a") << argument;
    }
    // The call's own database read through its parameter file.
    Write("books.par", "1 =" + root_ + "books/\r\n");
    // With books.par itself damaged, selectors that open the calling database ("D" with empty
    // name, "6", "4") end the run too.
    for (const char* argument : {"D,@1,v200", "6brief", "41,v200"}) {
        EXPECT_EQ(RunFormat("'a',&uf('" + std::string(argument) + "'),'b'"), "a") << argument;
    }
}

TEST_F(UniforDatabaseTest, CachedDatabaseSeesUpdates) {
    // The cached context of a database must see a later rewrite and a later new record.
    EXPECT_EQ(CallUnifor(space_, "Dbooks,@2,!V200"), "Second");
    UpdateTitle(2, "Renamed");
    EXPECT_EQ(CallUnifor(space_, "Dbooks,@2,!V200"), "Renamed");
    // A record added after the first call is found by the next one.
    TDbSpace* writer = Tolmainit();
    ASSERT_EQ(Tolmainitmst(writer, (root_ + "books/books").c_str(), 1), 0);
    ASSERT_EQ(Tolmanewrec(writer, 0), 0);
    ASSERT_EQ(Tolmafldadd(writer, 0, 200, 0, "Fourth"), 0);
    ASSERT_EQ(TolmaRecUpdate0(writer, 0, 0), 0);
    Tolmaclose(writer);
    EXPECT_EQ(CallUnifor(space_, "Dbooks,@4,!V200"), "Fourth");
    // A nested call on the same database gets a context of its own.
    EXPECT_EQ(CallUnifor(space_, "Dbooks,@1,!V200,&uf('Dbooks,@3,!V200'),V200"), "FirstThirdFirst");
}

TEST_F(UniforDatabaseTest, OlderVersions) {
    // Two updates leave two older versions of record 2: "4*" counts them, "41" is the last one
    // before the current and "42" the one before that; a repeat pass of 2 reaches the same version
    // as "42".
    UpdateTitle(2, "Second v2");
    UpdateTitle(2, "Second v3");
    ASSERT_EQ(TolmaRecord(space_, 0, 2), 0);
    CheckUniforCases(space_, {
        {"4*", 0, "2"}, {"4", 0, "2"}, {"41,V200", 0, "Second v2"}, {"42,V200", 0, "Second"},
        {"4,V200", 2, "Second"}, {"4,V200", 0, "Second v2"}, {"4*,V200", 0, "Second"}, {"43,V200", 0, ""},
        {"40,V200", 0, ""},
    });
    ASSERT_EQ(TolmaRecord(space_, 0, 1), 0);
    // Record 1 was never rewritten, so it has no older version.
    EXPECT_EQ(CallUnifor(space_, "4*"), "0");
}

TEST_F(UniforDatabaseTest, OlderVersionsOpenTheDatabaseOnceARun) {
    UpdateTitle(2, "Second v2");
    ASSERT_EQ(TolmaRecord(space_, 0, 2), 0);
    tolma::TFormatWork& work = tolma::FormatUnit().Work;
    // A repeat group of calls only runs to its limit of passes; each pass
    // counts the versions, and formats one of them in a run of its own.
    for (int run = 1; run <= 2; ++run) {
        // OlderVersionOpens counts database opens made for older versions; each whole run may add
        // only one, however many calls it makes.
        const uint64_t opens = work.OlderVersionOpens;
        const std::string out = RunFormat("(&uf('4*'),&uf('41,V200'),'|')");
        // Each pass writes the eight characters "1Second|", so at least 1000 passes are expected
        // before the repeat group stops.
        ASSERT_GE(out.size(), 8u * 1000) << out.substr(0, 40);
        EXPECT_EQ(out.substr(0, 16), "1Second|1Second|");
        EXPECT_EQ(work.OlderVersionOpens - opens, 1u) << "run " << run;
    }
    // A later run sees a version written since.
    UpdateTitle(2, "Second v3");
    ASSERT_EQ(TolmaRecord(space_, 0, 2), 0);
    EXPECT_EQ(RunFormat("&uf('4*'),'/',&uf('41,V200')"), "2/Second v2");
}

TEST_F(UniforDatabaseTest, StatusBitsOfARecordOnDisk) {
    // Record 3 is locked and deleted in the slot before its status is read.
    ASSERT_EQ(TolmaRecLock0(space_, 0, 3), 0);
    ASSERT_EQ(Tolmarecdel(space_, 0), 0);
    const std::string text = CallUnifor(space_, "+0");
    EXPECT_EQ(text.substr(0, 6), "0\r3#73");  // locked, deleted, written without actualization
    EXPECT_EQ(CallUnifor(space_, "+62"), "0");
}

}  // namespace
}  // namespace tolma_test
