// Searches evaluated against one committed state of their database: the
// entries of the search units (a whole expression, one step, the ranked
// full-text search) run their work through the term source's AtOneCommit,
// again when the database moved under it, with the search's budget counted
// once over all its runs and the term count cache told the state.
#pragma once
#include <cstdint>
#include <exception>

#include "engine/foundation/status.h"
#include "engine/search/term_source.h"

namespace tolma {

// Before a run of a search of space at the committed state numbered state:
// the term count cache's stamps of that database carry the number, so that
// no record made at another state is used.
void EnterCommittedState(const TDbSpace& space, int32_t state);

// EvaluateAtOneCommit's answer when the runs dropped because the database
// moved under them spent the search's whole budget: no run at one state is
// left to be made.
inline constexpr int32_t kSearchBudgetSpent = kLocked;

// Runs evaluate() (answering int32_t) at one committed state of space's
// database: answer gets what the run answered. True when a run was made at
// one state; false when none could be: answer -300 or -400 as
// TolmaAtOneCommit answers (the database kept changing, or a writer stayed
// in place), or kSearchBudgetSpent. What evaluate left must then be dropped
// by the caller. The search's budget counts every run: a run made again
// after a dropped one goes on from what that one spent (its Cut starts as
// the first run's did), and is not made when nothing is left. Without a
// context evaluate runs once as it is. An exception of evaluate leaves
// through this call.
template <typename Evaluate>
bool EvaluateAtOneCommit(const TSearchBuild& build, TDbSpace* space, int32_t& answer, Evaluate&& evaluate) {
    if (space == nullptr || build.Terms == nullptr) {
        answer = evaluate();
        return true;
    }
    struct TRun {
        Evaluate& Body;
        TDbSpace& Space;
        TSearchBudget* Budget;
        bool StartCut;
        int Runs;
        bool Spent;
        int32_t Answer;
        std::exception_ptr Error;
    } run{evaluate, *space, build.Budget, build.Budget != nullptr && build.Budget->Cut, 0, false, 0, nullptr};
    const auto thunk = +[](void* argument, int32_t state) -> int32_t {
        TRun& r = *static_cast<TRun*>(argument);
        try {
            r.Error = nullptr;
            r.Spent = r.Runs > 0 && r.Budget != nullptr && r.Budget->Spent();
            if (r.Spent) return 0;
            // A dropped run's result is gone, and so is the cut it met.
            if (r.Budget != nullptr) r.Budget->Cut = r.StartCut;
            ++r.Runs;
            EnterCommittedState(r.Space, state);
            r.Answer = r.Body();
        } catch (...) {
            r.Error = std::current_exception();
        }
        return 0;
    };
    const int32_t rc = build.Terms->AtOneCommit(*space, thunk, &run);
    if (run.Error) std::rethrow_exception(run.Error);
    if (rc == kOk && run.Spent) {
        answer = kSearchBudgetSpent;
        return false;
    }
    answer = rc == kOk ? run.Answer : rc;
    return rc == kOk;
}

}  // namespace tolma
