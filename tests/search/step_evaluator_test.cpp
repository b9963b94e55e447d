// The step evaluator on a small database with postings placed by hand (tags,
// occurrences, positions): every operator, step-result operands, bounds and
// MFNs beyond the initial capacity; and the set operations it uses.
#include "engine/search/step_evaluator.h"

#include <gtest/gtest.h>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/stemmer.h"
#include "engine/search/exported_term_source.h"
#include "engine/search/context_operators.h"
#include "engine/search/result_sets.h"
#include "engine/search/term_state.h"
#include "search/search_fixture.h"

namespace {

using namespace search_test;
using tolma::SearchState;

// P(mfn, tag, occurrence, position). Record by record:
//   1 A 200/1/7 B 200/1/8      2 A 200/1/8 B 200/1/7     3 A 200/1/7 B 200/1/9
//   4 A 200/1/1 B 200/2/1      5 A 200 B 700             6 A and B 200/1/7
//   7 A only                   8 image postings (negative tag and occurrence)
//   70000 A 200/1/1 B 200/1/2 (beyond the initial 40000 bits)
//   10..13 three terms C, D, E in tag 5, occurrence 1
TTermPostings ContextTerms() {
    const int32_t image = -(3 + 65536 * 4);
    return {
        {"A",
         {P(1, 200, 1, 7), P(2, 200, 1, 8), P(3, 200, 1, 7), P(4, 200, 1, 1), P(5, 200), P(6, 200, 1, 7), P(7),
          P(8, image, image, 1), P(70000, 200, 1, 1)}},
        {"B",
         {P(1, 200, 1, 8), P(2, 200, 1, 7), P(3, 200, 1, 9), P(4, 200, 2, 1), P(5, 700), P(6, 200, 1, 7),
          P(8, image, image, 2), P(70000, 200, 1, 2)}},
        {"C", {P(10, 5, 1, 3), P(11, 5, 1, 3), P(12, 5, 1, 7), P(13, 5, 1, 7)}},
        {"D", {P(10, 5, 1, 5), P(11, 5, 1, 4), P(12, 5, 1, 9), P(13, 5, 1, 9)}},
        {"E", {P(10, 5, 1, 4), P(11, 5, 1, 6), P(12, 5, 1, 8), P(13, 5, 1, 10)}},
        {"F", {P(1, 200, 1, 9)}},
    };
}

class StepEvaluator : public ::testing::Test {
protected:
    void SetUp() override { SearchState().Reset(); }
    void TearDown() override { SearchState().Reset(); }

    TMfns Run(const std::vector<tolma::TStepOperand>& ops, uint8_t code, TDbSpace* space, int32_t* status = nullptr) {
        TIntList result;
        result.Add(12345);  // cleared by the evaluator
        const int32_t r = tolma::EvaluateSearchStep(tolma::LibrarySearchBuild(), space, ops, code, 40000, result);
        if (status != nullptr) *status = r;
        return ListOf(result);
    }

