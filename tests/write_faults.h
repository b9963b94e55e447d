// Test support (header-only): work run with one of its writes failing.
// CountWrites counts the changes of files (writes, truncations, removals)
// that work makes; WithWriteFailing runs work with its n-th change failing,
// and every later one; TWriteFaultSweep runs it so for n = 1, 2, ... until
// it makes all its changes, none failing; CutAtWrite kills a forked writer
// at its n-th change.
#pragma once
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "engine/foundation/file_ops.h"

namespace write_faults {

// A failing change that no work reaches.
inline constexpr int64_t kNever = int64_t{1} << 40;

// The changes of files that work makes, none failing.
template <class Work>
int64_t CountWrites(Work&& work) {
    tolma::TScopedWriteFault counter(kNever);
    std::forward<Work>(work)();
    return counter.WritesSeen();
}

// Work's answer with its n-th change from now on failing, and every later
// one; *reached (when given) tells whether work came to that change.
template <class Work>
auto WithWriteFailing(int64_t n, Work&& work, bool* reached = nullptr) {
    tolma::TScopedWriteFault fault(n);
    auto answer = std::forward<Work>(work)();
    if (reached != nullptr) *reached = fault.WritesSeen() >= n;
    return answer;
}

// The failing change moved through work, one after another:
//     for (TWriteFaultSweep sweep(200); sweep.Next();) {
//         (set up)
//         const int32_t rc = sweep.Run([&] { return Work(); });
//         if (sweep.RanWhole()) break;
//         (check what the failed work left)
//     }
// Next() ends the sweep once a run made all its changes, at a test's
// failure, or past limit, which fails the test: the work never ran whole.
class TWriteFaultSweep {
public:
    // Tries n = 1, 1 + step, ... up to limit.
    explicit TWriteFaultSweep(int64_t limit, int64_t step = 1) : Limit_(limit), Step_(step) {}

    bool Next() {
        if (RanWhole_ || ::testing::Test::HasFailure()) return false;
        N_ = N_ == 0 ? 1 : N_ + Step_;
        if (N_ <= Limit_) return true;
        ADD_FAILURE() << "the work still failed with its change " << Limit_ << " failing";
        return false;
    }
    // The change that fails in this pass (1 for the first).
    int64_t N() const { return N_; }
    // Work's answer with change N() failing, and every later one.
    template <class Work>
    auto Run(Work&& work) {
        bool reached = false;
        auto answer = WithWriteFailing(N_, std::forward<Work>(work), &reached);
        RanWhole_ = !reached;
        return answer;
    }
    // True when the last run made all its changes, none failing.
    bool RanWhole() const { return RanWhole_; }

private:
    int64_t Limit_;
    int64_t Step_;
    int64_t N_ = 0;
    bool RanWhole_ = false;
};

// Runs a writer in a forked child: open() answers its context (null: the
// child ends with 3), then work(context) runs with its n-th change cut as a
// kill cuts it (TScopedWriteCut). Answers how the child ended: 0 cut there,
// 2 work ended before its n-th change (4 when it answered false), 128 + the
// signal that ended it, -1 when no child could be made.
template <class Open, class Work>
int CutAtWrite(int64_t n, Open&& open, Work&& work) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        auto* context = open();
        if (context == nullptr) ::_exit(3);
        tolma::TScopedWriteCut cut(n);
        ::_exit(work(context) ? 2 : 4);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace write_faults
