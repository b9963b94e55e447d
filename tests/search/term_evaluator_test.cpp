// The search-term evaluator on a small database with postings placed by hand:
// prefixes, truncation, ranges, qualifiers, quotes, word forms, bounds, the
// count cache and the hit tag map.
#include "engine/search/term_evaluator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "engine/foundation/code_pages.h"
#include "engine/search/exported_term_source.h"
#include "engine/search/search_driver.h"
#include "engine/search/term_state.h"
#include "search/search_fixture.h"

namespace {

using namespace search_test;
using tolma::SearchState;

// Terms of the main fixture (postings P(mfn, tag, occurrence, position)).
TTermPostings MainTerms() {
    return {
        {"K=ABC", {P(1, 200), P(2, 700)}},
        {"K=ABCD", {P(3, 200)}},
        {"K=ABD", {P(4, 200)}},
        {"K=ABE", {P(9, 200)}},  // emptied by the fixture
        {"K=ABF", {P(5, 300)}},
        {"K=A B", {P(6, 200)}},
        {"\"K=Q\"", {P(7)}},
        {"\"K=Q\"Z", {P(8)}},
        {"K=ZZ@", {P(13)}},
        {"K=V$D,E", {P(14)}},
        {"K=M1", {P(50), P(150)}},
        {"K=M2", {P(20)}},
        {"K=WORD", {P(10, 200), P(11, 300)}},
        {"K=WORDS", {P(12, 200)}},
        {"K=WORDSX", {P(16, 200)}},
        {"K=WORDING", {P(15, 200)}},
        {"K=КНИГ", {P(17)}},
        {"K=КНИГА", {P(18)}},
        {"K=КНИГАМИ", {P(19)}},
        {"K=КОТ", {P(20)}},
        {"K=КОТЫ", {P(21)}},
    };
}

class TermEvaluator : public ::testing::Test {
protected:
    void SetUp() override {
        SearchState().Reset();
        Db_.Remove({{"K=ABE", {P(9, 200)}}});
    }
    void TearDown() override { SearchState().Reset(); }

