// Runs at one committed state as a test wants them: a search whose database
// moved under every run, one whose writer stayed in place, or one whose first
// run was dropped, put in RunAtOneCommit's place for a scope (header-only).
#pragma once
#include <cstdint>

#include "engine/foundation/status.h"
#include "engine/storage/committed_state.h"

namespace test_support {

// While it lives, every evaluation at one committed state is run.
class TReplacedCommitRuns {
public:
    explicit TReplacedCommitRuns(tolma::TRunAtOneCommit run) noexcept { tolma::ReplaceRunAtOneCommitForTest(run); }
    ~TReplacedCommitRuns() { tolma::ReplaceRunAtOneCommitForTest(nullptr); }
    TReplacedCommitRuns(const TReplacedCommitRuns&) = delete;
    TReplacedCommitRuns& operator=(const TReplacedCommitRuns&) = delete;
};

// The database moved under the run, and under every one after it, for the
// whole wait: what the run left stands in the caller's lists, and -300.
inline int32_t MovedUnderEveryRun(TDbSpace&, int32_t (*evaluate)(void*, int32_t), void* argument) {
    evaluate(argument, 1);
    return tolma::kLocked;
}

// A writer stayed inside its in-place writes beyond the wait: no run, -400.
inline int32_t WriterStayedInPlace(TDbSpace&, int32_t (*)(void*, int32_t), void*) { return tolma::kNoMasterFile; }

// The ways a search cannot be finished at one committed state.
struct TCommitFailure {
    const char* Name;
    tolma::TRunAtOneCommit Run;
};
inline constexpr TCommitFailure kCommitFailures[] = {{"moved under every run", MovedUnderEveryRun},
                                                     {"a writer stayed in place", WriterStayedInPlace}};

// The database moved under the first run, not under the second: 0.
inline int32_t FirstRunDropped(TDbSpace&, int32_t (*evaluate)(void*, int32_t), void* argument) {
    evaluate(argument, 1);
    evaluate(argument, 2);
    return tolma::kOk;
}

}  // namespace test_support
