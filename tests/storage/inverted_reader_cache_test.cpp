// A reading context kept open while another context writes the same inverted
// file (many node splits, emptying, node numbers reused with other content)
// must answer every lookup as a context opened at that moment does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"

using namespace inv_test;
using namespace tolma;

namespace {

// Random upper-case keys; long ones make nodes hold few entries, so the tree
// splits often and grows several index levels.
std::string RandomKey(std::mt19937& rng, const std::string& prefix) {
    static const char* const kPieces[] = {"A", "B", "C", "K", "M", "Q", "Z", "0", "7", "\xD0\x96", "\xC3\x89"};
    std::string key = prefix;
    const bool isLong = rng() % 8 == 0;
    const size_t length = 4 + rng() % (isLong ? 120 : 30);
    for (size_t i = 0; i < length; ++i) key += kPieces[rng() % (sizeof(kPieces) / sizeof(kPieces[0]))];
    return key.substr(0, 250);
}

struct TAnswer {
    int32_t Status = 0;
    std::string Term;
    int32_t Postings = 0;
    int32_t NextStatus = 0;  // Tolmanxtterm after the lookup
    std::string NextTerm;
};

TAnswer Lookup(TDbSpace* space, const std::string& key, bool stepNext) {
    char buffer[512];
    std::memcpy(buffer, key.c_str(), key.size() + 1);
    TAnswer a;
    a.Status = Tolmafind(space, buffer);
    a.Term = buffer;
    a.Postings = Tolmanposts(space);
    if (stepNext) {
        a.NextStatus = Tolmanxtterm(space, buffer);
        a.NextTerm = buffer;
    }
    return a;
}

class TReaderCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = Dir.File("cache");
        CreateEmptyInvertedFile(Base);
        OpenWriter();
        ASSERT_EQ(Tolmainitterm(Reader.get(), Base.c_str()), 0);
    }

    void OpenWriter() {
        Writer.emplace();
        ASSERT_EQ(OpenInvertedFileForUpdate(**Writer, Base.c_str()), 0);
    }

    void InsertBatch(std::mt19937& rng, const std::string& prefix, int count) {
        for (int n = 0; n < count; ++n) {
            const std::string term = RandomKey(rng, prefix);
            const int postings = 1 + static_cast<int>(rng() % 3);
            for (int k = 0; k < postings; ++k) {
                ASSERT_EQ(InsertTermPosting(**Writer, term.c_str(), P(NextMfn++)), kOk) << term;
            }
            Model[term] += postings;
        }
    }

    // Every model term and random absent keys, in random order, through the
    // long-lived reader, against a reader opened now that never uses a cache.
    void CheckAgainstFreshReader(std::mt19937& rng) {
        TSpace fresh;
        ASSERT_EQ(Tolmainitterm(fresh.get(), Base.c_str()), 0);
        fresh->TermContexts[0]->CacheIndexNodes = false;
        std::vector<std::string> keys = {"", "\x01", "0", "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ",
                                         "\xD0\x96\xD0\x96\xD0\x96\xD0\x96"};
        for (int n = 0; n < 400; ++n) keys.push_back(RandomKey(rng, ""));
        for (const auto& [term, postings] : Model) {
            keys.push_back(term);
            if (rng() % 16 == 0) keys.push_back(term + "0");  // just after a term
        }
        std::shuffle(keys.begin(), keys.end(), rng);
        for (const std::string& key : keys) {
            const bool stepNext = rng() % 2 == 0;
            const TAnswer got = Lookup(Reader.get(), key, stepNext);
            const TAnswer want = Lookup(fresh.get(), key, stepNext);
            ASSERT_EQ(got.Status, want.Status) << key;
            ASSERT_EQ(got.Term, want.Term) << key;
            ASSERT_EQ(got.Postings, want.Postings) << key;
            ASSERT_EQ(got.NextStatus, want.NextStatus) << key;
            ASSERT_EQ(got.NextTerm, want.NextTerm) << key;
            const auto it = Model.find(key);
            if (it == Model.end()) {
                ASSERT_NE(got.Status, 0) << key;
            } else {
                ASSERT_EQ(got.Status, 0) << key;
                ASSERT_EQ(got.Term, key);
                ASSERT_EQ(got.Postings, it->second) << key;
            }
        }
    }

    size_t ReaderCacheSize() const { return Reader->TermContexts[0]->IndexCache.Size(); }

    TTempDir Dir;
    std::string Base;
    std::optional<TSpace> Writer;
    TSpace Reader;
    std::map<std::string, int32_t> Model;
    uint32_t NextMfn = 1;
};

