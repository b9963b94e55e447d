// AND, AND NOT and the context operators merge a term's postings with the
// records the earlier operands hold. Over a database whose long terms fill many
// posting blocks, every step and expression answers what a plain model of the
// same postings answers, and hit tags and work bounds come out as when each
// operand is evaluated whole on its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/search/result_sets.h"
#include "engine/search/term_evaluator.h"
#include "engine/search/term_state.h"
#include "search/search_fixture.h"

namespace {

using namespace search_test;
using tolma::SearchState;

constexpr uint32_t kLastMfn = 900;

// Postings of one term over the records from `from` on, every step-th: the
// k-th of them has a field 200 (700 for every fifth k) at position base + k % 7
// of occurrence 1, and for even k a field 606 of occurrence 1 + k % 3.
std::vector<TPosting> Spread(uint32_t from, uint32_t step, uint32_t base) {
    std::vector<TPosting> out;
    for (uint32_t m = from, k = 0; m <= kLastMfn; m += step, ++k) {
        out.push_back(P(m, k % 5 == 4 ? 700 : 200, 1, base + k % 7));
        if (k % 2 == 0) out.push_back(P(m, 606, static_cast<int32_t>(1 + k % 3), base));
    }
    return out;
}

// Inserted one posting at a time in MFN order, each long term's chain grows
// from a block of one slot into dozens of blocks.
TTermPostings MergeTerms() {
    return {
        {"K=WIDE", Spread(1, 2, 1)},     // 450 records
        {"K=WIDER", Spread(3, 3, 2)},    // 300 records
        {"K=WIDEST", Spread(5, 5, 4)},   // 180 records
        {"K=ONE", {P(45, 200, 1, 3)}},
        {"K=GONE", {P(45, 200, 1, 1), P(46, 200, 1, 1)}},
    };
}

using TRecordPostings = std::map<int32_t, std::vector<TPosting>>;

// The postings a term stands for, by record: "$" takes every key it begins,
// "/(t)" only tag t.
TRecordPostings ModelTerm(std::string term) {
    int32_t onlyTag = 0;
    if (const size_t q = term.find("/("); q != std::string::npos) {
        onlyTag = std::stoi(term.substr(q + 2));
        term.resize(q);
    }
    const bool truncated = !term.empty() && term.back() == '$';
    if (truncated) term.pop_back();
    TRecordPostings out;
    for (const auto& [key, postings] : MergeTerms()) {
        if (key == "K=GONE" || (truncated ? key.rfind(term, 0) != 0 : key != term)) continue;
        for (const TPosting& p : postings) {
            if (onlyTag == 0 || static_cast<int32_t>(p.Tag) == onlyTag) out[static_cast<int32_t>(p.Mfn)].push_back(p);
        }
    }
    return out;
}

std::set<int32_t> Records(const TRecordPostings& postings) {
    std::set<int32_t> out;
    for (const auto& entry : postings) out.insert(entry.first);
    return out;
}

bool Has(const std::vector<TPosting>& postings, uint32_t tag, uint32_t occ, uint32_t pos) {
    return std::any_of(postings.begin(), postings.end(),
                       [&](const TPosting& p) { return p.Tag == tag && p.Occurrence == occ && p.Position == pos; });
}

// Whether the terms' postings of one record pass the context code: a common
// tag (3), a common field occurrence (4), in it one position of each term
// within a window of as many positions as there are terms (5) or one after
// the other in term order (6).
bool ModelContext(const std::vector<const std::vector<TPosting>*>& terms, int code) {
    const auto n = static_cast<uint32_t>(terms.size());
    for (const TPosting& first : *terms[0]) {
        bool all = true;
        for (uint32_t j = 1; j < n && all; ++j) {
            all = std::any_of(terms[j]->begin(), terms[j]->end(), [&](const TPosting& p) {
                return p.Tag == first.Tag && (code == 3 || p.Occurrence == first.Occurrence);
            });
        }
        if (!all) continue;
        if (code <= 4) return true;
        if (code == 6) {
            bool chain = true;
            for (uint32_t j = 1; j < n && chain; ++j) chain = Has(*terms[j], first.Tag, first.Occurrence, first.Position + j);
            if (chain) return true;
            continue;
        }
        // Near: every term has a position in [low, low + n - 1] for some low.
        for (uint32_t low = first.Position >= n ? first.Position - n + 1 : 1; low <= first.Position; ++low) {
            bool inside = true;
            for (uint32_t j = 0; j < n && inside; ++j) {
                inside = std::any_of(terms[j]->begin(), terms[j]->end(), [&](const TPosting& p) {
                    return p.Tag == first.Tag && p.Occurrence == first.Occurrence && p.Position >= low &&
                           p.Position < low + n;
                });
            }
            if (inside) return true;
        }
    }
    return false;
}

TMfns ModelStep(const std::vector<std::string>& terms, int code) {
    std::vector<TRecordPostings> postings;
    for (const std::string& t : terms) postings.push_back(ModelTerm(t));
    std::set<int32_t> result = Records(postings[0]);
    for (size_t j = 1; j < postings.size(); ++j) {
        const std::set<int32_t> other = Records(postings[j]);
        std::set<int32_t> next;
        if (code == 0) {
            std::set_union(result.begin(), result.end(), other.begin(), other.end(), std::inserter(next, next.end()));
        } else if (code == 2) {
            std::set_difference(result.begin(), result.end(), other.begin(), other.end(),
                                std::inserter(next, next.end()));
        } else {
            std::set_intersection(result.begin(), result.end(), other.begin(), other.end(),
                                  std::inserter(next, next.end()));
        }
        result.swap(next);
    }
    TMfns out;
    for (int32_t m : result) {
        std::vector<const std::vector<TPosting>*> inRecord;
        for (const TRecordPostings& p : postings) {
            const auto it = p.find(m);
            if (it != p.end()) inRecord.push_back(&it->second);
        }
        if (code < 3 || postings.size() < 2 || ModelContext(inRecord, code)) out.push_back(m);
    }
    return out;
}

class MergedOperands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Db_ = new TSearchDb(MergeTerms());
        Db_->Remove({{"K=GONE", {P(45, 200, 1, 1), P(46, 200, 1, 1)}}});
    }
    static void TearDownTestSuite() {
        delete Db_;
        Db_ = nullptr;
    }
    void SetUp() override { SearchState().Reset(); }
    void TearDown() override { SearchState().Reset(); }

    static TSearchDb* Db_;
};

