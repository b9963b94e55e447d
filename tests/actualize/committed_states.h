// Test support (header-only): readers checked against the committed states
// of a writer's operations. Operation k writes record RecordOf(k) with field 1
// "V<k>" (its term ID=V<k>), as one write and its actualization (two
// commits); operations 1 .. kRecords made the records. A reader's answer (all
// the records and their terms, at one committed state) is right when it is the
// state of one operation n, never older than what was acknowledged before it
// began, nor than what the same reader answered before.
#pragma once
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "include/tolma64.h"
#include "tests/actualize/actualize_fixture.h"

namespace committed_states {

constexpr int32_t kRecords = 24;
inline int32_t RecordOf(int64_t op) { return static_cast<int32_t>((op - 1) % kRecords) + 1; }
// The operation whose version record m holds once operation n was written.
inline int64_t VersionAt(int32_t m, int64_t n) { return n - (n - m) % kRecords; }
inline std::string Value(int64_t op) { return "V" + std::to_string(op); }

// What the writer process, the readers and the test share (in memory mapped
// by all of them).
struct TShared {
    std::atomic<int> Stop{0};
    std::atomic<int64_t> Started{0};  // the operation being made
    std::atomic<int64_t> Written{0};  // the last operation whose record write was acknowledged
    std::atomic<int64_t> Acked{0};    // the last operation acknowledged whole
    std::atomic<int64_t> Answers{0};  // answers checked so far, by every reader
    std::atomic<int> Opened{0};       // reader contexts opened so far
};

// What a reader saw of the database in one answer: each record's version
// (-1: not read) and the postings of its term and of the term of the
// version before it.
struct TAnswer {
    int32_t MaxMfn = 0;
    int64_t Version[kRecords + 1] = {};
    std::vector<int32_t> Current[kRecords + 1];
    std::vector<int32_t> Previous[kRecords + 1];
};

// The MFNs of term's postings (none when the term is absent).
inline std::vector<int32_t> PostingsOf(TDbSpace* space, const std::string& term) {
    std::vector<int32_t> mfns;
    char key[256];
    std::snprintf(key, sizeof key, "%s", term.c_str());
    if (Tolmafind(space, key) != 0 || term != key) return mfns;
    while (Tolmanxtpost(space) == 0 && mfns.size() < 8) mfns.push_back(Tolmaposting(space, 1));
    return mfns;
}

// The version record m holds in the slot (-1 when it cannot be read).
inline int64_t VersionOf(TDbSpace* space, int32_t m) {
    if (TolmaRecord(space, 0, m) != 0) return -1;
    const char* value = Tolmafield(space, 0, 1, nullptr);
    if (value == nullptr || value[0] != 'V') return -1;
    return std::strtoll(value + 1, nullptr, 10);
}

inline void Read(TDbSpace* space, TAnswer& answer) {
    answer.MaxMfn = Tolmamaxmfn(space);
    for (int32_t m = 1; m <= kRecords; ++m) {
        const int64_t k = VersionOf(space, m);
        answer.Version[m] = k;
        answer.Current[m] = k > 0 ? PostingsOf(space, "ID=" + Value(k)) : std::vector<int32_t>{};
        answer.Previous[m] = k > kRecords ? PostingsOf(space, "ID=" + Value(k - kRecords)) : std::vector<int32_t>{};
    }
}

// The newest operation an answer shows.
inline int64_t NewestOf(const TAnswer& a) {
    int64_t n = 0;
    for (int32_t m = 1; m <= kRecords; ++m) n = std::max(n, a.Version[m]);
    return n;
}

// Empty when the answer is one committed state made after operation least:
// the records at the state of the newest operation n they show, each record's
// term found for it alone, and the term of its version before absent, but
// for record RecordOf(n) whose actualization may not have come yet.
inline std::string Check(const TAnswer& a, int64_t least) {
    if (a.MaxMfn != kRecords + 1) return "maxmfn " + std::to_string(a.MaxMfn);
    const int64_t n = NewestOf(a);
    if (n < least) return "operation " + std::to_string(n) + " after operation " + std::to_string(least) + " was seen";
    const std::vector<int32_t> none;
    std::string wrong;
    for (int32_t m = 1; m <= kRecords; ++m) {
        const int64_t k = a.Version[m];
        const std::vector<int32_t> alone{m};
        const bool indexed = a.Current[m] == alone && (k <= kRecords || a.Previous[m] == none);
        const bool notYet = m == RecordOf(n) && k > kRecords && a.Current[m] == none && a.Previous[m] == alone;
        if (k != VersionAt(m, n)) {
            wrong += "record " + std::to_string(m) + " of operation " + std::to_string(k) + " beside operation " +
                     std::to_string(n) + "; ";
        } else if (!indexed && !notYet) {
            wrong += "record " + std::to_string(m) + " of operation " + std::to_string(k) + " (the newest " +
                     std::to_string(n) + ") indexed as " + std::to_string(a.Current[m].size()) + "/" +
                     std::to_string(a.Previous[m].size()) + " postings of it and of the version before; ";
        }
    }
    return wrong;
}

// The outcome of operation k: its record write acknowledged (written) and its
// actualization too (whole); what went wrong otherwise.
struct TOperation {
    bool Written = false;
    bool Whole = false;
    std::string Wrong;
};

// Operation k: record RecordOf(k) (a new record while k <= kRecords) written
// with its actualization; with padding, also a field (not indexed) of that
// many bytes.
inline TOperation Operate(TDbSpace* space, int64_t k, size_t padding = 0) {
    TOperation op;
    const bool made = k <= kRecords ? Tolmanewrec(space, 0) == 0
                                    : TolmaRecord(space, 0, RecordOf(k)) == 0 && Tolmafldempty(space, 0) == 0;
    if (!made || Tolmafldadd(space, 0, 1, 0, Value(k).c_str()) != 0 ||
        (padding > 0 && Tolmafldadd(space, 0, 300, 0, std::string(padding, 'p').c_str()) != 0)) {
        op.Wrong = "operation " + std::to_string(k) + ": slot";
        return op;
    }
    int32_t written = -1, actualized = -1;
    const int32_t rc = TolmaRecUpdateTime(space, 0, 0, 1, 120, &written, &actualized);
    op.Written = written == 0 && Tolmamfn(space, 0) == RecordOf(k);
    op.Whole = rc == 0 && op.Written && actualized == 0;
    if (!op.Whole)
        op.Wrong = "operation " + std::to_string(k) + ": TolmaRecUpdateTime " + std::to_string(rc) + ", write " +
                   std::to_string(written) + ", actualization " + std::to_string(actualized);
    return op;
}

// Operation k, expected whole: empty, or what went wrong.
inline std::string OperateWhole(TDbSpace* space, int64_t k) { return Operate(space, k).Wrong; }

// In a child: operations from kRecords + 1 on until stopped, or until count
// were made (count > 0). Exit code 0, or 10 + what went wrong.
inline int Write(const std::string& base, TShared& shared, int64_t count = 0) {
    TolmaDurability(0);
    TDbSpace* space = actualize_test::OpenDatabase(base, 2);
    if (space == nullptr) return 10;
    for (int64_t k = kRecords + 1; shared.Stop.load() == 0 && (count <= 0 || k <= kRecords + count); ++k) {
        shared.Started.store(k);
        if (const std::string wrong = OperateWhole(space, k); !wrong.empty()) {
            std::fprintf(stderr, "%s\n", wrong.c_str());
            return 11;
        }
        shared.Written.store(k);
        shared.Acked.store(k);
    }
    Tolmaclose(space);
    return 0;
}

// What a reader thread counted.
struct TTally {
    int64_t Answers = 0;  // at one state (TolmaAtOneCommit answered 0)
    int64_t Failed = 0;   // not finished at one state (-300)
    int64_t Wrong = 0;    // answers that no committed state gives
    int64_t Reads = 0;    // single record reads
    int64_t WrongReads = 0;
    char First[240] = {};
};

// A reader thread on an open context: answers at one state, each checked,
// and a single record read after each, until stopped. No answer is older
// than what was acknowledged when it began, nor than one it gave before.
inline void ReadUntilStopped(TDbSpace* space, TShared& shared, TTally& tally) {
    int64_t seen[kRecords + 1] = {};
    int64_t newest = 0;  // the newest operation answered
    const auto note = [&](const std::string& what) {
        if (tally.First[0] == '\0') std::snprintf(tally.First, sizeof tally.First, "%s", what.c_str());
    };
    for (int32_t turn = 0; shared.Stop.load() == 0; ++turn) {
        const int64_t acked = std::max(shared.Acked.load(), shared.Written.load());
        struct TRun {
            TDbSpace* Space;
            TAnswer Answer;
        } run{space, {}};
        const int32_t rc = TolmaAtOneCommit(
            space,
            [](void* argument, int32_t) -> int32_t {
                auto* r = static_cast<TRun*>(argument);
                r->Answer = TAnswer{};
                Read(r->Space, r->Answer);
                return 0;
            },
            &run);
        if (rc != 0) {
            ++tally.Failed;
        } else if (const std::string wrong = Check(run.Answer, std::max(acked, newest)); !wrong.empty()) {
            ++tally.Wrong;
            note(wrong);
        } else {
            ++tally.Answers;
            newest = NewestOf(run.Answer);
        }
        shared.Answers.fetch_add(1);
        // A record read of its own: a version of that record, acknowledged
        // or being made, never older than one read before.
        const int32_t m = turn % kRecords + 1;
        const int64_t before = std::max(VersionAt(m, std::max(shared.Acked.load(), shared.Written.load())), seen[m]);
        const int64_t k = VersionOf(space, m);
        ++tally.Reads;
        if (k < before || k > shared.Started.load() || RecordOf(k) != m) {
            ++tally.WrongReads;
            note("record " + std::to_string(m) + " read as operation " + std::to_string(k) + ", not before " +
                 std::to_string(before));
        }
        seen[m] = std::max(seen[m], k);
    }
}

// The same on a context of its own (Failed -1 when base does not open).
inline void ReadUntilStopped(const std::string& base, TShared& shared, TTally& tally) {
    TDbSpace* space = actualize_test::OpenDatabase(base, 2);
    if (space == nullptr) {
        tally.Failed = -1;
        return;
    }
    shared.Opened.fetch_add(1);
    ReadUntilStopped(space, shared, tally);
    Tolmaclose(space);
}

// At rest: a context opened now reads every record at the state of
// operation acked, indexed.
inline void ExpectStateAtRest(const std::string& base, int64_t acked) {
    TDbSpace* reader = actualize_test::OpenDatabase(base, 2);
    ASSERT_NE(reader, nullptr);
    TAnswer last;
    Read(reader, last);
    EXPECT_EQ(Check(last, acked), "");
    for (int32_t m = 1; m <= kRecords; ++m) EXPECT_EQ(last.Version[m], VersionAt(m, acked)) << "record " << m;
    Tolmaclose(reader);
}

// Waits until done() answers true: false after five minutes (a guard against
// a hang, not a bound of the work).
template <typename Done>
bool AwaitWork(Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Words of type T (atomics) in memory that forked processes share; null
// when it could not be mapped.
template <typename T>
class TSharedMemory {
public:
    TSharedMemory() {
        void* memory = ::mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (memory != MAP_FAILED) Shared_ = new (memory) T;
    }
    ~TSharedMemory() {
        if (Shared_ != nullptr) ::munmap(Shared_, sizeof(T));
    }
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;
    T* Get() const { return Shared_; }

private:
    T* Shared_ = nullptr;
};

// A reader process of kThreads threads, each with a context of its own,
// reading until shared.Stop; prepare runs in the child first (a lock folder,
// another user: false ends the child). Its tallies come back through a pipe.
class TReaderProcess {
public:
    static constexpr int kThreads = 2;
    bool Start(const std::string& base, TShared& shared, const std::function<bool()>& prepare = {}) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        Pid_ = ::fork();
        if (Pid_ == 0) {
            ::close(fds[0]);
            if (prepare && !prepare()) ::_exit(90);
            TTally tallies[kThreads];
            std::vector<std::thread> threads;
            for (TTally& tally : tallies) threads.emplace_back([&] { ReadUntilStopped(base, shared, tally); });
            for (std::thread& t : threads) t.join();
            const bool sent = ::write(fds[1], tallies, sizeof tallies) == static_cast<ssize_t>(sizeof tallies);
            ::_exit(sent ? 0 : 1);
        }
        ::close(fds[1]);
        Answer_ = fds[0];
        return Pid_ > 0;
    }
    // After shared.Stop: expects every answer and record read of every
    // thread right, and more than least answers each.
    void ExpectRight(int64_t least) {
        TTally tallies[kThreads];
        EXPECT_EQ(::read(Answer_, tallies, sizeof tallies), static_cast<ssize_t>(sizeof tallies));
        ::close(Answer_);
        int status = 0;
        EXPECT_EQ(::waitpid(Pid_, &status, 0), Pid_);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader status " << status;
        for (const TTally& t : tallies) {
            EXPECT_EQ(t.Wrong, 0) << "of " << t.Answers + t.Wrong << " answers; first: " << t.First;
            EXPECT_EQ(t.WrongReads, 0) << "of " << t.Reads << " record reads; first: " << t.First;
            EXPECT_GT(t.Answers, least) << t.Failed << " not finished";
        }
    }

private:
    pid_t Pid_ = -1;
    int Answer_ = -1;
};

}  // namespace committed_states