    TSearchDb Db_{MainTerms()};
};

struct TTermCase {
    const char* Term;
    TMfns Mfns;
};

TEST_F(TermEvaluator, TermSyntax) {
    const TTermCase cases[] = {
        {"K=ABC", {1, 2}},
        {"K=ABC$", {1, 2, 3}},
        {"K=AB$", {1, 2, 3, 4, 5}},      // the emptied key K=ABE is skipped
        {"K=ABE", {}},                   // positioned on K=ABF, which it does not begin
        {"K=ABC/(200)", {1}},
        {"K=ABC$/(200)", {1, 3}},
        {"K=ABC/(200,700)", {1, 2}},
        {"K=ABC/(x,700)", {2}},
        {"K=ABC/(200)$", {1, 2}},        // qualifier text "200)" is no number
        {"K=ABC/(7000", {2}},            // the last character closes the qualifier
        {"K=ABC/(0,-5)", {1, 2}},
        {"\"K=A B\"", {6}},
        {"\"K=A B\"/(200)", {6}},
        {"\"K=A B\"/(300)", {}},
        {"\"K=Q\"$", {7, 8}},            // the quotes stay part of the key
        {"K=ABC[...]K=ABD", {1, 2, 3, 4}},
        {"K=ABC[...]K=AB", {}},
        {"K=ABC[...]K=ABF$", {1, 2, 3, 4, 5}},
        {"K=ABC$[...]K=ABCD", {1, 2, 3}},
        {"K=ABC/(200)[...]K=ABD", {1, 3, 4}},
        {"K=ABC[...]K=ABD/(700)", {1, 2, 3, 4}},
        {"K=ABC ", {}},                  // the key test keeps trailing blanks
        {"K=ZZ@", {13}},                 // no morphology database: "@" is literal
        {"K=V$D,E", {14}},               // no variant splitting
        {"K=NONE", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Db_.Term(c.Term), c.Mfns) << c.Term;
}

// A ten-part inverted file (boundaries B to J) whose part 3 (terms after C up
// to D) is empty: truncation and range scans run from part to part, past the
// empty one, and start in the next part when their first key lies beyond the
// last term of its own part.
TEST(TermEvaluatorParts, ScansRunOnPastEmptyAndExhaustedParts) {
    TSearchDb db({});
    std::string boundaries;
    for (char c = 'B'; c <= 'J'; ++c) boundaries += std::string(1, c) + "\r\n";
    std::FILE* inv = std::fopen((db.Base() + ".inv").c_str(), "wb");
    ASSERT_NE(inv, nullptr);
    std::fputs(boundaries.c_str(), inv);
    std::fclose(inv);
    for (int n = 1; n <= 10; ++n) {
        for (const char* ext : {".n01_", ".l01_", ".ifp_"}) {
            std::FILE* f = std::fopen((db.Base() + ext + std::to_string(n)).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
    }
    db.Insert({{"A1", {P(1)}}, {"B1", {P(2)}}, {"D1", {P(4)}}, {"DA", {P(7)}}, {"E1", {P(5)}}, {"J1", {P(6)}}});
    ASSERT_EQ(db.Space()->Partitioned, 1);
    const TTermCase cases[] = {
        {"A1[...]E1", {1, 2, 4, 5, 7}},
        {"$", {1, 2, 4, 5, 6, 7}},
        {"B1[...]J1", {2, 4, 5, 6, 7}},
        {"C[...]D1", {4}},   // "C" is the last key part 2 may hold: past its end
        {"CZ$", {}},
        {"D$", {4, 7}},      // "D" belongs to the empty part 3
        {"D1", {4}},
        {"D", {}},
        {"J1$", {6}},
        {"K$", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(db.Term(c.Term), c.Mfns) << c.Term;
}

TEST_F(TermEvaluator, MaximumMfnEndsOnlyTheCurrentKey) {
    EXPECT_EQ(Db_.Term("K=M$", tolma::LibrarySearchBuild(), 0, 100), (TMfns{20, 50}));
    EXPECT_EQ(Db_.Term("K=M$", tolma::LibrarySearchBuild(), 0, 0), TMfns{});
}

TEST_F(TermEvaluator, TagAndOccurrenceBitsAndBounds) {
    TSearchDb db({{"K=T", {P(1, 3, 2), P(2, 9, 1), P(3, -70000, -5)}}});
    tolma::TBitList mfns(10), tags(10), occs(10);
    tolma::EvaluateSearchTerm(tolma::LibrarySearchBuild(), *db.Space(), "K=T", 3, mfns, &tags, &occs, -1, -1, -1);
    EXPECT_EQ(BitsOf(mfns), (TMfns{1, 2, 3}));
    EXPECT_EQ(BitsOf(tags), (TMfns{3, 9}));  // an image term's negative tag marks nothing
    EXPECT_EQ(BitsOf(occs), (TMfns{1, 2}));
    tolma::TBitList m2(10), t2(10), o2(10);
    tolma::EvaluateSearchTerm(tolma::LibrarySearchBuild(), *db.Space(), "K=T", 4, m2, &t2, &o2, -1, 5, 1);
    EXPECT_EQ(BitsOf(m2), (TMfns{3}));  // tag 3 / occurrence 2 and tag 9 are beyond the bounds
}

TEST_F(TermEvaluator, WordFormsFromTheMorphologyDatabase) {
    TSearchDb morph({{"K=WORD", {P(1), P(2)}}, {"K=CAT", {P(3)}}}, "morph",
                    {{{10, "word"}, {20, "words"}, {20, "worde"}},
                     {{10, "wording"}},
                     {{10, "cat"}}});
    SearchState().SetMorphologyDatabase(morph.Space(), "K=");
    // Forms of both records, each searched exactly (K=WORDSX is not a form).
    EXPECT_EQ(Db_.Term("K=WORD@"), (TMfns{10, 11, 12, 15}));
    EXPECT_EQ(Db_.Term("K=WORD@/(200)"), (TMfns{10, 12, 15}));
    // Unknown words: stemmed and truncated from five ANSI characters on.
    const std::string ansi = tolma::Utf8ToAnsi("КНИГАМИ");
    ASSERT_EQ(tolma::StemEndingLength(ansi), 3);
    EXPECT_EQ(Db_.Term("K=КНИГАМИ@"), (TMfns{17, 18, 19}));
    EXPECT_EQ(Db_.Term("K=КОТ@"), (TMfns{20}));
    // The gateway's build searches an unknown word exactly.
    EXPECT_EQ(Db_.Term("K=КНИГАМИ@", tolma::GatewaySearchBuild()), (TMfns{19}));
    // A range keeps its "@".
    EXPECT_EQ(Db_.Term("K=ZZ@[...]K=ZZ@"), (TMfns{13}));
    // Uninstalled: "@" is part of the key again.
    SearchState().RemoveMorphologyDatabase();
    EXPECT_EQ(Db_.Term("K=WORD@"), TMfns{});
}

TEST_F(TermEvaluator, IndexPrefixIsTakenFromTheFirstWordFormTerm) {
    TSearchDb morph({{"K=WORD", {P(1)}}}, "morph", {{{10, "words"}}});
    SearchState().SetMorphologyDatabase(morph.Space(), "");
    EXPECT_EQ(Db_.Term("K=WORD@"), (TMfns{10, 11, 12}));
    EXPECT_EQ(SearchState().IndexPrefix(), "K=");
}

TEST_F(TermEvaluator, BothBuildsReadTheSameTerms) {
    for (const char* term : {"K=ABC", "K=AB$", "K=ABC[...]K=ABD", "\"K=Q\"$", "K=ABC$/(200)"}) {
        EXPECT_EQ(Db_.Term(term, tolma::GatewaySearchBuild()), Db_.Term(term)) << term;
    }
}

TEST_F(TermEvaluator, CountCacheServesCompleteEvaluationsOnly) {
    tolma::TTermStatisticsScope statistics;
    EXPECT_EQ(Db_.Term("K=ABC$"), (TMfns{1, 2, 3}));
    const std::string database = std::string(Db_.Space()->MstPath) + "\n" + Db_.Space()->InvPath;
    const std::string stamp = tolma::InvertedFileStamp(*Db_.Space());
    const tolma::TTermCountRecord* record = SearchState().FindTermCount(database, "K=ABC$", stamp);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->RecordCount, 3);
    EXPECT_EQ(record->PostingCount, 3);
    // Bounded or qualified evaluations neither read nor make records.
    EXPECT_EQ(Db_.Term("K=ABC", tolma::LibrarySearchBuild(), 0, 1), (TMfns{1}));
    EXPECT_EQ(Db_.Term("K=ABC/(700)"), (TMfns{2}));
    EXPECT_EQ(SearchState().TermCountEntries(), 1u);
    EXPECT_EQ(Db_.Term("K=ABC"), (TMfns{1, 2}));
    EXPECT_EQ(SearchState().TermCountEntries(), 2u);
    // A record of the same stamp answers for the term, for codes 0 and 1 only.
    tolma::TTermCountRecord planted;
    planted.Records = std::make_unique<tolma::TBitList>(100);
    planted.Records->SetBit(98, true);
    planted.Stamp = stamp;
    SearchState().ClearTermCounts();
    SearchState().AddTermCount(database, "K=ABD", std::move(planted));
    EXPECT_EQ(Db_.Term("K=ABD", tolma::LibrarySearchBuild(), 1), (TMfns{99}));
    EXPECT_EQ(Db_.Term("K=ABD", tolma::LibrarySearchBuild(), 2), (TMfns{4}));
}

TEST_F(TermEvaluator, CountCacheNeverHidesAnUpdate) {
    tolma::TTermStatisticsScope statistics;
    EXPECT_EQ(Db_.Term("K=ABC"), (TMfns{1, 2}));
    Db_.Insert({{"K=ABC", {P(30)}}});
    EXPECT_EQ(Db_.Term("K=ABC"), (TMfns{1, 2, 30}));
    Db_.Remove({{"K=ABC", {P(1, 200)}}});
    EXPECT_EQ(Db_.Term("K=ABC"), (TMfns{2, 30}));
}

TEST_F(TermEvaluator, CountCacheIsKeyedByTheFullPath) {
    tolma::TTermStatisticsScope statistics;
    TSearchDb other({{"K=ABC", {P(77)}}});  // same file name in another folder
    EXPECT_EQ(Db_.Term("K=ABC"), (TMfns{1, 2}));
    EXPECT_EQ(other.Term("K=ABC"), (TMfns{77}));
    EXPECT_EQ(Db_.Term("K=ABC"), (TMfns{1, 2}));
}

TEST_F(TermEvaluator, CountCacheEmptiesBeyondItsLimit) {
    tolma::TTermStatisticsScope statistics;
    for (size_t i = 0; i <= tolma::kTermCountCacheLimit; ++i) {
        tolma::TTermCountRecord r;
        r.Records = std::make_unique<tolma::TBitList>(8);
        SearchState().AddTermCount("db", std::to_string(i), std::move(r));
    }
    EXPECT_EQ(SearchState().TermCountEntries(), tolma::kTermCountCacheLimit + 1);
    Db_.Term("K=ABC");
    EXPECT_EQ(SearchState().TermCountEntries(), 1u);
}

TEST_F(TermEvaluator, StatisticsScopeRestoresTheSwitch) {
    EXPECT_FALSE(SearchState().CollectTermStatistics());
    {
        tolma::TTermStatisticsScope statistics;
        EXPECT_TRUE(SearchState().CollectTermStatistics());
    }
    EXPECT_FALSE(SearchState().CollectTermStatistics());
}

TEST_F(TermEvaluator, HitTagMapKeepsTheFirstTag) {
    TSearchDb db({{"K=T", {P(1, 200), P(1, 300), P(2, 700)}}, {"K=U", {P(3, 5)}}});
    SearchState().SetUseTagsInSearch(true);
    // The plain path records every posting read, also beyond the qualifier.
    EXPECT_EQ(db.Term("K=T/(300)"), (TMfns{1}));
    db.Term("K=U", tolma::LibrarySearchBuild(), 0, 1);
    EXPECT_EQ(SearchState().HitTags(), (std::map<int32_t, int32_t>{{1, 200}, {2, 700}, {3, 5}}));
}

TEST(TermState, SplitTermVariants) {
    struct {
        const char* Term;
        const char* Rest;
        std::vector<std::string> Variants;
    } cases[] = {
        {"ABC$D,E", "ABC$", {"D", "E"}},  {"ABC$,E", "ABC$", {"", "E"}}, {"A$", "A$", {}},
        {"A$B,,C", "A$", {"B", "", "C"}}, {"A$B$C", "A$", {"B$C"}},      {"A$B,", "A$", {"B"}},
        {"ABC", "ABC", {}},
    };
    for (const auto& c : cases) {
        std::string term = c.Term;
        std::vector<std::string> variants{"old"};
        tolma::SplitTermVariants(term, variants);
        EXPECT_EQ(term, c.Rest);
        EXPECT_EQ(variants, c.Variants) << c.Term;
    }
}

TEST(TermState, FindFirstTermWithPostingsSkipsEmptiedKeys) {
    TSearchDb db({{"K=A", {P(1)}}, {"K=B", {P(2)}}, {"K=C", {P(3)}}});
    db.Remove({{"K=B", {P(2)}}});
    auto& terms = *tolma::LibrarySearchBuild().Terms;
    char buffer[tolma::kTermBufferSize] = "K=B";
    EXPECT_EQ(tolma::FindFirstTermWithPostings(terms, *db.Space(), buffer), tolma::kTermNotFound);
    EXPECT_STREQ(buffer, "K=C");
    std::strcpy(buffer, "K=A");
    EXPECT_EQ(tolma::FindFirstTermWithPostings(terms, *db.Space(), buffer), 0);
    std::strcpy(buffer, "K=Z");
    EXPECT_EQ(tolma::FindFirstTermWithPostings(terms, *db.Space(), buffer), tolma::kEndOfDictionary);
}

TEST(TermState, PostingTuplesStaySortedWithoutDuplicates) {
    TIntList tuples;
    const tolma::TPostingTuple adds[] = {{5, 2, 1, 1}, {5, 2, 1, 1}, {3, 9, 9, 9}, {5, 1, 7, 7}, {5, -3, 1, 1}, {9, 1, 1, 1}};
    for (const auto& t : adds) tolma::AddPostingTuple(tuples, t);
    EXPECT_EQ(ListOf(tuples), (TMfns{3, 9, 9, 9, 5, -3, 1, 1, 5, 1, 7, 7, 5, 2, 1, 1, 9, 1, 1, 1}));
}

}  // namespace
