// Searches evaluated against one committed state of their database: the
// entries of the search units (a whole expression, one step, the ranked
// full-text search) run their work through the term source's AtOneCommit,
// again when the database moved under it, with the search's budget counted
// afresh at every run and the term count cache told the state.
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

// Runs evaluate() (answering int32_t) at one committed state of space's
// database: answer gets what the run answered. True when a run was made at
// one state; false (answer: -300 or -400 as TolmaAtOneCommit answers) when
// the database kept changing or a writer stayed in place: what evaluate
// left must then be dropped by the caller. Without a context evaluate runs
// once as it is. An exception of evaluate leaves through this call.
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
        TSearchBudget Start;
        int32_t Answer;
        std::exception_ptr Error;
    } run{evaluate, *space, build.Budget, build.Budget != nullptr ? *build.Budget : TSearchBudget{}, 0, nullptr};
    const auto thunk = +[](void* argument, int32_t state) -> int32_t {
        TRun& r = *static_cast<TRun*>(argument);
        try {
            if (r.Budget != nullptr) *r.Budget = r.Start;  // the work of a run that was dropped does not count
            r.Error = nullptr;
            EnterCommittedState(r.Space, state);
            r.Answer = r.Body();
        } catch (...) {
            r.Error = std::current_exception();
        }
        return 0;
    };
    const int32_t rc = build.Terms->AtOneCommit(*space, thunk, &run);
    if (run.Error) std::rethrow_exception(run.Error);
    answer = rc == kOk ? run.Answer : rc;
    return rc == kOk;
}

}  // namespace tolma
