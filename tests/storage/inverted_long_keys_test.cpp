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
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/foundation/key_order.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "engine/journal/journal_place.h"
#include "engine/storage/writer_lock.h"
#include "inverted_fixture.h"
#include "tests/write_faults.h"

namespace {

using namespace inv_test;
using namespace tolma;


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
    ExpectBrowsingMatches(space, model);
    if (::testing::Test::HasFatalFailure()) return;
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
                list.insert(std::upper_bound(list.begin(), list.end(), p, TPostingLess{}), p);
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

TEST_F(ExportedInsertTest, WaitsForTheDatabaseWriterLock) {
    // Another writer (here a second thread, which takes the lock file on its
    // own descriptor as another process would) holds the database's writer lock:
    // the insertion must wait for it, not change the files under it.
    std::atomic<bool> tried{false}, taken{false}, released{false};
    std::thread holder([&] {
        TWriterLock lock(DatabaseMutexName(std::string_view(base_)), kWaitForever, JournalPathOfDatabase(base_));
        taken = lock.Locked();
        tried = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        lock.Unlock();
    });
    while (!tried) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!taken) {
        holder.join();
        FAIL() << "the lock file could not be taken";
    }
    EXPECT_EQ(Insert("WAITS", 1), 0);
    EXPECT_TRUE(released.load());
    holder.join();
}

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

namespace {

// The same operations with and without update batches leave byte-identical
// files: a batch only saves reads and header writes.
TEST(InvertedBatch, SameFilesAsWithoutBatches) {
    struct TStep {
        bool Delete;
        std::string Term;
        uint32_t Mfn;
    };
    std::vector<TStep> steps;
    std::mt19937 rng(9);
    for (int i = 0; i < 3000; ++i) {
        const std::string term = (i % 4 == 0) ? RandomTerm(rng) : std::string("K") + std::to_string(rng() % 40);
        steps.push_back({i % 7 == 3, term, static_cast<uint32_t>(1 + rng() % 50)});
    }
    // The case that once failed: a batch that starts with the deletion of a
    // term's only posting, then takes a new term and the same term again.
    steps.back() = {false, "A=TOLSTOY", 1};
    steps.push_back({true, "A=TOLSTOY", 1});
    steps.push_back({false, "A=TOLSTOY, L.", 1});
    steps.push_back({false, "A=TOLSTOY", 1});
    TTempDir dir;
    std::vector<std::vector<uint8_t>> files[2];
    for (int batched = 0; batched < 2; ++batched) {
        const std::string base = dir.File("b" + std::to_string(batched));
        CreateEmptyInvertedFile(base);
        TSpace space;
        ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
        for (size_t from = 0; from < steps.size(); from += 500) {
            if (batched != 0) {
                ASSERT_EQ(BeginInvertedBatch(*space), kOk);
            }
            for (size_t i = from; i < std::min(steps.size(), from + 500); ++i) {
                const TStep& s = steps[i];
                const Status st = s.Delete ? DeletePosting(*space, s.Term.c_str(), P(s.Mfn))
                                           : InsertTermPosting(*space, s.Term.c_str(), P(s.Mfn));
                ASSERT_TRUE(st == kOk || (s.Delete && st == kTermNotFound)) << i << " " << s.Term << " " << st;
            }
            if (batched != 0) EndInvertedBatch(*space);
        }
        const TInvertedCheckReport r = CheckInvertedFile(*space);
        EXPECT_TRUE(r.Ok()) << r.Text();
        for (const char* ext : {".n01", ".l01", ".ifp"}) files[batched].push_back(ReadFileBytes(base + ext));
    }
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(files[0][k] == files[1][k]) << "file " << k;
}

}  // namespace

