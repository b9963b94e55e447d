// Selectors U and V through the universal function: the argument after the
// selector letter, and the month list chosen by the record's language.
#include "engine/format/issue_lists/issue_list_selectors.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/config/library_config.h"
#include "engine/format/unifor/unifor_frame.h"
#include "format/format_fixture.h"

namespace tolma_test {
namespace {

namespace fs = std::filesystem;

// Months in Windows-1251: January, February, March (Cyrillic).
const char kRussianMonths[] = "\xDF\xED\xE2\xE0\xF0\xFC\r\n\xD4\xE5\xE2\xF0\xE0\xEB\xFC\r\n\xCC\xE0\xF0\xF2\r\n";
// The range that U is expected to return for the rus record, given an argument of three
// abbreviations. The V case also passes it back as its argument, so both directions are checked
// against the same bytes.
const char kRussianJanToMar[] = "\xD0\xAF\xD0\xBD\xD0\xB2\xD0\xB0\xD1\x80\xD1\x8C-\xD0\x9C\xD0\xB0\xD1\x80\xD1\x82";

// Builds a fresh folder for each test that holds a menu file, jzmnth.mnu, and the two month lists
// that its lines name. Both the deposit path and Space->MstPath point into that folder, so the
// selectors look up the language and month files there.
class IssueListSelectorTest : public FormatFixture {
protected:
    // The base SetUp runs first, because Space is only there after it and the lines below replace
    // its MstPath.
    void SetUp() override {
        FormatFixture::SetUp();
        // mkdtemp fills in the trailing six X's in place, so pattern itself becomes the folder's
        // name.
        std::string pattern = (fs::path(TOLMA_TEST_BINARY_DIR) / "issuesXXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // Kept so TearDown can put the deposit path back for the tests that run later.
        savedDeposit_ = tolma::GetDepositPath();
        tolma_init_DepositPath(((root_ / "deposit").string() + "/").c_str());
        // The old path is released with free before it is replaced by a strdup copy, which must be
        // released the same way.
        std::free(Space->MstPath);
        Space->MstPath = strdup((root_ / "CAT").string().c_str());
        // The lines come in pairs: a language code, then the file of its month list. The final
        // code, last, has no file line after it, which NoMonthListWhenAStepFindsNothing relies on.
        Write("jzmnth.mnu", "eng\r\nmonths_en.txt\r\nrus\r\nmonths_ru.txt\r\nlast\r\n");
        Write("months_en.txt", "January\r\nFebruary\r\nMarch\r\nApril\r\n");
        Write("months_ru.txt", kRussianMonths);
    }
    // Errors from remove_all go into ec, so a folder that cannot be removed does not throw during
    // teardown.
    void TearDown() override {
        tolma_init_DepositPath(savedDeposit_.c_str());
        FormatFixture::TearDown();
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Binary mode writes the \r\n pairs and the single-byte Russian text exactly as given.
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(root_ / name, std::ios::binary) << bytes;
    }

    // Through the frame's dispatch (the export would leave the result in the
    // library's buffer, which other tests expect empty).
    std::string Call(const char* argument) {
        std::string text;
        std::string result;
        // The output comes back in result, which this helper returns.
        tolma::UniforCall call(text, result);
        call.Context = Space;
        call.Slot = 0;
        tolma::RunUnifor(call, argument);
        return result;
    }

    fs::path root_;
    std::string savedDeposit_;
};

// U sorts the numbers and folds runs into ranges: 1,2,3,5,7,8,9,10 gives 1-3, 5 and 7-10. V
// expands ranges into the sorted list. Lower-case letters work the same, a trailing \r\n is
// ignored, and a bare letter gives empty text. A record without a language leaves month names as
// they are.
TEST_F(IssueListSelectorTest, ListFollowsTheSelectorLetter) {
    SetRecord(1, {});
    const std::pair<const char*, const char*> cases[] = {
        {"U1,2,3,5,7,8,9,10", "1-3,5,7-10"},
        {"V1-3,5,7-10", "1,2,3,5,7,8,9,10"},
        {"u4,5", "4,5"},
        {"U3,1,2\r\n", "1-3"},
        {"v3,1,2", "1,2,3"},
        {"U", ""},
        {"V", ""},
        {"U Jan,Feb,Mar", "Jan,Feb,Mar"},  // no language, no month list
    };
    for (const auto& [argument, result] : cases) EXPECT_EQ(Call(argument), result) << argument;
    // The same selectors reached from a format program, through both the &uf and &unifor
    // spellings.
    EXPECT_EQ(Run("&uf('U3,1,2') '|' &unifor('V2-4')").Text, "1-3|2,3,4");
}

TEST_F(IssueListSelectorTest, MonthListOfTheRecordsLanguage) {
    // The language code is read from field 101 of the record.
    SetRecord(1, {{101, "ENG"}});  // codes compare without regard to ASCII case
    // Jan, feb and MAR match the first three lines of months_en.txt without regard to case, so
    // they fold into a range written with the list's full names.
    EXPECT_EQ(Call("UJan,feb,MAR"), "January-March");
    EXPECT_EQ(Call("VJan-Mar"), "January,February,March");
    // Two adjacent months stay a list, just as 4,5 does in the numeric case, so a range needs at
    // least three in a row.
    EXPECT_EQ(Call("Ufeb,mar"), "February,March");
    SetRecord(1, {{101, "rus"}});
    // The rus code selects months_ru.txt.
    EXPECT_EQ(Call("U\xD1\x8F\xD0\xBD\xD0\xB2,\xD1\x84\xD0\xB5\xD0\xB2,\xD0\xBC\xD0\xB0\xD1\x80"), kRussianJanToMar);
    EXPECT_EQ(Call((std::string("V") + kRussianJanToMar).c_str()),
              "\xD0\xAF\xD0\xBD\xD0\xB2\xD0\xB0\xD1\x80\xD1\x8C,\xD0\xA4\xD0\xB5\xD0\xB2\xD1\x80\xD0\xB0\xD0\xBB\xD1\x8C,"
              "\xD0\x9C\xD0\xB0\xD1\x80\xD1\x82");
}

// Each failed step of the lookup gives back the argument unchanged: a code with no file line after
// it, a code the menu lacks, a record without field 101, a month file that is gone, and a menu
// that is gone.
TEST_F(IssueListSelectorTest, NoMonthListWhenAStepFindsNothing) {
    const char* codes[] = {"last", "fre", ""};  // last line of the menu; unlisted; no code
    for (const char* code : codes) {
        // The empty code stands for a record that has no field 101 at all, rather than a field 101
        // that is empty.
        if (*code != 0) {
            SetRecord(1, {{101, code}});
        } else {
            SetRecord(1, {{200, "x"}});
        }
        EXPECT_EQ(Call("UJan,Feb,Mar"), "Jan,Feb,Mar") << code;
        EXPECT_EQ(Call("VJan-Mar"), "Jan-Mar") << code;
    }
    SetRecord(1, {{101, "eng"}});
    // The menu still names months_en.txt after it is removed, so only the month-file step fails
    // here. The next removal makes the menu step fail.
    fs::remove(root_ / "months_en.txt");
    EXPECT_EQ(Call("VJan-Mar"), "Jan-Mar");
    fs::remove(root_ / "jzmnth.mnu");
    EXPECT_EQ(Call("VJan-Mar"), "Jan-Mar");
}

}  // namespace
}  // namespace tolma_test
