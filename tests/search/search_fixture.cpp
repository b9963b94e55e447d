// Scratch databases of the search tests.
#include "search/search_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "engine/search/search_driver.h"
#include "engine/search/term_evaluator.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_insertion.h"
#include "test_support.h"

namespace search_test {

// Builds scratch databases for the search tests and runs searches over them. The constructor
// creates a new database in a temporary folder, writes any given records into its master file,
// then inserts the postings. Insert and Remove both go through Update, which reopens the inverted
// file for update, adds or deletes each posting, and then reopens the master and inverted files
// for reading, so later searches see the change. Term, Step and Search run one term, one step or a
// whole expression and return the MFNs found.
TSearchDb::TSearchDb(const TTermPostings& terms, const std::string& name,
                     const std::vector<std::vector<std::pair<int32_t, std::string>>>& records) {
    Folder_ = test_support::MakeTempFolder("search", TOLMA_TEST_BINARY_DIR);
    EXPECT_FALSE(Folder_.empty());
    Base_ = Folder_ + "/" + name;
    EXPECT_EQ(TolmainitNewDB(Base_.c_str()), 0);
    Space_ = Tolmainit();
    if (!records.empty()) {
        EXPECT_EQ(Tolmainitmst(Space_, Base_.c_str(), 1), 0);
        for (const auto& fields : records) {
            Tolmanewrec(Space_, 0);
            for (const auto& [tag, text] : fields) EXPECT_EQ(Tolmafldadd(Space_, 0, tag, 0, text.c_str()), 0);
            EXPECT_EQ(TolmaRecUpdate0(Space_, 0, 0), 0);
        }
    }
    // Insert always ends by opening for reading, so even an empty term list leaves a searchable
    // database.
    Insert(terms);
}

TSearchDb::~TSearchDb() {
    Tolmaclose(Space_);
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(Folder_, ignored);
}

void TSearchDb::OpenForReading() {
    EXPECT_EQ(Tolmainitmst(Space_, Base_.c_str(), 1), 0);
    EXPECT_EQ(Tolmainitterm(Space_, Base_.c_str()), 0);
}

void TSearchDb::Update(const TTermPostings& terms, bool remove) {
    // The reading view is closed before the update open, and closed again after the loop to end
    // the update before reading resumes.
    Tolmacloseterm(Space_);
    ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*Space_, Base_.c_str()), 0);
    for (const auto& [term, postings] : terms) {
        for (const TPosting& p : postings) {
            const auto status = remove ? tolma::DeletePosting(*Space_, term.c_str(), p)
                                       : tolma::InsertTermPosting(*Space_, term.c_str(), p);
            // An ASSERT returns from Update at the first failure, leaving the inverted file open
            // for update and not reopened for reading.
            ASSERT_EQ(status, tolma::kOk) << term;
        }
    }
    Tolmacloseterm(Space_);
    OpenForReading();
}

void TSearchDb::Insert(const TTermPostings& terms) { Update(terms, false); }

void TSearchDb::Remove(const TTermPostings& terms) { Update(terms, true); }

TMfns TSearchDb::Term(const std::string& term, const tolma::TSearchBuild& build, uint8_t code, int32_t maxMfn) {
    tolma::TBitList bits(100);
    // BitsOf turns the marked bits into MFNs, so bit 98 comes back as MFN 99.
    tolma::EvaluateSearchTerm(build, *Space_, term, code, bits, nullptr, nullptr, maxMfn, -1, -1);
    return BitsOf(bits);
}

TMfns TSearchDb::Step(const std::vector<std::string>& terms, uint8_t code, const tolma::TSearchBuild& build) {
    std::vector<tolma::TStepOperand> ops;
    for (const std::string& t : terms) ops.push_back({t, nullptr});
    TIntList result;
    EXPECT_EQ(tolma::EvaluateSearchStep(build, Space_, ops, code, 40000, result), 0);
    return ListOf(result);
}

TMfns TSearchDb::Search(const std::string& expression, const tolma::TSearchBuild& build) {
    TIntList result;
    EXPECT_EQ(tolma::RunSearchExpression(build, Space_, expression, result), 0) << expression;
    return ListOf(result);
}

TMfns BitsOf(const tolma::TBitList& bits) {
    TMfns out;
    for (int32_t i = 0; i < bits.Count; ++i) {
        // Bits are zero-based and MFNs one-based: bit 0 is MFN 1.
        if (bits.GetBit(i)) out.push_back(i + 1);
    }
    return out;
}

// Keeps the list's own order and any duplicates.
TMfns ListOf(const TIntList& list) { return TMfns(list.Items, list.Items + list.Count); }

}  // namespace search_test
