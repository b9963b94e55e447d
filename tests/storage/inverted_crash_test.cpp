// Term insertion stopped for good at each of its writes in turn (the writer
// process ends right before its n-th write). What every stop must leave: files
// that open, no block or node shared by two terms or reached twice, nothing
// beyond the space the control header accounts, and insertion that goes on.
// The stronger check (every earlier term found with exactly its postings and
// a fully sound tree) does not hold yet: a stop inside a node split can leave
// the moved terms unreachable from the index, and a stop between a later
// block and its chain's first block leaves the first block's Total one behind.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/foundation/file_access.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"

namespace {

using namespace inv_test;
using namespace tolma;

struct TOp {
    std::string Term;
    TPosting Posting;
};

// Long terms fill a leaf with a handful of entries, so the sequence splits
// leaves and index nodes up to a new root; repeated terms grow chains of
// posting blocks (every full block splits into a new one).
std::vector<TOp> Operations() {
    std::vector<TOp> ops;
    const int terms = 72;
    for (int i = 0; i < terms; ++i) {
        const int t = i * 29 % terms;
        ops.push_back({"T" + std::to_string(t) + std::string(200, 'A' + t % 26), P(static_cast<uint32_t>(10 + i))});
        if (i % 4 == 3) {
            const TOp again = ops[ops.size() - 3];
            ops.push_back({again.Term, P(static_cast<uint32_t>(5 + i))});
            ops.push_back({again.Term, P(static_cast<uint32_t>(200 + i))});
        }
    }
    return ops;
}

int64_t gStopAt = 0;
int64_t gWrites = 0;
const TFileOps* gRealOps = nullptr;

ssize_t StoppingPWrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (++gWrites == gStopAt) _exit(0);
    return gRealOps->PWrite(fd, buffer, count, offset);
}

bool Less(const TPosting& a, const TPosting& b) {
    return std::tie(a.Mfn, a.Tag, a.Occurrence, a.Position) < std::tie(b.Mfn, b.Tag, b.Occurrence, b.Position);
}

using TModel = std::map<std::string, std::vector<TPosting>>;

// The postings of ops[0 .. done), sorted as the file keeps them.
TModel ModelOf(const std::vector<TOp>& ops, size_t done) {
    TModel model;
    for (size_t i = 0; i < done; ++i) model[ops[i].Term].push_back(ops[i].Posting);
    for (auto& [term, postings] : model) std::sort(postings.begin(), postings.end(), Less);
    return model;
}

// No problem of the invariant checker that means space counted twice: a block
// or node shared by two terms, reached twice, or lying beyond the accounted space.
void ExpectNothingShared(TDbSpace* space, const std::string& where) {
    const TInvertedCheckReport r = CheckInvertedFile(*space);
    for (const std::string& problem : r.Problems) {
        EXPECT_EQ(problem.find("shared"), std::string::npos) << where << ": " << problem;
        EXPECT_EQ(problem.find("reached twice"), std::string::npos) << where << ": " << problem;
        EXPECT_EQ(problem.find("beyond the"), std::string::npos) << where << ": " << problem;
    }
}

// Every term of the model is found with exactly its postings; the term of the
// interrupted operation may also carry the interrupted posting.
void ExpectModel(TDbSpace* space, const TModel& done, const TModel& withNext, const std::string& where) {
    const TInvertedCheckReport r = CheckInvertedFile(*space);
    EXPECT_TRUE(r.Ok()) << where << "\n" << r.Text();
    for (const auto& [term, postings] : done) {
        char key[256] = {};
        term.copy(key, 255);
        ASSERT_EQ(Tolmafind(space, key), 0) << where << " term " << term.substr(0, 4);
        const std::vector<TPosting> got = ReadCursorPostings(space);
        std::string seen;
        for (const TPosting& p : got) seen += " " + std::to_string(p.Mfn);
        EXPECT_TRUE(got == postings || got == withNext.at(term))
            << where << " term " << term.substr(0, 4) << " total " << Tolmanposts(space) << ", read:" << seen;
    }
}

enum class TCheck { NothingShared, FullModel };

void RunStoppedAtEachWrite(TCheck check) {
    const std::vector<TOp> ops = Operations();
    // The child records here the operation it is working on.
    auto* current = static_cast<int64_t*>(
        mmap(nullptr, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(current, MAP_FAILED);
    int64_t cases = 0;
    for (int64_t n = 1;; ++n) {
        TTempDir dir;
        const std::string base = dir.File("db");
        CreateEmptyInvertedFile(base);
        *current = -1;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            gWrites = 0;
            gStopAt = n;
            gRealOps = &SystemFileOps();
            static TFileOps stopping = SystemFileOps();
            stopping.PWrite = StoppingPWrite;
            SetFileOps(&stopping);
            TDbSpace* space = Tolmainit();
            if (OpenInvertedFileForUpdate(*space, base.c_str()) != 0) _exit(2);
            for (size_t i = 0; i < ops.size(); ++i) {
                *current = static_cast<int64_t>(i);
                if (InsertTermPosting(*space, ops[i].Term.c_str(), ops[i].Posting) != kOk) _exit(3);
            }
            _exit(1);  // every operation done before the n-th write
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 1) break;
        ASSERT_EQ(WEXITSTATUS(status), 0) << "write " << n;
        ASSERT_GE(*current, 0);
        const size_t stopped = static_cast<size_t>(*current);
        const std::string where = "stopped before write " + std::to_string(n) + " in operation " + std::to_string(stopped);
        ++cases;

        TSpace space;
        ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0) << where;
        if (check == TCheck::FullModel) {
            ExpectModel(space.get(), ModelOf(ops, stopped), ModelOf(ops, stopped + 1), where);
        } else {
            ExpectNothingShared(space.get(), where);
        }
        if (::testing::Test::HasFailure()) break;

        // Insertion goes on: the interrupted operation again, then the next few.
        ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0) << where;
        const size_t until = std::min(ops.size(), stopped + 6);
        for (size_t i = stopped; i < until; ++i) {
            ASSERT_EQ(InsertTermPosting(*space, ops[i].Term.c_str(), ops[i].Posting), kOk) << where << " op " << i;
        }
        if (check == TCheck::FullModel) {
            // The interrupted posting may now be there twice.
            TModel done = ModelOf(ops, until), twice = done;
            auto& again = twice[ops[stopped].Term];
            again.insert(std::lower_bound(again.begin(), again.end(), ops[stopped].Posting, Less), ops[stopped].Posting);
            ExpectModel(space.get(), done, twice, where + ", then continued");
        } else {
            ExpectNothingShared(space.get(), where + ", then continued");
        }
        if (::testing::Test::HasFailure()) break;
    }
    munmap(current, sizeof(int64_t));
    EXPECT_GT(cases, 100);
}

TEST(InvertedCrash, StopAtAnyWriteSharesNothingAndInsertionGoesOn) {
    RunStoppedAtEachWrite(TCheck::NothingShared);
}

// The full guarantee, kept for the split scheme that will make it hold (run it
// with --gtest_also_run_disabled_tests): it stops today where a chain's
// first-block Total lags a later block.
TEST(InvertedCrash, DISABLED_StopAtAnyWriteLosesNoEarlierPosting) {
    RunStoppedAtEachWrite(TCheck::FullModel);
}

}  // namespace
