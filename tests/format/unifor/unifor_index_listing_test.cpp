// Selector "8": the outputs of index-definition lines of a database (BOOKS,
// named in the data folder's BOOKS.PAR) for one of its records, chosen by
// MFN or by a term's first posting, filtered by tag, method and prefix.
#include "engine/format/unifor/unifor_index_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "unifor_test_support.h"
#include "unifor_file_tree.h"

namespace tolma_test {
namespace {

const char kDefinition[] =
    "200 0 'T=',v200\r\n"
    "700 0 'A=',v700/'B=',v701\r\n"
    "700 8 '/K=',v700,'/rest'\r\n"
    "700 6 '/K=',v700,'Y/rest'\r\n"
    "300 0 '%'\r\n"
    "x 0 'never'\r\n"
    "200 y 'never'\r\n"
    "0 0 'never'\r\n";

class UniforIndexListing : public FileTreeTest {
protected:
    void SetUp() override {
        FileTreeTest::SetUp();
        Write(root_ + "/data/books/BOOKS.FST", kDefinition);
        Write(root_ + "/data/books/OTHER.FST", "200 0 'other ',v200\r\n");
        MakeBooks(
            5,
            [](int mfn) {
                return RecordFields{{200, "War" + std::to_string(mfn)}, {700, "x"}, {701, "y"}};
            },
            4, {{"A=X", tolma::TPosting{3, 700, 1, 1}}});
    }
    void Check(const std::vector<std::pair<std::string, std::string>>& cases) {
        for (const auto& [argument, expected] : cases) EXPECT_EQ(CallUnifor(space_, argument), expected) << argument;
    }
};

TEST_F(UniforIndexListing, OutputsOfTheChosenLines) {
    Check({
        {"8BOOKS,@5,,0,0", "\r\nT=War5\r\nA=x\rB=y"},
        {"8BOOKS,@5,,200,0", "\r\nT=War5"},
        {"8BOOKS,@5,BOOKS.FST,x,0", "\r\nT=War5\r\nA=x\rB=y"},  // a tag that is no number: every tag
        {"8BOOKS,@5,,0,0,b=", "\r\nB=y"},                       // prefix, any letter case; lines split at CR
        {"8BOOKS,@5,,0,8,K=X", "\r\n/K=x/rest"},
        {"8BOOKS,@5,,0,6,K=X", ""},                             // "/K=xY/" is not "K=X"
        {"8BOOKS,@5,,0,6,K=XY", "\r\n/K=xY/rest"},
        {"8BOOKS,@5,,0,8", "\r\n/K=x/rest"},
        {"8BOOKS,@5,,0,3", ""},
        {"8BOOKS,@5,OTHER,0,0", "\r\nother War5"},              // ".FST" added
        {"8BOOKS,@4,,200,0", "\r\nT=War4"},                     // a deleted record all the same
        {"8BOOKS,/A=X/,,200,0", "\r\nT=War3"},                  // the term's first posting
        {"8BOOKS,/a=x/;,200,0", "\r\nT=War3"},
        {"8BOOKS,/A=Y/,,200,0", ""},
    });
}

TEST_F(UniforIndexListing, MalformedOrMissingParts) {
    Check({
        {"8BOOKS,@5,,0", ""},      // no method
        {"8BOOKS,@5,,0,-1", ""},
        {"8BOOKS,@5,,0,x", ""},
        {"8BOOKS,@5,", ""},
        {"8BOOKS,@0,,0,0", ""},
        {"8BOOKS,@9,,0,0", ""},    // beyond the last record
        {"8BOOKS,@5,MISSING,0,0", ""},
        {"8BOOKS,@5,../books/BOOKS.FST,0,0", ""},  // the definition must be a plain name
        {"8NOPE,@5,,0,0", ""},
        {"8BOOKS", ""},
        {"8BOOKS,", ""},
        {"8BOOKS,/A=X/", ""},
    });
}

TEST_F(UniforIndexListing, DefinitionKeptInTheFileCache) {
    tolma_set_options(1, 0, 0);
    Check({{"8BOOKS,@5,,200,0", "\r\nT=War5"}});
    Write(root_ + "/data/books/BOOKS.FST", "200 0 'changed'\r\n");
    Check({{"8BOOKS,@5,,200,0", "\r\nT=War5"}});
    tolma_set_options(0, 0, 0);
    Check({{"8BOOKS,@5,,200,0", "\r\nchanged"}});
}

TEST(UniforIndexOutput, WhatAnOutputContributes) {
    const std::vector<std::tuple<std::string, int32_t, std::string, std::string>> cases = {
        {"", 0, "", ""},
        {"%", 0, "", ""},
        {"\r", 0, "", ""},
        {"%\r", 0, "", ""},
        {"abc", 0, "", "\r\nabc"},
        {"A=1\r\nb=2\nA=3", 0, "A=", "\r\nA=1\r\nA=3"},
        {"/K=X/1", 8, "K=X", "\r\n/K=X/1"},
        {"/K=XY/1", 8, "K=X", ""},
        {"/K=X", 8, "K=X", ""},  // no second delimiter
        {"A=1", 3, "A=", ""},    // other methods keep nothing under a prefix
    };
    for (const auto& [output, method, prefix, expected] : cases) {
        std::string out;
        tolma::AppendIndexOutput(out, output, method, prefix);
        EXPECT_EQ(out, expected) << output << " " << method << " " << prefix;
    }
}

}  // namespace
}  // namespace tolma_test