    TSearchDb Db_{ContextTerms()};
};

TIntList* MakeList(std::vector<std::unique_ptr<TIntList>>& keep, const TMfns& mfns) {
    keep.push_back(std::make_unique<TIntList>());
    for (int32_t m : mfns) keep.back()->Add(m);
    return keep.back().get();
}

struct TStepCase {
    std::vector<std::string> Terms;
    uint8_t Code;
    TMfns Mfns;
};

TEST_F(StepEvaluator, OperatorsOnTerms) {
    const TStepCase cases[] = {
        {{"A", "B"}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 70000}},
        {{"A", "B"}, 1, {1, 2, 3, 4, 5, 6, 8, 70000}},
        {{"A", "B"}, 2, {7}},
        {{"A", "B"}, 3, {1, 2, 3, 4, 6, 70000}},  // 5: other tags; 8: image postings
        {{"A", "B"}, 4, {1, 2, 3, 6, 70000}},     // 4: other occurrences
        {{"A", "B"}, 5, {1, 2, 6, 70000}},        // 3: positions 7 and 9
        {{"A", "B"}, 6, {1, 70000}},
        {{"B", "A"}, 6, {2}},
        {{"A", "B"}, 200, {1, 70000}},
        {{"C", "D", "E"}, 5, {10, 12}},           // windows 3..5 and 7..9
        {{"C", "E", "D"}, 6, {10, 12}},              // 3, 4, 5 and 7, 8, 9
        {{"C", "D", "E"}, 6, {}},
        {{"A", "B", "F"}, 6, {1}},                // 7, 8, 9 in step order
        {{"A"}, 3, {1, 2, 3, 4, 5, 6, 7, 8, 70000}},
        {{"A", "NONE"}, 1, {}},
        {{"NONE", "A"}, 0, {1, 2, 3, 4, 5, 6, 7, 8, 70000}},
        {{"A$", "B/(700)"}, 3, {}},
        {{"A/(200)", "B/(200)"}, 1, {1, 2, 3, 4, 6, 70000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Db_.Step(c.Terms, c.Code), c.Mfns) << c.Terms.front() << " code " << int(c.Code);
    }
}

TEST_F(StepEvaluator, BothBuildsAgree) {
    for (uint8_t code = 0; code <= 6; ++code) {
        EXPECT_EQ(Db_.Step({"A", "B"}, code, tolma::GatewaySearchBuild()), Db_.Step({"A", "B"}, code)) << int(code);
    }
}

TEST_F(StepEvaluator, AndStopsAtTheFirstEmptyOperand) {
    SearchState().SetUseTagsInSearch(true);  // records every posting read
    EXPECT_EQ(Db_.Step({"NONE", "B"}, 1), TMfns{});
    EXPECT_TRUE(SearchState().HitTags().empty());
}

TEST_F(StepEvaluator, StepResultOperands) {
    std::vector<std::unique_ptr<TIntList>> keep;
    TIntList* seven = MakeList(keep, {7});
    TIntList* three = MakeList(keep, {3});
    TIntList* first = MakeList(keep, {1, 2, 3, 9});
    TIntList* other = MakeList(keep, {10, 11, 50});
    TIntList* far = MakeList(keep, {3, 70000, 90000});
    TDbSpace* s = Db_.Space();
    EXPECT_EQ(Run({{"A", nullptr}, {"#1", seven}, {"B", nullptr}}, 2, s), TMfns{});
    EXPECT_EQ(Run({{"A", nullptr}, {"#1", three}, {"B", nullptr}}, 2, s), TMfns{7});
    EXPECT_EQ(Run({{"#1", first}, {"A", nullptr}}, 2, s), TMfns{9});
    EXPECT_EQ(Run({{"#1", first}, {"#2", three}}, 2, s), (TMfns{1, 2, 9}));
    EXPECT_EQ(Run({{"#1", first}, {"A", nullptr}}, 1, s), (TMfns{1, 2, 3}));
    EXPECT_EQ(Run({{"#1", far}, {"A", nullptr}}, 0, s), (TMfns{1, 2, 3, 4, 5, 6, 7, 8, 70000, 90000}));
    EXPECT_EQ(Run({{"#1", far}, {"B", nullptr}}, 1, s), (TMfns{3, 70000}));
    // A context operator over an earlier result means AND, never AND NOT.
    EXPECT_EQ(Run({{"#1", other}, {"C", nullptr}}, 4, s), (TMfns{10, 11}));
    EXPECT_EQ(Run({{"C", nullptr}, {"#1", other}}, 5, s), (TMfns{10, 11}));
    // A "#" operand without a list is dropped; the next one still counts.
    EXPECT_EQ(Run({{"#5", nullptr}, {"C", nullptr}}, 0, s), (TMfns{10, 11, 12, 13}));
    EXPECT_EQ(Run({{"#5", nullptr}, {"C", nullptr}, {"D", nullptr}}, 6, s), (TMfns{10, 11, 12, 13}));
}

TEST_F(StepEvaluator, WithoutAContext) {
    std::vector<std::unique_ptr<TIntList>> keep;
    TIntList* a = MakeList(keep, {1, 3});
    TIntList* b = MakeList(keep, {3, 5});
    TIntList* none = MakeList(keep, {});
    int32_t status = 99;
    EXPECT_EQ(Run({}, 1, nullptr, &status), TMfns{});
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Run({{"#1", a}, {"#2", b}}, 0, nullptr, &status), (TMfns{1, 3, 5}));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Run({{"#1", a}, {"#2", b}}, 1, nullptr, &status), (TMfns{3}));
    EXPECT_EQ(Run({{"#1", none}, {"A", nullptr}}, 1, nullptr, &status), TMfns{});
    EXPECT_EQ(status, 0);  // an empty step result settles an AND without looking terms up
    EXPECT_EQ(Run({{"#1", a}, {"A", nullptr}}, 0, nullptr, &status), TMfns{});
    EXPECT_EQ(status, -1);
}

