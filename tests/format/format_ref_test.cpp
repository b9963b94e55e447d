// REF and L over a small database on disk: records 1 to 10, record 5 with
// field 200 "Abc", record 7 logically deleted; the dictionary holds ABC
// (records 5 and 9) and XYZ (record 3).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/posting.h"
#include "engine/storage/db_context.h"
#include "engine/storage/term_insertion.h"
#include "include/tolma64.h"

namespace tolma_test {
namespace {

// Fixture over one database folder per test: SetUp builds records and terms with separate handles,
// then reopens the base in space_, which every test formats through.
class RefTest : public ::testing::Test {
protected:
    // The character tables and options are set before any database call. mkdtemp rewrites the
    // XXXXXX in place, so the pattern is copied into a writable, NUL-ended buffer.
    void SetUp() override {
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        tolma_set_options(0, 0, 0);
        std::string pattern = std::string(TOLMA_TEST_BINARY_DIR) + "/ref_XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
        folder_ = buffer.data();
        base_ = folder_ + "/db";
        ASSERT_EQ(TolmainitNewDB(base_.c_str()), 0);
        TDbSpace* writer = Tolmainit();
        ASSERT_EQ(Tolmainitmst(writer, base_.c_str(), 1), 0);
        // Field 210 holds mfn+1, so record 4 carries 5 and VAL(V210) there points REF at record 5.
        // Record 7 is deleted before its update is written.
        for (int mfn = 1; mfn <= 10; ++mfn) {
            ASSERT_EQ(Tolmanewrec(writer, 0), 0);
            const std::string text = mfn == 5 ? "Abc" : "r" + std::to_string(mfn);
            ASSERT_EQ(Tolmafldadd(writer, 0, 200, 0, text.c_str()), 0);
            ASSERT_EQ(Tolmafldadd(writer, 0, 210, 0, std::to_string(mfn + 1).c_str()), 0);
            if (mfn == 7) {
                ASSERT_EQ(Tolmarecdel(writer, 0), 0);
            }
            ASSERT_EQ(TolmaRecUpdate0(writer, 0, 0), 0);
        }
        Tolmaclose(writer);

        // Each temporary ofstream creates an empty file, so the inverted file exists before it is
        // opened for update.
        for (const char* ext : {".n01", ".l01", ".ifp"}) std::ofstream(base_ + ext, std::ios::binary);
        TDbSpace* terms = tolma::CreateContext();
        ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*terms, base_.c_str()), 0);
        // ABC goes in for record 9 before record 5, yet LooksTermsUp expects L('ABC') to give 5.
        ASSERT_EQ(tolma::InsertTermPosting(*terms, "ABC", tolma::TPosting{9, 200, 1, 1}), 0);
        ASSERT_EQ(tolma::InsertTermPosting(*terms, "ABC", tolma::TPosting{5, 200, 1, 1}), 0);
        ASSERT_EQ(tolma::InsertTermPosting(*terms, "XYZ", tolma::TPosting{3, 200, 1, 1}), 0);
        tolma::DestroyContext(terms);

        // The writer is closed before this handle opens the base. Record 1 is loaded into slot 0,
        // which is why a top-level V200 yields "r1".
        space_ = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space_, base_.c_str(), 3), 0);
        ASSERT_EQ(Tolmainitterm(space_, base_.c_str()), 0);
        TolmaInitUACTAB(space_);
        ASSERT_EQ(TolmaRecord(space_, 0, 1), 0);
    }
    // The handle is closed before its files are removed. The error_code overload keeps a failed
    // removal from throwing.
    void TearDown() override {
        Tolmaclose(space_);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // The program gets a leading "!" and is formatted over the single slot range [slot, slot+1).
    // The output limit is 32000. OutputText is read only after Tolma_Format returns.
    std::pair<int32_t, std::string> Run(const std::string& program, int32_t slot = 0) {
        EXPECT_EQ(Tolma_InitPFT(space_, ("!" + program).c_str()), 0);
        const int32_t code = Tolma_Format(space_, slot, slot + 1, 0, 32000, "TOLMA64");
        return {code, space_->OutputText};
    }

    // Each case maps a program to its expected text and return code. The program is printed with
    // any mismatch.
    void Check(const std::vector<std::pair<std::string, std::pair<const char*, int32_t>>>& cases) {
        for (const auto& [program, expected] : cases) {
            const auto [code, text] = Run(program);
            EXPECT_EQ(text, expected.first) << program;
            EXPECT_EQ(code, expected.second) << program;
        }
    }

    std::string folder_;
    std::string base_;
    TDbSpace* space_ = nullptr;
};

