// Randomized insertions and deletions of terms and postings, checked against
// an in-memory model after every round: the dictionary browsed forwards and
// backwards, every posting list read, lookups of absent keys, and the file
// invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/key_order.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"

namespace {

using namespace inv_test;
using namespace tolma;


// A seeded mt19937 that produces both the operations and the random lookup keys, so each seed
// replays the same run; the workload and CompareWithModel draw from the one sequence, so any extra
// draw shifts everything after it.
class TRandomWorkload {
public:
    explicit TRandomWorkload(uint32_t seed) : Rng_(seed) {}

    // Picks a target length: 1 in 20 terms aim at 60..249 bytes, 3 in 20 at 10..39, the rest at
    // 1..6. Whole units of 1 to 4 bytes are appended, and the only cap is 255 bytes, so a term may
    // pass its target by up to 3 bytes. The first unit always fits, so the term is never empty.
    std::string Term() {
        static const char* const kUnits[] = {"A", "B", "C", "K", "Z", "0", "9", "\xD0\x96", "\xE2\x82\xAC",
                                             "\xF0\x9F\x98\x80", "\xEF\xBF\xBD", " "};
        const int kind = Pick(20);
        size_t length = kind == 0 ? 60 + Pick(190) : (kind < 4 ? 10 + Pick(30) : 1 + Pick(6));
        std::string t;
        while (t.size() < length) {
            const std::string unit = kUnits[Pick(sizeof kUnits / sizeof kUnits[0])];
            if (t.size() + unit.size() > 255) break;
            t += unit;
        }
        // A space may sit inside a term but not at either end; lookups ignore trailing blanks
        // ("ABC \t" finds "ABC" in the read tests), so an edge space would make file and model
        // disagree.
        if (t.back() == ' ') t.back() = 'X';
        if (t.front() == ' ') t.front() = 'Y';
        return t;
    }
    // Small ranges (Mfn 1..60, the other fields 1..3 or 1..2) make equal postings and shared Mfns
    // common, so duplicates and neighbours inside one list are exercised.
    TPosting Posting() {
        return P(1 + Pick(60), 1 + Pick(3), 1 + Pick(2), 1 + Pick(3));
    }
    // Uniform over 0..n-1; n must not be 0, which is why every call on known.size() or list.size()
    // follows an emptiness check.
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(Rng_); }

private:
    std::mt19937 Rng_;
};

// After the browsing check, 50 random keys are looked up and the status, the buffer and the
// posting count are checked against the model's lower_bound. For example, with model {"B","D"}:
// key "C" gives -202 and "D", key "E" gives -203 and "D", key "B" gives 0 and "B".
void CompareWithModel(TDbSpace* space, const TModel& model, TRandomWorkload& rnd) {
    ExpectBrowsingMatches(space, model);
    if (::testing::Test::HasFatalFailure()) return;

    // Lookups of random keys: found, the next term, or the end.
    for (int i = 0; i < 50; ++i) {
        const std::string key = rnd.Term();
        // A zero-filled 256-byte buffer: terms are at most 255 bytes, so a terminating NUL always
        // remains after the copy.
        char buffer[256] = {};
        std::memcpy(buffer, key.data(), key.size());
        const int32_t status = Tolmafind(space, buffer);
        const auto lb = model.lower_bound(key);
        if (lb == model.end()) {
            // An empty dictionary answers -202, not -203, and writes nothing the test relies on.
            EXPECT_EQ(status, model.empty() ? -202 : -203) << key;
            if (!model.empty()) {
                EXPECT_EQ(std::string(buffer), model.rbegin()->first);
            }
        } else {
            EXPECT_EQ(status, lb->first == key ? 0 : -202) << key;
            EXPECT_EQ(std::string(buffer), lb->first);
            EXPECT_EQ(Tolmanposts(space), static_cast<int32_t>(lb->second.size()));
        }
    }
}