namespace {

// A write that fails in the middle of a leaf split (the writer lives on):
// the insertion answers -402, readers still find every earlier term, and the
// next insertion repairs the unfinished split before it changes anything.
TEST(InvertedRepair, FailedWriteInASplitIsRepairedByTheNextInsertion) {
    for (int64_t failAt = 1; failAt <= 6; ++failAt) {
        SCOPED_TRACE("write " + std::to_string(failAt) + " fails");
        TTempDir dir;
        const std::string base = dir.File("db");
        CreateEmptyInvertedFile(base);
        TSpace space;
        ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0);
        TModel model;
        // Seven 250-byte terms fill leaf 1; the eighth splits it.
        for (int i = 0; i < 7; ++i) {
            const std::string term = std::string(1, static_cast<char>('B' + 2 * i)) + std::string(249, 'X');
            ASSERT_EQ(InsertTermPosting(*space, term.c_str(), P(i + 1)), kOk);
            model[term].push_back(P(i + 1));
        }
        const std::string splitting = "E" + std::string(249, 'Y');
        const Status st =
            write_faults::WithWriteFailing(failAt, [&] { return InsertTermPosting(*space, splitting.c_str(), P(100)); });
        ASSERT_EQ(st, kWriteFailed);
        EXPECT_TRUE(space->TermContexts[0]->NeedsRecovery);
        {
            TSpace reader;
            ASSERT_EQ(Tolmainitterm(reader.get(), base.c_str()), 0);
            for (const auto& [term, postings] : model) {
                char key[256] = {};
                term.copy(key, 255);
                EXPECT_EQ(Tolmafind(reader.get(), key), 0);
            }
        }
        ASSERT_EQ(InsertTermPosting(*space, splitting.c_str(), P(100)), kOk);
        model[splitting].push_back(P(100));
        EXPECT_FALSE(space->TermContexts[0]->NeedsRecovery);
        const TInvertedCheckReport r = CheckInvertedFile(*space);
        EXPECT_TRUE(r.Ok()) << r.Text();
        EXPECT_GE(r.Leaves, 2);
        ExpectBrowsingMatches(space.get(), model);
    }
}

// The checker reports a term of the leaf chain that no descent reaches.
TEST(InvertedRepair, CheckerFindsLeafChainTermsByDescent) {
    TTempDir dir;
    const std::string base = dir.File("db");
    TInvertedFixture fixture;
    for (char c = 'A'; c <= 'P'; ++c) fixture.AddSimple(std::string(1, c), {P(1)});
    fixture.Write(base, true, 8);  // leaves A..H and I..P under root node 1
    TSpace space;
    ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0);
    ASSERT_TRUE(CheckInvertedFile(*space).Ok());
    // The root's separator "I" becomes "J": term I stays in leaf 2 and in the
    // leaf chain, but a descent for it ends in leaf 1.
    const auto n01 = ReadFileBytes(base + ".n01");
    const uint16_t keyOffset = Be16At(n01, 16 + 12 + 2);
    ASSERT_EQ(n01[keyOffset], 'I');
    PatchFile(base + ".n01", keyOffset, {'J'});
    const TInvertedCheckReport r = CheckInvertedFile(*space);
    EXPECT_NE(r.Text().find("term \"I\" of the leaf chain is not found by descent from the root"), std::string::npos)
        << r.Text();
}

}  // namespace

namespace {

ssize_t FailingPRead(int, void*, size_t, off_t) {
    errno = EIO;
    return -1;
}

// A read that the system refuses is a failed read (-402), not damage (-401).
TEST_F(ExportedInsertTest, FailedReadAnswersFailedWrite) {
    ASSERT_EQ(Insert("KEPT", 1), 0);
    TFileOps failing = SystemFileOps();
    failing.PRead = FailingPRead;
    const TFileOps* previous = SetFileOps(&failing);
    const int32_t existing = Insert("KEPT", 2);
    const int32_t fresh = Insert("NEW", 3);
    SetFileOps(previous);
    EXPECT_EQ(existing, -402);
    EXPECT_EQ(fresh, -402);
    // Once reads work again, so does insertion.
    EXPECT_EQ(Insert("KEPT", 2), 0);
    const TInvertedCheckReport r = CheckInvertedFile(*space_);
    EXPECT_TRUE(r.Ok()) << r.Text();
}

}  // namespace