// A fractional number is cut (5.9 gives record 5). Record 0, 11, -1 and the deleted record 7 each
// add nothing. After REF, V200 reads record 1 again, hence "Abcr1".
TEST_F(RefTest, FormatsOtherRecords) {
    Check({
        {"REF(5, V200)", {"Abc", 0}},
        {"REF(5, V200, '!')", {"Abc!", 0}},
        {"REF(2+3, V200)", {"Abc", 0}},
        {"REF(5.9, V200)", {"Abc", 0}},
        {"REF(0, V200) REF(11, V200) REF(-1, V200) 'x'", {"x", 0}},
        {"REF(7, V200) 'x'", {"x", 0}},  // logically deleted
        {"REF(5, V200) V200", {"Abcr1", 0}},
        {"REF(5, MFN(2) &uf('x'))", {"05", 0}},
        {"REF(4, REF(VAL(V210), V200))", {"Abc", 0}},
        {"REF(4, REF(VAL(V210), REF(VAL(V210), V200)))", {"", 0}},
        {"REF(4, REF(V210, V200))", {"", 28}},  // a third slot is not there
        {"REF(5 V200)", {"", 28}},
        {"REF('5', V200)", {"", 28}},
        {"REF(5,)", {"", 99}},
        {"REF(5, V200", {"Abc", 19}},
        {"REF(7, V200", {"", 19}},
        {"IF REF(5, V200) = 'Abc' THEN 'yes' FI", {"yes", 0}},
    });
}

// A failure inside the referenced items ends the run and leaves later runs
// as they were: style tags are converted again at the top level.
TEST_F(RefTest, FailureInsideRefLeavesLaterRunsAlone) {
    // The first and third cases are identical, so the failing REF between them must not change how
    // the next run formats.
    Check({
        {"'</>a [[b]]word[[/b]] z'", {"</>a <b>word</b> z", 0}},
        {"REF(5, F(1E300 * 1E300))", {"", TOLMA_FORMAT_INTERNAL_FAILURE}},
        {"'</>a [[b]]word[[/b]] z'", {"</>a <b>word</b> z", 0}},
        {"'</>a [[b]]word[[/b]] z' REF(5, V200)", {"</>a <b>word</b> zAbc", 0}},
    });
}

// Record 1 is placed in slot 2 and formatting starts there. REF then finds no free slot and adds
// nothing, while 'x' still prints with code 0.
TEST_F(RefTest, NoFreeSlotWritesNothing) {
    ASSERT_EQ(TolmaRecord(space_, 2, 1), 0);
    const auto [code, text] = Run("REF(5, V200) 'x'", 2);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text, "x");
}

// A term not found gives 0, so "+ 1" prints 1. This holds for an empty term, no argument and a
// 300-letter term. Letter case and trailing blanks do not change the lookup.
TEST_F(RefTest, LooksTermsUp) {
    std::string long300(300, 'A');
    Check({
        {"F(L('ABC'), 1, 0) F(L('abc'), 1, 0) F(L('abc  '), 1, 0)", {"555", 0}},
        {"F(L('XYZ'), 1, 0) F(L('NONE') + 1, 1, 0) F(L('') + 1, 1, 0) F(L() + 1, 1, 0)", {"3111", 0}},
        {"IF L(REF(5, V200)) > 0 THEN 'indexed' FI", {"indexed", 0}},
        {"F(L('" + long300 + "') + 1, 1, 0)", {"1", 0}},
    });
}

}  // namespace
}  // namespace tolma_test
