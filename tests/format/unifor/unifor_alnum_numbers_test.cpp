// Next values of alphanumeric numbers: "+C" on a text, "+W" on a list given
// in the argument and "+X" on the numbers that a dictionary holds under a
// prefix.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/format/unifor/unifor_alnum_numbers.h"
#include "engine/foundation/posting.h"
#include "engine/storage/db_context.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_insertion.h"
#include "include/tolma64.h"
#include "unifor_test_support.h"

namespace tolma_test {
namespace {

using Case = std::pair<std::string, std::string>;

void CheckCases(TDbSpace* space, const std::vector<Case>& cases) {
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(CallUnifor(space, argument), expected) << argument;
    }
}

TEST(UniforAlnumNumbers, IncrementInsideText) {
    CheckCases(nullptr, {
                            {"+C99", "100"},
                            {"+C-5", "-4"},
                            {"+C5-", "5-1"},
                            {"+C", "1"},
                            {"+CA007", "A8"},
                            {"+C2024/0099", "2024/100"},
                            {"+C12AB", "13AB"},
                            {"+CABC-", "ABC-1"},
                            {"+CA-B-5", "A-B-5"},
                            {"+CAB12CD", "AB12CD"},
                            {"+CABC", "ABC"},
                            {"+C2147483647", "2147483648"},  // 64-bit arithmetic
                            {"+C99999999999", "100000000000"},
                            {"+C 7", "8"},
                        });
}

TEST(UniforAlnumNumbers, IncrementBeyondSixtyFourBitsGivesZero) {
    CheckCases(nullptr, {{"+CA99999999999999999999", "0"}, {"+C99999999999999999999X", "0"}});
}

TEST(UniforAlnumNumbers, NextAfterListedNumbers) {
    CheckCases(nullptr, {
                            {"+W0001?0003?#0002", "0001@0003"},
                            {"+W0005?#0002", ""},                // the entry is greater
                            {"+W0005#0002", "3"},                // no "?": no items
                            {"+WINV-0005?#inv-0010", "INV-0005@INV-0011"},
                            {"+WINV-0005?#INV-0010#A-9", "INV-0005@INV-0011"},
                            {"+WINV-0005?#inv-0010#A-A", "INV-0010"},  // no "9": no prefix handling
                            {"+WINV-0010?#inv-0010#A-A", ""},          // the template is listed
                            {"+WA12?#A12", "A12@A13"},
                            {"+W?#A-B-5", "A-B-6"},
                            {"+W#0002", ""},                     // empty list part
                            {"+W0001?", ""},                     // empty template
                            {"+W0001?#", ""},
                            {"+WX?#12AB", "13AB"},               // suffix, no entry compatible
                            {"+W10AB?#12AB", "10AB@13AB"},       // suffix case
                            {"+W10XY?#12AB", "13AB"},            // suffix differs
                            {"+WB001?A001?#A005", "A001@A6"},    // prefix must match; no width without a separator
                            {"+WA001?#A0x5", "A0X5"},            // not well formed: unchanged
                        });
}

TEST(UniforAlnumNumbers, MasksWithStarsAndLiterals) {
    const std::vector<std::string> existing = {"AB-0007"};
    // "*" covers the letter run; the digit run starts after the literal.
    EXPECT_EQ(tolma::UniforMaskedNumber(existing, "ab-0010", "*-9"), "AB-0007@AB-0011");
    // Lower-case "a" matches the letter run in the pattern test, but walks as
    // a one-character literal, so the digit run is not located after it.
    EXPECT_EQ(tolma::UniforMaskedNumber({}, "A-5", "a-9"), "A-6");
    EXPECT_EQ(tolma::UniforMaskedNumber({}, "AB-5", "a-9"), "AB-5");
    // A template that does not fit its mask loses prefix handling.
    EXPECT_EQ(tolma::UniforMaskedNumber({}, "AB-5", "9-A"), "AB-5");
    EXPECT_EQ(tolma::UniforMaskedNumber({}, "0042", "9"), "43");  // a plain number loses its zeros
}

TEST(UniforAlnumNumbers, ResultLettersAreUpperCasedCyrillic) {
    // «инв-9» gives «ИНВ-10».
    EXPECT_EQ(tolma::UniforMaskedNumber({}, "\xD0\xB8\xD0\xBD\xD0\xB2-9", ""),
              "\xD0\x98\xD0\x9D\xD0\x92-10");
}

// "+X" over a small dictionary: INV-0003, INV-0005 and INV-0007 posted,
// INV-0001 with its only posting deleted, and OTHER.
class UniforDictionaryNumbers : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::string(TOLMA_TEST_BINARY_DIR) + "/alnum_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        const std::string base = folder_ + "/db";
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
        for (const char* ext : {".n01", ".l01", ".ifp"}) std::ofstream(base + ext, std::ios::binary);
        TDbSpace* terms = tolma::CreateContext();
        ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*terms, base.c_str()), 0);
        for (const char* term : {"INV-0001", "INV-0003", "INV-0005", "INV-0007", "OTHER"}) {
            ASSERT_EQ(tolma::InsertTermPosting(*terms, term, tolma::TPosting{1, 1, 1, 1}), 0);
        }
        ASSERT_EQ(tolma::DeletePosting(*terms, "INV-0001", tolma::TPosting{1, 1, 1, 1}), 0);
        tolma::DestroyContext(terms);
        space_ = Tolmainit();
        ASSERT_EQ(Tolmainitterm(space_, base.c_str()), 0);
    }
    void TearDown() override {
        Tolmaclose(space_);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::string folder_;
    TDbSpace* space_ = nullptr;
};

TEST_F(UniforDictionaryNumbers, NumbersUnderThePrefix) {
    CheckCases(space_, {
                           {"+XINV-#0010", "0003@0011"},  // the first compatible number is not greater
                           {"+XINV-#0002", ""},           // 0003 is greater; 0001 has no posting
                           {"+Xinv-#0002", "3"},          // looked up as written: nothing found
                           {"+XNONE#0002", "3"},          // nothing under the prefix
                           {"+X#0002", ""},               // empty prefix
                           {"+XINV-", ""},                // no "#"
                       });
}

TEST(UniforAlnumNumbersNoDictionary, ContextWithoutInvertedFileUsesNoNumbers) {
    TDbSpace* space = Tolmainit();
    EXPECT_EQ(CallUnifor(space, "+XINV-#0002"), "3");
    Tolmaclose(space);
}

}  // namespace
}  // namespace tolma_test
