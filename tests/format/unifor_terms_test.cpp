// Dictionary selectors over a small database on disk (BOOKS, named in the
// data folder's BOOKS.PAR) and a second inverted file OTHER without a
// parameter file: neighbours ("+9N", "+9P"), postings counts ("J", "+3J")
// and the first posting's elements ("+P").
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/foundation/posting.h"
#include "engine/storage/db_context.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_insertion.h"
#include "unifor_call.h"
#include "unifor_file_tree.h"

namespace tolma_test {
namespace {

using tolma::TPosting;

class UniforTerms : public FileTreeTest {
protected:
    void SetUp() override {
        FileTreeTest::SetUp();
        const std::string books = root_ + "/data/books/BOOKS";
        std::filesystem::create_directories(root_ + "/data/books");
        Write(root_ + "/data/BOOKS.PAR", "1=" + root_ + "/data/books/\r\n2=" + root_ + "/data/books/\r\n");
        ASSERT_EQ(TolmainitNewDB(books.c_str()), 0);
        TDbSpace* writer = Tolmainit();
        ASSERT_EQ(Tolmainitmst(writer, books.c_str(), 1), 0);
        for (int mfn = 1; mfn <= 5; ++mfn) {
            ASSERT_EQ(Tolmanewrec(writer, 0), 0);
            ASSERT_EQ(Tolmafldadd(writer, 0, 700, 0, ("r" + std::to_string(mfn)).c_str()), 0);
            ASSERT_EQ(TolmaRecUpdate0(writer, 0, 0), 0);
        }
        Tolmaclose(writer);
        Terms(books, {{"A=SMITH", {5, 700, 2, 1}},
                      {"A=SMITH", {3, 701, 4, 1}},
                      {"K=AB", {1, 1, 1, 1}},
                      {"K=AB", {2, 1, 1, 1}},
                      {"K=ABC", {1, 1, 1, 1}},
                      {"K=ABC", {2, 1, 1, 1}},
                      {"K=ABC", {3, 1, 1, 1}},
                      {"K=AC", {1, 1, 1, 1}},
                      {"K=AC", {2, 1, 1, 1}},
                      {"K=AC", {3, 1, 1, 1}},
                      {"K=AC", {4, 1, 1, 1}},
                      {"K=DEAD", {1, 1, 1, 1}},
                      {"K=X", {1, 1, 1, 1}},
                      {"Z=LAST", {1, 1, 1, 1}}},
              "K=DEAD");
        Terms(root_ + "/data/OTHER", {{"X=1", {1, 1, 1, 1}}, {"X=1", {2, 1, 1, 1}}}, "");
        Tolmaclose(space_);
        space_ = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space_, books.c_str(), 1), 0);
        ASSERT_EQ(Tolmainitterm(space_, books.c_str()), 0);
    }

    // An inverted file at base with the postings, then the one posting of
    // deadTerm deleted.
    void Terms(const std::string& base, const std::vector<std::pair<std::string, TPosting>>& postings,
               const std::string& deadTerm) {
        for (const char* ext : {".n01", ".l01", ".ifp"}) Write(base + ext, "");
        TDbSpace* terms = tolma::CreateContext();
        ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*terms, base.c_str()), 0);
        for (const auto& [term, posting] : postings) ASSERT_EQ(tolma::InsertTermPosting(*terms, term.c_str(), posting), 0);
        if (!deadTerm.empty()) {
            ASSERT_EQ(tolma::DeletePosting(*terms, deadTerm.c_str(), TPosting{1, 1, 1, 1}), 0);
        }
        tolma::DestroyContext(terms);
    }

    void Check(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& [argument, expected] : cases) EXPECT_EQ(CallUnifor(space_, argument), expected) << argument;
    }
};

TEST_F(UniforTerms, Neighbours) {
    Check({
        {"+9N,K=AB", "K=ABC"},
        {"+9N,K=ABC", "K=AC"},
        {"+9N,K=AC", "K=X"},  // K=DEAD has no posting left
        {"+9N,k=ab", "K=ABC"},
        {"+9N,K=ABB", "K=ABC"},  // absent: the term that follows its place
        {"+9N,K=AD", "K=X"},     // absent, and what follows has no posting
        {"+9N,Z=LAST", ""},
        {"+9NK=AB", ""},
        {"+9NBOOKS,K=AB", "K=ABC"},
        {"+9Nbooks,K=AB", "K=ABC"},  // another name: opened through its parameter file
        {"+9NOTHER,X=0", "X=1"},     // no parameter file: the data folder
        {"+9NNOPE,K=AB", ""},
        {"+9N../books/BOOKS,K=AB", ""},
        {"+9P,K=X", "K=AC"},
        {"+9P,K=ABB", "K=AB"},
        {"+9P,A=SMITH", ""},
        {"+9P,A=A", ""},
        {"+9N,K=AB" + std::string(300, 'B'), "K=ABC"},  // cut to 254 bytes first
    });
}

TEST_F(UniforTerms, LongTermIsCutOnACharacterBoundary) {
    std::string term = "K=A";
    for (int i = 0; i < 200; ++i) term += "\xD0\xAF";  // Я, two bytes each
    Check({{"+9N," + term, "K=X"}, {"+9P," + term, "K=AC"}});
}

TEST_F(UniforTerms, PostingCounts) {
    Check({
        {"J,K=ABC", "3"},
        {"JBOOKS,k=abc", "3"},
        {"Jbooks,K=ABC", "3"},  // a second context on the same files
        {"J,K=ABD", ""},
        {"J,K=DEAD", "0"},
        {"JOTHER,X=1", "2"},
        {"JNOPE,X=1", ""},
        {"J", ""},
        {"+3JBOOKS,K=ABC", "3"},
        {"+3JBOOKS,K=ABD", "0"},
        {"+3JBOOKS,K=A", "2"},  // the next term counts when it begins with the text
        {"+3JBOOKS,K=AB$", "5"},
        {"+3Jbooks,k=ab$", "5"},  // names compared without regard to case
        {"+3jBOOKS,K=AB", "2"},
        {"+3J,Z=$", "1"},         // to the end of the dictionary
        {"+3JNOPE,K=AB", "0"},
        {"+3JBOOKS", "0"},
    });
}

TEST_F(UniforTerms, FirstPosting) {
    Check({
        {"+P0BOOKS,A=SMITH", "3"},
        {"+P1BOOKS,A=SMITH", "701"},
        {"+P2BOOKS,a=smith", "4"},
        {"+P3BOOKS,A=SMITH", ""},
        {"+P0BOOKS,A=SMIT", ""},  // the term itself must exist
        {"+P0BOOKS,K=DEAD", ""},
        {"+P0,A=SMITH", ""},
        {"+P0BOOKS,", ""},
        {"+P0OTHER,X=1", ""},  // no parameter file
    });
}

}  // namespace
}  // namespace tolma_test