TEST_F(StepEvaluator, WordFormsOfTheContextCheckComeFromTheFirstRecord) {
    TSearchDb db({{"K=GO", {P(1, 5, 1, 1)}}, {"K=WENT", {P(1, 5, 1, 2), P(2, 5, 1, 2)}},
                  {"K=GONE", {P(2, 5, 1, 1)}}, {"K=X", {P(1, 5, 1, 3), P(2, 5, 1, 3)}}});
    TSearchDb morph({{"K=GO", {P(1), P(2)}}}, "morph", {{{10, "go"}, {20, "went"}}, {{10, "gone"}}});
    SearchState().SetMorphologyDatabase(morph.Space(), "K=");
    EXPECT_EQ(db.Step({"K=GO@", "K=X"}, 1), (TMfns{1, 2}));
    // Record 2 holds K=GO@ only through the second morphology record.
    EXPECT_EQ(db.Step({"K=GO@", "K=X"}, 4), (TMfns{1, 2}));
    EXPECT_EQ(db.Step({"K=GONE", "K=X"}, 4), (TMfns{2}));
    EXPECT_EQ(db.Step({"K=GO@/(5)", "K=X"}, 3), (TMfns{1, 2}));
}

TEST(ContextOperators, TruncatedTermsOverSeveralKeys) {
    // The postings of K=A$ arrive key by key, not in posting order.
    TSearchDb db({{"K=AX", {P(1, 5, 1, 3), P(2, 5, 1, 5)}},
                  {"K=AY", {P(1, 5, 1, 1), P(2, 5, 1, 9), P(3, 6, 1, 1)}},
                  {"K=B", {P(1, 5, 1, 2), P(2, 5, 1, 7), P(3, 5, 1, 2)}}});
    EXPECT_EQ(db.Step({"K=A$", "K=B"}, 1), (TMfns{1, 2, 3}));
    EXPECT_EQ(db.Step({"K=A$", "K=B"}, 3), (TMfns{1, 2}));
    EXPECT_EQ(db.Step({"K=A$", "K=B"}, 5), (TMfns{1}));
    EXPECT_EQ(db.Step({"K=A$", "K=B"}, 6), (TMfns{1}));   // A at 1, B at 2
    EXPECT_EQ(db.Step({"K=B", "K=A$"}, 6), (TMfns{1}));   // B at 2, A at 3
    EXPECT_EQ(db.Step({"K=A$/(6)", "K=B"}, 3), TMfns{});
}

TEST(ContextOperators, GatewayBuildStemsShorterWordsInTheContextCheck) {
    SearchState().Reset();
    TSearchDb db({{"K=КОТ", {P(3, 5, 2, 1)}},
                  {"K=КОТЫ", {P(2, 5, 2, 1), P(3, 5, 1, 1)}},
                  {"K=X", {P(2, 5, 2, 2), P(3, 5, 2, 2)}}});
    TSearchDb morph({{"K=DOG", {P(1)}}}, "morph", {{{10, "dog"}}});
    SearchState().SetMorphologyDatabase(morph.Space(), "K=");
    ASSERT_EQ(tolma::StemEndingLength(tolma::Utf8ToAnsi("КОТЫ"), tolma::kGatewayStemThresholds), 1);
    ASSERT_EQ(tolma::StemEndingLength(tolma::Utf8ToAnsi("КОТЫ")), 0);
    // Both evaluate K=КОТЫ@ exactly for the AND (records 2 and 3); the
    // gateway's context check reads K=КОТ$ and finds record 3's occurrence 2.
    EXPECT_EQ(db.Step({"K=КОТЫ@", "K=X"}, 4), (TMfns{2}));
    EXPECT_EQ(db.Step({"K=КОТЫ@", "K=X"}, 4, tolma::GatewaySearchBuild()), (TMfns{2, 3}));
    SearchState().Reset();
}

TEST(ContextOperators, RangeTermYieldsNoTuples) {
    TSearchDb db({{"A", {P(1, 5, 1, 1)}}, {"B", {P(1, 5, 1, 2)}}});
    EXPECT_EQ(db.Step({"A[...]B", "B"}, 1), (TMfns{1}));
    EXPECT_EQ(db.Step({"A[...]B", "B"}, 3), TMfns{});
}

