// The committed state of a context's database as a search sees it: the
// commit sequence of the database's journal and the lock folder's shared
// counter of truncations, and the evaluation of a piece of work (a search)
// against one such state.
#pragma once
#include <cstdint>

#include "include/tolma64.h"

namespace tolma {

// The committed state a context's files show now. Two equal states read
// before and after some reads mean that no commit, truncation or emptying
// changed the database's files in between.
struct TCommittedState {
    const void* Journal = nullptr;  // the journal's commit sequence (null: none)
    uint64_t Sequence = 0;
    uint64_t Truncations = 0;
    bool operator==(const TCommittedState&) const = default;
    // A number for the state (equal states give equal numbers; a state
    // after a change almost never gives the number of one before it).
    int32_t Number() const noexcept;
};

// The state of the context's database (its master file, else its inverted
// file), waiting while a commit is in place as a read waits for one. False
// when that wait failed (a writer stopped in place beyond the wait).
bool DatabaseCommittedState(TDbSpace& space, TCommittedState& state) noexcept;

// Evaluations of one piece of work are repeated at most this many times
// before the last is made holding the writer lock.
inline constexpr int kFreeEvaluations = 3;

// Runs evaluate(argument, state number) so that everything it reads of the
// context's database holds one committed state: the state is noted before
// and after, and the work is evaluated again when it moved (kFreeEvaluations
// times; then, as soon as the database's writer lock is free between two
// commits, once more holding it, which holds writers off for that
// evaluation, or without it when a quiet moment comes first; for as long as
// a read waits for a commit in place). A thread that holds the writer lock, or runs this for the same
// context already (a search nested in a search), evaluates once. Answers kOk
// when an evaluation was made at one state (what it found is evaluate's to
// keep), kLocked (-300) when the database kept changing under it for the
// whole wait, kNoMasterFile (-400) when a writer stayed in place beyond the
// wait (a line on standard error says either). evaluate must be safe to run
// again: each run starts its results afresh.
int32_t RunAtOneCommit(TDbSpace& space, int32_t (*evaluate)(void* argument, int32_t state), void* argument);

// For tests: run, while set, does what RunAtOneCommit would do for a context
// that no search of this thread evaluates already (a search nested in its
// runs still runs once, as in RunAtOneCommit's own); null restores
// RunAtOneCommit's own work. No program of the system sets it.
using TRunAtOneCommit = int32_t (*)(TDbSpace& space, int32_t (*evaluate)(void* argument, int32_t state),
                                    void* argument);
void ReplaceRunAtOneCommitForTest(TRunAtOneCommit run) noexcept;

}  // namespace tolma