TEST_F(TReaderCacheTest, LongLivedReaderAgreesWithFreshReaderThroughSplitsAndEmptying) {
    std::mt19937 rng(20261214);
    for (int batch = 0; batch < 8; ++batch) {
        InsertBatch(rng, "", 500);
        CheckAgainstFreshReader(rng);
        if (HasFatalFailure()) return;
    }
    // A lookup leaves its route cached: the root and at least one index
    // node below it.
    EXPECT_EQ(Lookup(Reader.get(), Model.begin()->first, false).Status, 0);
    EXPECT_GT(ReaderCacheSize(), 1u);

    // Empty the database under the open reader (the files are truncated) and
    // fill it again with other terms, so node numbers come back with other
    // keys. The first time the reader looks at the empty files; the second
    // time it meets the refilled files with its cache from before.
    for (int round = 0; round < 2; ++round) {
        Writer.reset();
        CreateEmptyInvertedFile(Base);
        const std::map<std::string, int32_t> old = Model;
        Model.clear();
        if (round == 0) {
            for (const auto& [term, postings] : old) {
                const TAnswer got = Lookup(Reader.get(), term, false);
                ASSERT_EQ(got.Status, kTermNotFound) << term;
                ASSERT_EQ(got.Term, "");
            }
        }
        OpenWriter();
        for (int batch = 0; batch < 4; ++batch) {
            InsertBatch(rng, batch % 2 == 0 ? "M" : "", batch == 0 ? 1500 : 500);
            CheckAgainstFreshReader(rng);
            if (HasFatalFailure()) return;
            for (const auto& [term, postings] : old) {
                if (Model.count(term) != 0 || rng() % 8 != 0) continue;
                ASSERT_NE(Lookup(Reader.get(), term, false).Status, 0) << term;
            }
        }
    }
}

// After emptying, the same node numbers hold other keys: a cached route now
// leads to a sound leaf whose keys all sort above (or below) the key.
TEST_F(TReaderCacheTest, CachedRouteToReusedLeafOfOtherKeys) {
    const auto fill = [&](char letter) {
        std::mt19937 order(7);
        std::vector<int> numbers(3000);
        for (int i = 0; i < 3000; ++i) numbers[i] = i;
        std::shuffle(numbers.begin(), numbers.end(), order);
        Model.clear();
        for (int i : numbers) {
            char term[64];
            std::snprintf(term, sizeof(term), "%c%04d-PADDING-TO-MAKE-THE-TREE-DEEPER", letter, i);
            ASSERT_EQ(InsertTermPosting(**Writer, term, P(NextMfn++)), kOk) << term;
            Model[term] = 1;
        }
    };
    fill('B');
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::string> probes = {"B1500-PADDING-TO-MAKE-THE-TREE-DEEPER", "B2999", "B0001", "D1500", "C1500X"};
    for (const std::string& key : probes) Lookup(Reader.get(), key, false);
    ASSERT_GT(ReaderCacheSize(), 1u);
    for (char letter : {'C', 'A'}) {
        Writer.reset();
        CreateEmptyInvertedFile(Base);
        OpenWriter();
        fill(letter);
        ASSERT_FALSE(HasFatalFailure());
        TSpace fresh;
        ASSERT_EQ(Tolmainitterm(fresh.get(), Base.c_str()), 0);
        fresh->TermContexts[0]->CacheIndexNodes = false;
        for (const std::string& key : probes) {
            const bool stepNext = key.size() > 10;
            const TAnswer got = Lookup(Reader.get(), key, stepNext);
            const TAnswer want = Lookup(fresh.get(), key, stepNext);
            EXPECT_EQ(got.Status, want.Status) << key;
            EXPECT_EQ(got.Term, want.Term) << key;
            EXPECT_EQ(got.Postings, want.Postings) << key;
            EXPECT_EQ(got.NextStatus, want.NextStatus) << key;
            EXPECT_EQ(got.NextTerm, want.NextTerm) << key;
            // Route the next probe through the old cache again.
            for (const std::string& old : probes) Lookup(Reader.get(), old, false);
        }
        for (const std::string& key : probes) Lookup(Reader.get(), key, false);
    }
}

}  // namespace