TSearchDb* MergedOperands::Db_ = nullptr;

TEST_F(MergedOperands, StepsAnswerAsTheModel) {
    const std::vector<std::vector<std::string>> operandLists = {
        {"K=WIDE", "K=WIDER"},
        {"K=WIDER", "K=WIDE"},
        {"K=WIDE", "K=WIDER", "K=WIDEST"},
        {"K=WIDE", "K=ONE"},
        {"K=ONE", "K=WIDE"},
        {"K=WIDER", "K=ONE"},
        {"K=WIDE", "K=GONE"},
        {"K=GONE", "K=WIDE"},
        {"K=WIDE", "K=NOWHERE"},
        {"K=WIDE$", "K=WIDEST"},
        {"K=WIDEST", "K=WIDE$"},
        {"K=WIDE/(606)", "K=WIDER"},
        {"K=WIDE", "K=WIDER/(606)"},
        {"K=WIDE$/(200)", "K=WIDER/(200)", "K=WIDEST"},
    };
    for (const auto& terms : operandLists) {
        for (int code = 0; code <= 6; ++code) {
            EXPECT_EQ(Db_->Step(terms, static_cast<uint8_t>(code)), ModelStep(terms, code))
                << terms[0] << " " << terms[1] << " (" << terms.size() << " terms) code " << code;
        }
    }
}

TEST_F(MergedOperands, ModelFindsEveryKindOfAnswer) {
    // The fixture is not degenerate: each context code keeps some records of
    // the AND and drops others.
    const std::vector<std::string> pair = {"K=WIDE", "K=WIDER"};
    const TMfns both = ModelStep(pair, 1);
    ASSERT_GT(both.size(), 100u);
    for (int code = 3; code <= 6; ++code) {
        const TMfns kept = ModelStep(pair, code);
        EXPECT_FALSE(kept.empty()) << code;
        EXPECT_LT(kept.size(), both.size()) << code;
    }
    EXPECT_EQ(ModelStep({"K=WIDE", "K=ONE"}, 1), TMfns{45});
}

