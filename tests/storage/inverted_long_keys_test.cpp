// Long terms of random length (1 to 255 bytes) mixing 1- to 4-byte UTF-8
// characters, inserted tens of thousands of times into single and ten-part
// inverted files, through an update context in batches and through a context
// opened for reading whose descriptors were replaced by read-write ones (the
// exported InsertTerm), compared with an in-memory model after every round.
// Also: what the exported InsertTerm answers on read-only files and on terms
// that are not valid UTF-8.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/key_order.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"

namespace {

using namespace inv_test;
using namespace tolma;

struct TKeyLess {
    bool operator()(const std::string& a, const std::string& b) const { return CompareUtf8(a, b) < 0; }
};
using TModel = std::map<std::string, std::vector<TPosting>, TKeyLess>;

std::string RandomTerm(std::mt19937& rng) {
    static const char* const kUnits[] = {"A", "Z", "7", "\xD0\x96", "\xC3\x89", "\xE2\x82\xAC", "\xE4\xB8\xAD",
                                         "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF0\x90\x8D\x88"};
    const size_t length = 1 + rng() % 255;
    std::string t;
    while (t.size() < length) {
        const std::string unit = kUnits[rng() % (sizeof kUnits / sizeof kUnits[0])];
        if (t.size() + unit.size() > length) break;
        t += unit;
    }
    return t.empty() ? "A" : t;
}

const std::vector<std::string> kBoundaries = [] {
    std::vector<std::string> b{"A", "Z", "\xC3\x89", "\xD0\x96", "\xD0\x96\xE2\x82\xAC", "\xE2\x82\xAC",
                               "\xE4\xB8\xAD", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80"};
    std::sort(b.begin(), b.end(), TKeyLess{});
    return b;
}();

enum class TPath { UpdateBatch, ReadingContextWithWritableFiles };

// Replaces the read-only descriptors a reading open gave the term contexts by
// read-write ones on the same files, as a host reaching InsertTerm must.
void MakeWritable(TDbSpace* space, const std::string& base) {
    for (int32_t n = 0; n <= kPartCount; ++n) {
        TTermContext* ctx = space->TermContexts[n];
        if (ctx == nullptr) continue;
        const std::string suffix = n == 0 ? "" : "_" + std::to_string(n);
        int* fds[] = {&ctx->IndexFile, &ctx->LeafFile, &ctx->PostingFile};
        const char* exts[] = {".n01", ".l01", ".ifp"};
        for (int k = 0; k < 3; ++k) {
            ::close(*fds[k]);
            *fds[k] = ::open((base + exts[k] + suffix).c_str(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(*fds[k], 0);
        }
    }
}

void CompareWithModel(TDbSpace* space, const TModel& model) {
    const auto all = ReadAllForward(space);
    ASSERT_EQ(all.size(), model.size());
    auto it = model.begin();
    for (const TTermPostings& t : all) {
        ASSERT_EQ(t.Term, it->first);
        EXPECT_EQ(t.Total, static_cast<int32_t>(it->second.size())) << t.Term;
        EXPECT_EQ(t.Postings, it->second) << t.Term;
        ++it;
    }
    std::vector<std::string> back = ReadAllBackward(space);
    std::reverse(back.begin(), back.end());
    ASSERT_EQ(back.size(), model.size());
    it = model.begin();
    for (const std::string& t : back) EXPECT_EQ(t, (it++)->first);
    for (const auto& [term, postings] : model) {
        char key[256] = {};
        term.copy(key, 255);
        ASSERT_EQ(Tolmafind(space, key), 0) << term;
        EXPECT_EQ(Tolmanposts(space), static_cast<int32_t>(postings.size())) << term;
    }
}

void RunLongKeys(bool partitioned, TPath path, uint32_t seed, int insertions) {
    TTempDir dir;
    const std::string base = dir.File("long");
    if (partitioned) {
        WritePartitioned(base, kBoundaries, std::vector<TInvertedFixture>(10));
    } else {
        CreateEmptyInvertedFile(base);
    }
    TSpace space;
    if (path == TPath::UpdateBatch) {
        ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
    } else {
        ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0);
        MakeWritable(space.get(), base);
    }
    ASSERT_EQ(space->Partitioned, partitioned ? 1 : 0);
    std::mt19937 rng(seed);
    std::vector<std::string> pool;
    for (int i = 0; i < 1800; ++i) pool.push_back(RandomTerm(rng));
    TModel model;
    const int rounds = 10;
    for (int round = 0; round < rounds; ++round) {
        {
            TInvertedBatch batch(*space);
            for (int i = 0; i < insertions / rounds; ++i) {
                const std::string& term = pool[rng() % pool.size()];
                auto& list = model[term];
                TPosting p = P(1 + rng() % 5000, 1 + rng() % 3, 1, 1 + rng() % 9);
                if (!list.empty() && rng() % 2 == 0) p = P(list.back().Mfn + 1, 1, 1, 1);  // ascending, as indexing adds
                const TTolmaPosting exported{p.Mfn, p.Tag, p.Occurrence, p.Position};
                const int32_t st = path == TPath::UpdateBatch ? InsertTermPosting(*space, term.c_str(), p)
                                                               : InsertTerm(space.get(), term.c_str(), &exported);
                ASSERT_EQ(st, 0) << term;
                list.insert(std::upper_bound(list.begin(), list.end(), p,
                                             [](const TPosting& a, const TPosting& b) { return ComparePostings(a, b) < 0; }),
                            p);
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        const TInvertedCheckReport report = CheckInvertedFile(*space);
        ASSERT_TRUE(report.Ok()) << report.Text();
        EXPECT_EQ(report.Terms, static_cast<int64_t>(model.size()));
        CompareWithModel(space.get(), model);
        if (::testing::Test::HasFatalFailure()) return;
    }
    // A fresh reader sees the same file.
    TSpace reader;
    ASSERT_EQ(Tolmainitterm(reader.get(), base.c_str()), 0);
    CompareWithModel(reader.get(), model);
}

TEST(InvertedLongKeys, SingleFileThroughUpdateBatches) { RunLongKeys(false, TPath::UpdateBatch, 21, 50000 / kSlowdown); }
TEST(InvertedLongKeys, TenPartsThroughUpdateBatches) { RunLongKeys(true, TPath::UpdateBatch, 22, 50000 / kSlowdown); }
TEST(InvertedLongKeys, SingleFileThroughReadingContext) {
    RunLongKeys(false, TPath::ReadingContextWithWritableFiles, 23, 50000 / kSlowdown);
}
TEST(InvertedLongKeys, TenPartsThroughReadingContext) {
    RunLongKeys(true, TPath::ReadingContextWithWritableFiles, 24, 50000 / kSlowdown);
}

class ExportedInsertTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = dir_.File("db");
        CreateEmptyInvertedFile(base_);
        ASSERT_EQ(OpenInvertedFileForUpdate(*space_, base_.c_str()), 0);
    }
    int32_t Insert(const char* term, uint32_t mfn) {
        const TTolmaPosting p{mfn, 1, 1, 1};
        return InsertTerm(space_.get(), term, &p);
    }
    TTempDir dir_;
    std::string base_;
    TSpace space_;
};

TEST_F(ExportedInsertTest, ReadOnlyFilesAnswerFailedWriteAndStayUnchanged) {
    ASSERT_EQ(Insert("KEPT", 1), 0);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(Insert(std::string(200, static_cast<char>('B' + i % 20)).c_str(), i + 2), 0);
    const auto before = ReadFileBytes(base_ + ".ifp");
    const auto leavesBefore = ReadFileBytes(base_ + ".l01");
    TSpace reader;
    ASSERT_EQ(Tolmainitterm(reader.get(), base_.c_str()), 0);
    const TTolmaPosting p{9, 1, 1, 1};
    EXPECT_EQ(InsertTerm(reader.get(), "KEPT", &p), -402);  // an existing term
    EXPECT_EQ(InsertTerm(reader.get(), "NEW", &p), -402);   // a new term
    EXPECT_EQ(ReadFileBytes(base_ + ".ifp"), before);
    EXPECT_EQ(ReadFileBytes(base_ + ".l01"), leavesBefore);
    char key[256] = "KEPT";
    ASSERT_EQ(Tolmafind(reader.get(), key), 0);
    EXPECT_EQ(Tolmanposts(reader.get()), 1);
}

TEST_F(ExportedInsertTest, TermsThatAreNotValidUtf8AreRefused) {
    struct TCase {
        const char* Term;
        int32_t Want;
    } const cases[] = {
        {"X\xFF", -1},
        {"X\xFE", -1},
        {"X\xC0\x80", -1},          // overlong NUL
        {"X\xED\xA0\x80", -1},      // encoded surrogate
        {"X\xE2\x82", -1},          // cut short
        {"X\x80", -1},              // stray continuation byte
        {"X\xF4\x90\x80\x80", -1},  // above U+10FFFF
        {"X\xEF\xBF\xBD", 0},       // U+FFFD itself is a character
        {"X\xF0\x9F\x98\x80", 0},
        {"", -1},
    };
    for (const TCase& c : cases) EXPECT_EQ(Insert(c.Term, 1), c.Want) << c.Term;
    EXPECT_EQ(Insert(std::string(256, 'A').c_str(), 1), -1);
    EXPECT_EQ(InsertTerm(space_.get(), "A", nullptr), -1);
    // Only the two valid terms are stored, each as given.
    std::vector<std::string> terms;
    for (const TTermPostings& t : ReadAllForward(space_.get())) terms.push_back(t.Term);
    EXPECT_EQ(terms, (std::vector<std::string>{"X\xF0\x9F\x98\x80", "X\xEF\xBF\xBD"}));
    const TInvertedCheckReport r = CheckInvertedFile(*space_);
    EXPECT_TRUE(r.Ok()) << r.Text();
    EXPECT_EQ(r.Terms, 2);
}

}  // namespace
