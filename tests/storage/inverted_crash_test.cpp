// Term insertion stopped for good at each of its writes in turn (the writer
// process ends right before its n-th write), and writers killed at random
// moments. After every stop: a reader finds every posting acknowledged before
// it by lookup and by browsing both ways; the update open repairs what the
// stopped writer left, after which the invariant checker finds nothing and
// every term carries exactly its postings and totals; insertion goes on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"
#include "tests/killing_writes.h"
#include "power_loss_disk.h"

namespace {

using namespace inv_test;
using namespace tolma;

struct TOp {
    std::string Term;
    TPosting Posting;
};

// A term of `length` bytes mixing 1- to 4-byte characters, told apart by its
// number at the front.
std::string LongTerm(int number, size_t length) {
    static const char* const kUnits[] = {"A", "\xD0\x96", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "Q"};
    std::string t = "T" + std::to_string(number) + "_";
    for (int k = number; t.size() < length;) {
        const std::string unit = kUnits[k++ % 5];
        if (t.size() + unit.size() > length) break;
        t += unit;
    }
    return t;
}

// Long terms fill a leaf or an index node with a handful of entries, so the
// sequence splits leaves and index nodes up to a third level; a few terms
// take many postings, so their chains split blocks again and again. Every
// posting is unique (its MFN is the operation's number).
std::vector<TOp> Operations(int terms) {
    std::vector<TOp> ops;
    for (int i = 0; i < terms; ++i) {
        const int t = i * 37 % terms;
        ops.push_back({LongTerm(t, 236 + t % 20), P(static_cast<uint32_t>(ops.size() + 1))});
        if (i % 3 == 0) ops.push_back({LongTerm(1, 201), P(static_cast<uint32_t>(ops.size() + 1))});
        if (i % 5 == 0) ops.push_back({LongTerm(2, 202), P(static_cast<uint32_t>(1000000 - ops.size()))});
    }
    return ops;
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

// What a reader sees: every term of `done` found by lookup with its postings
// (the interrupted operation's posting may be there too: `withNext`), and the
// terms browsed both ways are those of one of the two models.
void ExpectReadable(TDbSpace* space, const TModel& done, const TModel& withNext, const std::string& where) {
    for (const auto& [term, postings] : done) {
        char key[256] = {};
        term.copy(key, 255);
        ASSERT_EQ(Tolmafind(space, key), 0) << where << " term " << term.substr(0, 6);
        const std::vector<TPosting> got = ReadCursorPostings(space);
        EXPECT_TRUE(got == postings || got == withNext.at(term)) << where << " term " << term.substr(0, 6);
    }
    std::vector<std::string> forward;
    for (const TTermPostings& t : ReadAllForward(space)) forward.push_back(t.Term);
    std::vector<std::string> backward = ReadAllBackward(space);
    std::reverse(backward.begin(), backward.end());
    std::vector<std::string> a, b;
    for (const auto& [term, postings] : done) a.push_back(term);
    for (const auto& [term, postings] : withNext) b.push_back(term);
    // The models are ordered by bytes; the dictionary by key order.
    std::sort(forward.begin(), forward.end());
    std::sort(backward.begin(), backward.end());
    EXPECT_TRUE(forward == a || forward == b) << where << ": browsing forwards";
    EXPECT_TRUE(backward == a || backward == b) << where << ": browsing backwards";
}

// After the update open's repair: a sound file holding exactly one of the models.
void ExpectRepaired(TDbSpace* space, const TModel& done, const TModel& withNext, const std::string& where) {
    const TInvertedCheckReport r = CheckInvertedFile(*space);
    EXPECT_TRUE(r.Ok()) << where << "\n" << r.Text();
    for (const auto& [term, postings] : withNext) {
        char key[256] = {};
        term.copy(key, 255);
        const int32_t found = Tolmafind(space, key);
        const auto it = done.find(term);
        if (found != 0) {
            EXPECT_EQ(it, done.end()) << where << " term " << term.substr(0, 6) << " lost";
            continue;
        }
        const int32_t total = Tolmanposts(space);
        const std::vector<TPosting> got = ReadCursorPostings(space);
        EXPECT_EQ(total, static_cast<int32_t>(got.size())) << where << " term " << term.substr(0, 6);
        EXPECT_TRUE((it != done.end() && got == it->second) || got == postings) << where << " term " << term.substr(0, 6);
    }
}

// True when ops[i]'s posting is stored (postings are unique).
bool Stored(TDbSpace* space, const TOp& op) {
    TTolmaPosting p{op.Posting.Mfn, op.Posting.Tag, op.Posting.Occurrence, op.Posting.Position};
    return TolmaFindPosting(space, op.Term.c_str(), &p) == 0;
}

// A shared page in which a writer child records its progress.
struct TProgress {
    int64_t Current;  // operation being inserted
    int64_t Done;     // operations acknowledged
};

TProgress* SharedProgress() {
    void* page = mmap(nullptr, sizeof(TProgress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return page == MAP_FAILED ? nullptr : static_cast<TProgress*>(page);
}

// Inserts ops[from ..] in a child process, recording progress; never returns.
[[noreturn]] void WriterChild(const std::string& base, const std::vector<TOp>& ops, size_t from, TProgress* progress,
                              bool batch) {
    TDbSpace* space = Tolmainit();
    if (OpenInvertedFileForUpdate(*space, base.c_str()) != 0) _exit(2);
    if (batch && BeginInvertedBatch(*space) != kOk) _exit(2);
    for (size_t i = from; i < ops.size(); ++i) {
        progress->Current = static_cast<int64_t>(i);
        if (InsertTermPosting(*space, ops[i].Term.c_str(), ops[i].Posting) != kOk) _exit(3);
        progress->Done = static_cast<int64_t>(i + 1);
    }
    _exit(1);
}

enum class TCheck { NothingShared, FullModel };

void RunStoppedAtEachWrite(TCheck check, int terms) {
    const std::vector<TOp> ops = Operations(terms);
    TProgress* progress = SharedProgress();
    ASSERT_NE(progress, nullptr);
    int64_t cases = 0;
    for (int64_t n = 1;; ++n) {
        if (!power_test::SampledStop(n)) continue;
        TTempDir dir;
        const std::string base = dir.File("db");
        CreateEmptyInvertedFile(base);
        *progress = TProgress{-1, 0};
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            killing_writes::StopAtWrite(n);
            WriterChild(base, ops, 0, progress, n % 2 == 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 1) break;
        ASSERT_EQ(WEXITSTATUS(status), 0) << "write " << n;
        ASSERT_GE(progress->Current, 0);
        const size_t stopped = static_cast<size_t>(progress->Current);
        const std::string where = "stopped before write " + std::to_string(n) + " in operation " + std::to_string(stopped);
        ++cases;

        const TModel done = ModelOf(ops, stopped), withNext = ModelOf(ops, stopped + 1);
        TSpace space;
        ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0) << where;
        if (check == TCheck::FullModel) {
            ExpectReadable(space.get(), done, withNext, where);
            ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0) << where;
            ExpectRepaired(space.get(), done, withNext, where + ", repaired");
        } else {
            const TInvertedCheckReport r = CheckInvertedFile(*space);
            for (const std::string& problem : r.Problems) {
                EXPECT_EQ(problem.find("shared"), std::string::npos) << where << ": " << problem;
                EXPECT_EQ(problem.find("reached twice"), std::string::npos) << where << ": " << problem;
                EXPECT_EQ(problem.find("beyond the"), std::string::npos) << where << ": " << problem;
            }
        }
        if (::testing::Test::HasFailure()) break;

        // Insertion goes on: the interrupted operation (unless it was stored),
        // then the next few.
        ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0) << where;
        const size_t from = Stored(space.get(), ops[stopped]) ? stopped + 1 : stopped;
        const size_t until = std::min(ops.size(), stopped + 6);
        for (size_t i = from; i < until; ++i) {
            ASSERT_EQ(InsertTermPosting(*space, ops[i].Term.c_str(), ops[i].Posting), kOk) << where << " op " << i;
        }
        if (check == TCheck::FullModel) {
            const TModel after = ModelOf(ops, until);
            ExpectRepaired(space.get(), after, after, where + ", then continued");
        }
        if (::testing::Test::HasFailure()) break;
    }
    munmap(progress, sizeof(TProgress));
    EXPECT_GT(cases, kSlowdown == 1 ? 100 : 20);
}

TEST(InvertedCrash, StopAtAnyWriteSharesNothingAndInsertionGoesOn) {
    RunStoppedAtEachWrite(TCheck::NothingShared, 72);
}

TEST(InvertedCrash, StopAtAnyWriteLosesNoEarlierPosting) {
    RunStoppedAtEachWrite(TCheck::FullModel, 280 / kSlowdown);
}

TEST(InvertedCrash, RandomKillsLoseNoAcknowledgedPosting) {
    const std::vector<TOp> ops = Operations(3000);
    TTempDir dir;
    TProgress* progress = SharedProgress();
    ASSERT_NE(progress, nullptr);
    std::mt19937 rng(5);
    std::string base;
    size_t next = ops.size();
    int killed = 0, amidInsertions = 0, files = 0;
    useconds_t stall = 0;  // added to the delay while kills land before any insertion
    // Kills go on until at least 200 have landed, 80 of them amid insertions
    // (a loaded machine lands more of them in the repair of the update open).
    for (int round = 0; (killed < 200 || amidInsertions < 80) && round < 4000; ++round) {
        if (next >= ops.size()) {
            // Every operation went in: start again on a new file.
            base = dir.File("db" + std::to_string(files++));
            CreateEmptyInvertedFile(base);
            next = 0;
        }
        *progress = TProgress{-1, static_cast<int64_t>(next)};
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) WriterChild(base, ops, next, progress, round % 2 == 0);
        // Some kills land in the repair of the update open, most in insertions.
        usleep(100 + rng() % (600 * kSlowdown) + stall);
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 1)) << "round " << round;
        if (WIFSIGNALED(status)) ++killed;
        const size_t acknowledged = static_cast<size_t>(progress->Done);
        if (progress->Current >= 0) {
            ++amidInsertions;
            if (stall >= 100) stall -= 100;
        } else if (stall < 200000) {
            stall += 300;
        }
        const std::string where = "round " + std::to_string(round) + " after " + std::to_string(acknowledged);
        const TModel done = ModelOf(ops, acknowledged), withNext = ModelOf(ops, acknowledged + 1);
        TSpace space;
        ASSERT_EQ(Tolmainitterm(space.get(), base.c_str()), 0) << where;
        ExpectReadable(space.get(), done, withNext, where);
        ASSERT_EQ(OpenInvertedFileForUpdate(*space, base.c_str()), 0) << where;
        ExpectRepaired(space.get(), done, withNext, where + ", repaired");
        if (::testing::Test::HasFailure()) break;
        next = acknowledged < ops.size() && Stored(space.get(), ops[acknowledged]) ? acknowledged + 1 : acknowledged;
    }
    munmap(progress, sizeof(TProgress));
    EXPECT_GE(killed, 200);
    EXPECT_GE(amidInsertions, 80);  // the others came amid the repair of the update open
}

}  // namespace