// In a context step "[...]" is no range: the term is the single key written,
// for the records the step considers as for its tuples, so a key spelt with
// the mark (a heading with an omission mark) finds its records, and the keys
// of the range do not.
TEST(ContextOperators, AKeySpeltWithTheRangeMarkIsThatKey) {
    TSearchDb db({{"A", {P(1, 5, 1, 1)}},
                  {"A [...] B", {P(2, 5, 1, 1), P(3, 5, 1, 1)}},
                  {"A [...] C", {P(4, 5, 1, 1)}},
                  {"B", {P(1, 5, 1, 2), P(2, 5, 1, 2)}}});
    EXPECT_EQ(db.Step({"\"A [...] B\"", "\"A [...] B\""}, 3), (TMfns{2, 3}));
    EXPECT_EQ(db.Step({"A [...] B", "B"}, 4), (TMfns{2}));
    EXPECT_EQ(db.Step({"A[...]B", "B"}, 1), (TMfns{1, 2}));  // a range outside a context step
}

TEST(ContextOperators, MarkPostingBits) {
    TIntList tuples;
    for (const tolma::TPostingTuple& t : std::vector<tolma::TPostingTuple>{
             {1, 3, 1, 1}, {2, 4, 1, 2}, {2, 4, 2, 9}, {2, 7, 1, 5}, {2, -9, -1, 1}, {5, 1, 1, 1}}) {
        tolma::AddPostingTuple(tuples, t);
    }
    struct {
        int32_t Limit, Mfn, Tag, Occ, K, Code;
        TMfns Bits;  // set bits + 1
    } cases[] = {
        {-1, 0, 0, 0, 0, 5, {1, 2, 5}},      // MFNs (repeated MFNs mark once)
        {-1, 2, 0, 0, 0, 5, {4, 7}},         // tags of record 2; the negative tag marks nothing
        {4, 2, 0, 0, 0, 5, {4}},             // the limit ends the walk
        {0, 2, 0, 0, 0, 5, {}},
        {-1, 2, 4, 0, 0, 5, {1, 2}},         // occurrences of (2, 4)
        {-1, 2, 4, 1, 3, 5, {1, 2}},         // position 2, near, k 3: bits 1 and 0
        {-1, 2, 4, 2, 3, 5, {7, 8, 9}},      // position 9: bits 8, 7, 6
        {-1, 2, 4, 2, 1, 6, {8}},            // adjacent: bit 9 - 1 - 1
        {-1, 2, 4, 1, 2, 6, {}},             // bit 2 - 1 - 2 is below 0
        {-1, 3, 0, 0, 0, 5, {}},
    };
    for (const auto& c : cases) {
        tolma::TBitList bits(16);
        tolma::MarkPostingBits(tuples, bits, c.Limit, c.Mfn, c.Tag, c.Occ, c.K, c.Code);
        EXPECT_EQ(BitsOf(bits), c.Bits) << c.Mfn << "/" << c.Tag << "/" << c.Occ << " k " << c.K;
    }
}

TEST(ResultSets, Operations) {
    auto bits = [](const TMfns& mfns) {
        auto b = std::make_unique<tolma::TBitList>(8);
        for (int32_t m : mfns) b->SetBit(m - 1, true);
        return b;
    };
    auto a = bits({1, 9, 70000});
    auto b = bits({9, 10});
    tolma::BitsOr(*a, *b);
    EXPECT_EQ(BitsOf(*a), (TMfns{1, 9, 10, 70000}));
    EXPECT_EQ(b->Count, 70000);  // the smaller set was enlarged
    auto c = bits({1, 10, 12});
    tolma::BitsAnd(*a, *c);
    EXPECT_EQ(BitsOf(*a), (TMfns{1, 10}));
    EXPECT_EQ(a->Count, 12);
    auto d = bits({10});
    tolma::BitsAndNot(*a, *d);
    EXPECT_EQ(BitsOf(*a), (TMfns{1}));
    auto empty = bits({3});
    empty->SetBit(2, false);
    EXPECT_TRUE(tolma::BitsEmpty(*empty));
    EXPECT_EQ(empty->Count, 0);
    auto into = bits({});
    tolma::BitsOr(*into, *c);
    EXPECT_EQ(BitsOf(*into), (TMfns{1, 10, 12}));
    TIntList list;
    for (int32_t v : {0, -4, 3, 40001}) list.Add(v);
    tolma::TBitList set(8);
    tolma::MfnListToBits(list, set);
    TIntList back;
    tolma::BitsToMfnList(set, back);
    EXPECT_EQ(ListOf(back), (TMfns{3, 40001}));
}

}  // namespace