TEST_F(MergedOperands, ExpressionsWithNotAndOr) {
    auto model = [](const std::vector<std::string>& terms, int code) { return ModelStep(terms, code); };
    auto unite = [](TMfns a, const TMfns& b) {
        a.insert(a.end(), b.begin(), b.end());
        std::sort(a.begin(), a.end());
        a.erase(std::unique(a.begin(), a.end()), a.end());
        return a;
    };
    auto subtract = [](const TMfns& a, const TMfns& b) {
        TMfns out;
        std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
        return out;
    };
    auto intersect = [](const TMfns& a, const TMfns& b) {
        TMfns out;
        std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
        return out;
    };
    const TMfns wide = model({"K=WIDE"}, 1), wider = model({"K=WIDER"}, 1), widest = model({"K=WIDEST"}, 1);
    const struct {
        const char* Expression;
        TMfns Mfns;
    } cases[] = {
        {"K=WIDE * K=WIDER", intersect(wide, wider)},
        {"(K=WIDE * K=WIDER) ^ K=WIDEST", subtract(intersect(wide, wider), widest)},
        {"K=WIDE ^ K=WIDER", subtract(wide, wider)},
        {"(K=WIDE ^ K=WIDER) * K=WIDEST", intersect(subtract(wide, wider), widest)},
        {"(K=WIDE + K=WIDEST) * K=WIDER", intersect(unite(wide, widest), wider)},
        {"(K=WIDE * K=WIDER) + (K=WIDEST * K=ONE)", unite(intersect(wide, wider), TMfns{45})},
        {"(K=WIDE * K=WIDER) * (K=WIDEST ^ K=ONE)", intersect(intersect(wide, wider), subtract(widest, {45}))},
        {"K=WIDE . K=WIDER", model({"K=WIDE", "K=WIDER"}, 5)},
        {"K=WIDE $ K=WIDER", model({"K=WIDE", "K=WIDER"}, 5)},
        {"K=WIDE ........... K=WIDER", model({"K=WIDE", "K=WIDER"}, 6)},  // an operator the table lacks
        {"(K=WIDE (F) K=WIDER) ^ K=WIDEST", subtract(model({"K=WIDE", "K=WIDER"}, 4), widest)},
        {"(K=WIDE (G) K=WIDER) + K=ONE", unite(model({"K=WIDE", "K=WIDER"}, 3), {45})},
        {"K=GONE * K=WIDE", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Db_->Search(c.Expression), c.Mfns) << c.Expression;
}

// The hit tags: every posting read records its record's first tag, whether
// or not its record is kept; the same map as each operand evaluated whole.
TEST_F(MergedOperands, HitTagsAsEachOperandReadWhole) {
    for (int code : {1, 2, 4, 6}) {
        SearchState().Reset();
        SearchState().SetUseTagsInSearch(true);
        tolma::TBitList first(100), second(100);
        tolma::EvaluateSearchTerm(tolma::LibrarySearchBuild(), *Db_->Space(), "K=WIDEST", 0, first, nullptr, nullptr,
                                  -1, -1, -1);
        tolma::EvaluateSearchTerm(tolma::LibrarySearchBuild(), *Db_->Space(), "K=WIDE", 0, second, nullptr, nullptr,
                                  first.Count, -1, -1);
        const std::map<int32_t, int32_t> whole = SearchState().HitTags();
        SearchState().ClearHitTags();
        Db_->Step({"K=WIDEST", "K=WIDE"}, static_cast<uint8_t>(code));
        EXPECT_EQ(SearchState().HitTags(), whole) << code;
        EXPECT_GT(whole.size(), ModelStep({"K=WIDEST", "K=WIDE"}, 1).size());
    }
}

// A posting bound reached inside the second operand: the records of the
// postings read so far stand, and the postings the merge passed over count.
TEST_F(MergedOperands, PostingBoundCutsInsideTheSecondOperand) {
    const size_t wide = MergeTerms()[0].second.size();
    const std::vector<TPosting> wider = MergeTerms()[1].second;
    for (size_t read : {size_t{0}, size_t{1}, size_t{40}, size_t{200}}) {
        tolma::TSearchBudget budget;
        budget.MaxPostings = static_cast<int64_t>(wide + read);
        tolma::TSearchBuild build = tolma::LibrarySearchBuild();
        build.Budget = &budget;
        std::set<int32_t> seen;
        for (size_t i = 0; i < read; ++i) seen.insert(static_cast<int32_t>(wider[i].Mfn));
        TMfns expected;
        for (int32_t m : ModelStep({"K=WIDE"}, 1)) {
            if (seen.count(m) != 0) expected.push_back(m);
        }
        EXPECT_EQ(Db_->Step({"K=WIDE", "K=WIDER"}, 1, build), expected) << read;
        EXPECT_TRUE(budget.Cut) << read;
        EXPECT_EQ(budget.PostingsRead, budget.MaxPostings) << read;
    }
}

}  // namespace
