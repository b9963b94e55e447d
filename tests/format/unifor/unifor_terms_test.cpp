// Dictionary selectors over a small database on disk (BOOKS, named in the
// data folder's BOOKS.PAR) and a second inverted file OTHER without a
// parameter file: neighbours ("+9N", "+9P"), postings counts ("J", "+3J")
// and the first posting's elements ("+P").
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "unifor_test_support.h"
#include "unifor_file_tree.h"

namespace tolma_test {
namespace {

class UniforTerms : public FileTreeTest {
protected:
    void SetUp() override {
        FileTreeTest::SetUp();
        const TermPostings postings = {
            {"A=SMITH", {5, 700, 2, 1}}, {"A=SMITH", {3, 701, 4, 1}}, {"K=AB", {1, 1, 1, 1}},
            {"K=AB", {2, 1, 1, 1}},      {"K=ABC", {1, 1, 1, 1}},     {"K=ABC", {2, 1, 1, 1}},
            {"K=ABC", {3, 1, 1, 1}},     {"K=AC", {1, 1, 1, 1}},      {"K=AC", {2, 1, 1, 1}},
            {"K=AC", {3, 1, 1, 1}},      {"K=AC", {4, 1, 1, 1}},      {"K=DEAD", {1, 1, 1, 1}},
            {"K=X", {1, 1, 1, 1}},       {"Z=LAST", {1, 1, 1, 1}}};
        const std::string books =
            MakeBooks(5, [](int mfn) { return RecordFields{{700, "r" + std::to_string(mfn)}}; }, 0, postings, "K=DEAD");
        WriteTerms(root_ + "/data/OTHER", {{"X=1", {1, 1, 1, 1}}, {"X=1", {2, 1, 1, 1}}}, "");
        Tolmaclose(space_);
        space_ = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space_, books.c_str(), 1), 0);
        ASSERT_EQ(Tolmainitterm(space_, books.c_str()), 0);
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
        {"+P0,A=SMITH", "3"},  // an empty name: the call's database
        {"+P2,A=SMITH", "4"},
        {"+P0,", ""},
        {"+P0BOOKS,", ""},
        {"+P0OTHER,X=1", ""},  // no parameter file
    });
}

}  // namespace
}  // namespace tolma_test
