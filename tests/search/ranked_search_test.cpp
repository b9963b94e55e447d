// The ranked search over small hand-made databases: weights and dictionaries,
// proximity scores and windows, the order of hits across key sets, the
// counting shortcut, hit grouping, and the full-text entry with its filters.
#include "engine/search/ranked_fulltext.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "engine/search/exported_term_source.h"
#include "engine/search/term_state.h"
#include "search/search_fixture.h"
#include "settings_snapshot.h"

namespace {

using namespace search_test;
using tolma::TRankedKey;
using tolma::TRankedKeys;

using TRecords = std::vector<std::vector<std::pair<int32_t, std::string>>>;

// n records holding field 10 = text (or "x").
TRecords Records(int n, const std::vector<std::string>& texts = {}) {
    TRecords records;
    for (int i = 0; i < n; ++i) records.push_back({{10, i < static_cast<int>(texts.size()) ? texts[i] : "x"}});
    return records;
}

struct TRun {
    TMfns Mfns;
    tolma::TFoundTerms Found;
};

TRun FullText(TSearchDb& db, const std::string& text, int32_t window = -1, int32_t maximum = 100,
              const std::string& exact = "", const std::string& filter = "", const std::string& format = "",
              const tolma::TSearchBuild& build = tolma::LibrarySearchBuild()) {
    tolma::TFullTextQuery query;
    query.Exact = exact;
    query.Filter = filter;
    query.Format = format;
    query.Ranked.Prefix = "K=";
    query.Ranked.Window = window;
    query.Ranked.Maximum = maximum;
    TRun run;
    query.Ranked.FoundTerms = &run.Found;
    TIntList results;
    EXPECT_EQ(tolma::RankedFullTextSearch(build, *db.Space(), text, query, results), 0);
    run.Mfns = ListOf(results);
    return run;
}

TMfns Scored(TSearchDb& db, TMfns candidates, const TRankedKeys& keys, int32_t window, bool chain = true) {
    TIntList list;
    for (int32_t m : candidates) list.Add(m);
    tolma::ScoreRecords(tolma::LibrarySearchBuild(), *db.Space(), list, keys, window, chain, false);
    return ListOf(list);
}

class RankedSearch : public ::testing::Test {
protected:
    void SetUp() override { tolma::SearchState().Reset(); }
    void TearDown() override { tolma::SearchState().Reset(); }
};

TEST_F(RankedSearch, WeightsFromRecordCountsAndDictionaries) {
    TSearchDb db({{"K=WAR", {P(1), P(3)}}, {"K=PEACE", {P(2), P(4), P(5)}}, {"K=ANNA", {}}}, "books", Records(5));
    std::ofstream(db.Base() + "0.dct") << "war\r\n";
    std::ofstream(db.Base() + "extra.dct") << "PEACE\n";
    auto weights = [&](const std::vector<std::string>* names, bool statistics) {
        tolma::SearchState().ClearTermCounts();
        tolma::SearchState().SetCollectTermStatistics(statistics);
        TRankedKeys keys{{"K=WAR", "WAR", 1}, {"K=PEACE$", "PEACE", 1}, {"K=NONE", "NONE", 1}};
        for (const TRankedKey& key : keys) {
            TIntList found;
            tolma::SearchAllKeys(tolma::LibrarySearchBuild(), *db.Space(), {key}, found);
        }
        tolma::LoadTermWeights(tolma::LibrarySearchBuild(), *db.Space(), keys, names);
        return std::vector<int32_t>{keys[0].Weight, keys[1].Weight, keys[2].Weight};
    };
    // N = 6 (next MFN): WAR in 2 records and in the base dictionary, PEACE in 3, NONE in none.
    EXPECT_EQ(weights(nullptr, true), (std::vector<int32_t>{3000, 2, 0}));
    const std::vector<std::string> names{"extra", "0", "../books"};
    EXPECT_EQ(weights(&names, true), (std::vector<int32_t>{3000, 2000, 0}));
    // Without statistics the keys keep their found flag.
    EXPECT_EQ(weights(nullptr, false), (std::vector<int32_t>{1, 1, 1}));
}

TEST_F(RankedSearch, ProximityScoresAndWindows) {
    TSearchDb db({{"K=A", {P(1, 1, 1, 5), P(2, 1, 1, 5), P(3, 1, 1, 5), P(4, 1, 1, 1)}},
                  {"K=B", {P(1, 1, 1, 8), P(2, 1, 1, 7), P(3, 1, 1, 6), P(4, 1, 1, 3)}},
                  {"K=C", {P(1, 1, 1, 9), P(2, 1, 1, 40), P(3, 1, 1, 7), P(4, 1, 1, 2)}}},
                 "books", Records(4));
    const TRankedKeys two{{"K=A", "A", 0}, {"K=B", "B", 0}};
    const TRankedKeys three{{"K=A", "A", 0}, {"K=B", "B", 0}, {"K=C", "C", 0}};
    const struct {
        const TRankedKeys* Keys;
        int32_t Window;
        bool Chain;
        TMfns Order;
    } cases[] = {
        // No window: 1/d + 1/d^2 of the closest pair; distance 1 beats 2 beats 3,
        // equal scores in ascending MFN order.
        {&two, -1, true, {3, 2, 4, 1}},
        // Window 0: neighbouring keys count at distance 1 only.
        {&two, 0, true, {3}},
        {&two, 1, true, {3, 2, 4}},
        // Three keys, window 1: record 1's A and B and record 2's C are too far
        // apart and fail the chain; record 4 holds A, C, B at 1, 2, 3.
        {&three, 1, true, {3, 4}},
        // Without the chain test records 1 and 2 keep the scores of their other pairs.
        {&three, 1, false, {3, 4, 1, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Scored(db, {1, 2, 3, 4}, *c.Keys, c.Window, c.Chain), c.Order)
            << "window " << c.Window << " keys " << c.Keys->size() << " chain " << c.Chain;
    }
    // More cells than the limit: unscored, in the order given.
    TRankedKeys many;
    for (int i = 0; i < 300; ++i) many.push_back({"K=A", "A", 0});
    TMfns descending;
    for (int m = 400; m >= 1; --m) descending.push_back(m);
    EXPECT_EQ(Scored(db, descending, many, -1), descending);
}

TEST_F(RankedSearch, WeightsOrderTheScores) {
    // Both records hold both words at distance 1; with weights the sum is equal,
    // so the distances decide; a heavier pair outranks a closer light pair.
    TSearchDb db({{"K=A", {P(1, 1, 1, 1), P(2, 1, 1, 1)}}, {"K=B", {P(1, 1, 1, 3), P(2, 1, 1, 2)}}}, "books",
                 Records(2));
    EXPECT_EQ(Scored(db, {1, 2}, {{"K=A", "A", 5}, {"K=B", "B", 5}}, -1), (TMfns{2, 1}));
    EXPECT_EQ(Scored(db, {1, 2}, {{"K=A", "A", 0}, {"K=B", "B", 7}}, -1), (TMfns{2, 1}));
}

TEST_F(RankedSearch, WordsThatNeverMeetComeHeavierFirst) {
    const struct {
        TTermPostings Terms;
        TMfns Order;
        tolma::TFoundTerms Found;
    } cases[] = {
        {{{"K=WAR", {P(1), P(3)}}, {"K=PEACE", {P(2), P(4), P(5)}}},
         {1, 3, 2, 4, 5},
         {{"WAR+PEACE$", 0}, {"WAR", 2}, {"PEACE$", 3}}},
        {{{"K=WAR", {P(1), P(3), P(4)}}, {"K=PEACE", {P(2), P(5)}}},
         {2, 5, 1, 3, 4},
         {{"WAR+PEACE$", 0}, {"PEACE$", 2}, {"WAR", 3}}},
    };
    for (const auto& c : cases) {
        TSearchDb db(c.Terms, "books", Records(5));
        const TRun run = FullText(db, "war peace");
        EXPECT_EQ(run.Mfns, c.Order);
        EXPECT_EQ(run.Found, c.Found);
    }
}

TEST_F(RankedSearch, LevelsStopAsTheirRulesSay) {
    const struct {
        const char* Query;
        TTermPostings Terms;
        TMfns Mfns;
    } cases[] = {
        // Three words, two co-occur: the pair's records, scored; the third word's
        // record is not searched alone.
        {"war peace anna",
         {{"K=WAR", {P(1, 1, 1, 1), P(2, 1, 1, 1)}}, {"K=PEACE", {P(1, 1, 1, 5), P(2, 1, 1, 2)}}, {"K=ANNA", {P(3)}}},
         {2, 1}},
        // Four words: level 3 then level 2.
        {"aa bb cc dd",
         {{"K=AA", {P(1, 1, 1, 1), P(2, 1, 1, 1)}},
          {"K=BB", {P(1, 1, 1, 2)}},
          {"K=CC", {P(1, 1, 1, 3)}},
          {"K=DD", {P(2, 1, 1, 2)}}},
         {1, 2}},
        // Five words: the first successful level ends the search.
        {"aa bb cc dd ee",
         {{"K=AA", {P(1, 1, 1, 1), P(2, 1, 1, 1)}},
          {"K=BB", {P(1, 1, 1, 2)}},
          {"K=CC", {P(1, 1, 1, 3)}},
          {"K=DD", {P(1, 1, 1, 4)}},
          {"K=EE", {P(2, 1, 1, 2)}}},
         {1}},
        // A word that is no term but begins longer terms is truncated.
        {"peac", {{"K=PEACE", {P(2)}}, {"K=PEACEFUL", {P(3)}}}, {2, 3}},
        // Unknown words only.
        {"nothing here", {{"K=WAR", {P(1)}}}, {}},
    };
    for (const auto& c : cases) {
        TSearchDb db(c.Terms, "books", Records(5));
        EXPECT_EQ(FullText(db, c.Query).Mfns, c.Mfns) << c.Query;
    }
}

TEST_F(RankedSearch, WindowRejectingEveryCandidateGivesNothing) {
    // Distances 11 and 12; record 3 holds PEACE alone.
    TSearchDb db({{"K=WAR", {P(1, 1, 1, 1), P(2, 1, 1, 1)}},
                  {"K=PEACE", {P(1, 1, 1, 12), P(2, 1, 1, 13), P(3, 1, 1, 1)}}},
                 "books", Records(3));
    EXPECT_EQ(FullText(db, "war peace", -1).Mfns, (TMfns{1, 2}));
    EXPECT_EQ(FullText(db, "war peace", 0).Mfns, (TMfns{}));
    EXPECT_EQ(FullText(db, "war peace", 25).Mfns, (TMfns{1}));  // lowered to 10: reach 11
}

TEST_F(RankedSearch, CountingShortcutListsEachRecordOnce) {
    // Eight words. Records 1 and 2 both hold seven; record 2 reaches seven first
    // and is also the runner-up the walk takes; record 3 holds six, record 4 two.
    const std::vector<std::string> words{"AA", "BB", "CC", "DD", "EE", "FF", "GG", "HH"};
    TTermPostings terms;
    for (size_t i = 0; i < words.size(); ++i) {
        std::vector<tolma::TPosting> postings;
        const uint32_t pos = static_cast<uint32_t>(i + 1);
        if (i >= 1) postings.push_back(P(1, 1, 1, pos));
        if (i <= 6) postings.push_back(P(2, 1, 1, pos));
        if (i <= 5) postings.push_back(P(3, 1, 1, pos));
        if (i <= 1) postings.push_back(P(4, 1, 1, pos));
        terms.push_back({"K=" + words[i], postings});
    }
    TSearchDb db(terms, "books", Records(4));
    const TRun run = FullText(db, "aa bb cc dd ee ff gg hh");
    EXPECT_EQ(std::set<int32_t>(run.Mfns.begin(), run.Mfns.end()), (std::set<int32_t>{2, 3}));
    EXPECT_EQ(run.Mfns.size(), 2u);
    EXPECT_EQ(run.Found, (tolma::TFoundTerms{{"AA+BB+CC+DD+EE+FF+GG+HH", 2}}));
    EXPECT_EQ(FullText(db, "aa bb cc dd ee ff gg hh", -1, 1).Mfns.size(), 1u);
}

TEST_F(RankedSearch, HitsAreGroupedByTag) {
    TSearchDb db({{"K=WAR", {P(1, 200), P(2, 200), P(3, 300), P(4, 200)}}}, "books", Records(4));
    tolma::SearchState().SetUseTagsInSearch(true);
    EXPECT_EQ(FullText(db, "war").Mfns, (TMfns{1, 3}));
    const tolma::THitGroups& groups = tolma::RankedHitGroups();
    EXPECT_EQ(groups.Counts, (std::map<int32_t, int32_t>{{1, 3}, {3, 1}}));
    ASSERT_EQ(groups.Members.size(), 2u);
    EXPECT_EQ(groups.MemberText(0), "1\x1F" "2\x1F" "4");
    EXPECT_EQ(groups.MemberText(1), "3");
    // A hit without a recorded tag disappears.
    tolma::SearchState().ClearHitTags();
    tolma::SearchState().RecordHitTag(5, 7);
    TIntList list;
    for (int32_t m : {6, 5}) list.Add(m);
    tolma::GroupHitsByTag(list);
    EXPECT_EQ(ListOf(list), (TMfns{5}));
}

TEST_F(RankedSearch, ExactWordsAndFilterExpression) {
    TSearchDb db({{"K=WAR", {P(1, 1, 1, 1), P(2, 1, 1, 1), P(3, 1, 1, 1)}},
                  {"K=PEACE", {P(1, 1, 1, 3), P(2, 1, 1, 2), P(3, 1, 1, 2)}},
                  {"K=ANNA", {P(1), P(3)}},
                  {"K=ZZZ", {P(2)}}},
                 "books", Records(3));
    const struct {
        const char* Exact;
        const char* Filter;
        TMfns Mfns;
    } cases[] = {
        {"", "", {2, 3, 1}},
        {"anna", "", {3, 1}},
        {"anna zzz", "", {}},
        {"", "k=zzz + K=ANNA", {2, 3, 1}},
        {"", "K=ANNA", {3, 1}},
        {"", "K=NONE", {}},
        {"anna", "K=ZZZ", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FullText(db, "war peace", -1, 100, c.Exact, c.Filter).Mfns, c.Mfns) << c.Exact << "|" << c.Filter;
    }
    EXPECT_EQ(FullText(db, "war peace", -1, 100, "anna").Found,
              (tolma::TFoundTerms{{"WAR+PEACE$+ANNA", 2}}));
    // No word in the text: the filter's records, unranked.
    EXPECT_EQ(FullText(db, " ;; ", -1, 100, "", "K=ANNA").Mfns, (TMfns{1, 3}));
    EXPECT_EQ(FullText(db, " ;; ").Mfns, (TMfns{}));
}

TEST_F(RankedSearch, FormatFilterKeepsRankedRecordsThatPrintOne) {
    const struct {
        const char* Text;
        bool All, Passes;
    } cases[] = {
        {"1", false, true},   {"", false, false},  {"0", false, false}, {"01", false, false},
        {"10", false, true},  {"011", false, true}, {"110", true, true},  {"101", true, false},
    };
    for (const auto& c : cases) EXPECT_EQ(tolma::FormatFilterPasses(c.Text, c.All), c.Passes) << c.Text;

    test_support::TSettingsSnapshot settings;
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Eight records ranked by distance (record m at distance m); 3 and 6 print 0.
    TTermPostings terms{{"K=WAR", {}}, {"K=PEACE", {}}};
    for (uint32_t m = 1; m <= 8; ++m) {
        terms[0].second.push_back(P(m, 1, 1, 1));
        terms[1].second.push_back(P(m, 1, 1, 1 + m));
    }
    TSearchDb db(terms, "books", Records(8, {"1", "1", "0", "1", "1", "0", "1", "1"}));
    EXPECT_EQ(FullText(db, "war peace", -1, 5, "", "", "V10").Mfns, (TMfns{1, 2, 4, 5, 7}));
    EXPECT_EQ(FullText(db, "war peace", -1, 100, "", "", "V10").Mfns, (TMfns{1, 2, 4, 5, 7, 8}));
    // The gateway's build formats through the exported calls.
    EXPECT_EQ(FullText(db, "war peace", -1, 5, "", "", "V10", tolma::GatewaySearchBuild()).Mfns,
              (TMfns{1, 2, 4, 5, 7}));
}

TEST_F(RankedSearch, StatisticsSwitchIsRestoredAndCacheEmptied) {
    TSearchDb db({{"K=WAR", {P(1)}}}, "books", Records(1));
    for (bool before : {false, true}) {
        tolma::SearchState().SetCollectTermStatistics(before);
        EXPECT_EQ(FullText(db, "war").Mfns, (TMfns{1}));
        EXPECT_EQ(tolma::SearchState().CollectTermStatistics(), before);
        EXPECT_EQ(tolma::SearchState().TermCountEntries(), 0u);
    }
    // The gateway's build leaves switch and cache to its request procedure.
    tolma::SearchState().SetCollectTermStatistics(false);
    EXPECT_EQ(FullText(db, "war", -1, 100, "", "", "", tolma::GatewaySearchBuild()).Mfns, (TMfns{1}));
    EXPECT_FALSE(tolma::SearchState().CollectTermStatistics());
    tolma::SearchState().SetCollectTermStatistics(true);
    FullText(db, "war", -1, 100, "", "", "", tolma::GatewaySearchBuild());
    EXPECT_GT(tolma::SearchState().TermCountEntries(), 0u);
}

TEST_F(RankedSearch, EmptyDatabaseRanksNothing) {
    // Postings but no record: the next MFN is 1.
    TSearchDb db({{"K=WAR", {P(1, 1, 1, 1)}}, {"K=PEACE", {P(1, 1, 1, 2)}}});
    EXPECT_EQ(FullText(db, "war peace").Mfns, (TMfns{}));
}

}  // namespace