// Each operation is an insertion 6 times in 10, or always while no term is known; otherwise it is
// a deletion. The checker, the term count and the model comparison run after each round, and a
// fresh reader repeats the comparison at the end.
void RunModel(uint32_t seed, int rounds, int opsPerRound) {
    TTempDir dir;
    const std::string base = dir.File("model");
    CreateEmptyInvertedFile(base);
    TSpace space;
    ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
    TRandomWorkload rnd(seed);
    TModel model;
    // Terms in first-insertion order. They are never removed, even when their list empties, so
    // deletions also hit terms that have no postings left.
    std::vector<std::string> known;
    for (int round = 0; round < rounds; ++round) {
        for (int op = 0; op < opsPerRound; ++op) {
            const uint32_t what = rnd.Pick(10);
            if (what < 6 || known.empty()) {
                // Insert: into a known term (most often) or a new one.
                const std::string term = (!known.empty() && rnd.Pick(3) != 0) ? known[rnd.Pick(known.size())] : rnd.Term();
                TPosting p = rnd.Posting();
                auto& list = model[term];
                if (rnd.Pick(2) == 0 && !list.empty()) {
                    // Ascending insertion, as actualization of new records does it.
                    p = list.back();
                    p.Mfn += rnd.Pick(3);
                    p.Position += 1;
                }
                if (list.empty() && std::find(known.begin(), known.end(), term) == known.end()) known.push_back(term);
                ASSERT_EQ(InsertTermPosting(*space, term.c_str(), p), kOk) << term;
                // upper_bound puts an equal posting after its twins, so the model keeps
                // duplicates; the count and list comparisons then expect the file to keep them as
                // well.
                list.insert(std::upper_bound(list.begin(), list.end(), p, TPostingLess{}), p);
            } else {
                const std::string& term = known[rnd.Pick(known.size())];
                auto& list = model[term];
                // Three times in four, an existing posting is deleted. Otherwise a posting with
                // its Mfn raised by 1000 is deleted, and kTermNotFound is expected, also when the
                // term itself is stored.
                if (!list.empty() && rnd.Pick(4) != 0) {
                    const TPosting p = list[rnd.Pick(list.size())];
                    ASSERT_EQ(DeletePosting(*space, term.c_str(), p), kOk) << term;
                    // lower_bound finds the first of any equal copies, so exactly one copy leaves
                    // the model, matching one deletion in the file.
                    list.erase(std::lower_bound(list.begin(), list.end(), p, TPostingLess{}));
                } else {
                    TPosting p = rnd.Posting();
                    p.Mfn += 1000;  // never stored
                    EXPECT_EQ(DeletePosting(*space, term.c_str(), p), kTermNotFound);
                }
            }
        }
        // Declared after the operations, so the seed and round label only this round's checks.
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        const TInvertedCheckReport report = CheckInvertedFile(*space);
        ASSERT_TRUE(report.Ok()) << report.Text();
        EXPECT_EQ(report.Terms, static_cast<int64_t>(model.size()));
        CompareWithModel(space.get(), model, rnd);
        // A fatal failure ends the run, so later rounds don't pile errors on an already broken
        // file.
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Reopening for reading sees the same file.
    TSpace reader;
    ASSERT_EQ(Tolmainitterm(reader.get(), base.c_str()), 0);
    // rnd goes on with its sequence, so the reader is probed with keys other than those of the
    // last round.
    CompareWithModel(reader.get(), model, rnd);
}

TEST(InvertedModel, RandomInsertionsAndDeletions) {
    for (uint32_t seed : {1u, 2u, 3u}) RunModel(seed, 12, 400);
}

// Three terms share 5 rounds of 1000 operations, one in five a deletion, so each list grows to
// hundreds of postings and is rewritten many times.
TEST(InvertedModel, ManyPostingsOnFewTerms) {
    // Long chains: few terms, thousands of postings each.
    TTempDir dir;
    const std::string base = dir.File("few");
    CreateEmptyInvertedFile(base);
    TSpace space;
    ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
    TRandomWorkload rnd(7);
    TModel model;
    const std::vector<std::string> terms{"ALPHA", "BETA", "GAMMA"};
    for (int round = 0; round < 5; ++round) {
        for (int op = 0; op < 1000; ++op) {
            const std::string& term = terms[rnd.Pick(3)];
            auto& list = model[term];
            if (rnd.Pick(5) == 0 && !list.empty()) {
                const TPosting p = list[rnd.Pick(list.size())];
                ASSERT_EQ(DeletePosting(*space, term.c_str(), p), kOk);
                list.erase(std::lower_bound(list.begin(), list.end(), p, TPostingLess{}));
            } else {
                const TPosting p = rnd.Posting();
                ASSERT_EQ(InsertTermPosting(*space, term.c_str(), p), kOk);
                list.insert(std::upper_bound(list.begin(), list.end(), p, TPostingLess{}), p);
            }
        }
        const TInvertedCheckReport report = CheckInvertedFile(*space);
        ASSERT_TRUE(report.Ok()) << report.Text();
        CompareWithModel(space.get(), model, rnd);
    }
}

TEST(InvertedModel, PartitionedFile) {
    TTempDir dir;
    const std::string base = dir.File("parts");
    // Nine boundaries make ten parts. They are sorted with TKeyLess because the file's key order
    // is not the order written here.
    const std::vector<std::string> bounds{"A", "B", "C", "K", "Z", "0", "9", "\xD0\x96", "\xE2\x82\xAC"};
    std::vector<std::string> sorted = bounds;
    std::sort(sorted.begin(), sorted.end(), TKeyLess{});
    WritePartitioned(base, sorted, std::vector<TInvertedFixture>(10));
    TSpace space;
    ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
    ASSERT_EQ(space->Partitioned, 1);
    TRandomWorkload rnd(11);
    TModel model;
    // Insertions only, routed by the boundaries into ten parts that start empty.
    for (int op = 0; op < 1500; ++op) {
        const std::string term = rnd.Term();
        const TPosting p = rnd.Posting();
        ASSERT_EQ(InsertTermPosting(*space, term.c_str(), p), kOk);
        auto& list = model[term];
        list.insert(std::upper_bound(list.begin(), list.end(), p, TPostingLess{}), p);
    }
    const TInvertedCheckReport report = CheckInvertedFile(*space);
    ASSERT_TRUE(report.Ok()) << report.Text();
    EXPECT_EQ(report.Terms, static_cast<int64_t>(model.size()));
    for (const auto& [term, postings] : model) {
        char buffer[256] = {};
        std::memcpy(buffer, term.data(), term.size());
        ASSERT_EQ(Tolmafind(space.get(), buffer), 0) << term;
        EXPECT_EQ(ReadCursorPostings(space.get()), postings) << term;
    }
    // Browsing the whole partitioned dictionary (no part is empty here).
    const auto all = ReadAllForward(space.get());
    ASSERT_EQ(all.size(), model.size());
    auto it = model.begin();
    // The forward browse must cross every part border in the model's order, one term at a time.
    for (const auto& t : all) EXPECT_EQ(t.Term, (it++)->first);
}

}  // namespace
