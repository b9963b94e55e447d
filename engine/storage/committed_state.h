// The evaluation of a piece of work (a search) against one committed state of
// a context's database: a snapshot of the database's journal that the thread
// holds for the whole evaluation (journal_snapshot.h), never waiting for a
// writer and never taking the writer lock.
#pragma once
#include <cstdint>

#include "include/tolma64.h"

namespace tolma {

// Runs evaluate(argument, state number) so that everything it reads of the
// context's database holds one committed state: the thread holds a snapshot
// of the database for the evaluation (nested searches, and reads of other
// contexts of the same database in the thread, read at it), with the
// readers' lock of the master file (of the journal, without one open) held
// shared, so that writers keep the journal's generation while it lasts (up
// to a limit, where a writer waits for it a bounded time). A snapshot lost
// under the evaluation (a new generation of the journal beyond that limit,
// or a truncation or emptying of a file) makes it run once more at a new
// one. A thread that holds the writer lock, or runs this for the same
// context already (a search nested in a search), evaluates once. Answers kOk
// when an evaluation was made at one state (what it found is evaluate's to
// keep), or kLocked (-300) when the snapshot was lost under both runs (what
// evaluate found must be dropped). evaluate must be safe to run again: each run
// starts its results afresh.
int32_t RunAtOneCommit(TDbSpace& space, int32_t (*evaluate)(void* argument, int32_t state), void* argument);

// Runs read() (a record read, a look at the control record) with the
// thread holding a snapshot of the context's database, so that all it reads
// holds one committed state; again at a new snapshot when that one was lost
// under it (at most twice more). A thread that holds a snapshot of the
// database already (a search) or its writer lock reads once. Answers what
// the last run of read answered.
int32_t ReadAtOneState(TDbSpace& space, int32_t (*read)(void* argument), void* argument);
template <typename Read>
int32_t ReadAtOneState(TDbSpace& space, Read&& read) {
    return ReadAtOneState(space, [](void* argument) -> int32_t { return (*static_cast<Read*>(argument))(); }, &read);
}

#ifdef TOLMA_TEST_SEAMS
// For tests (built only into the tests' programs): run, while set, does what RunAtOneCommit would do for a context
// that no search of this thread evaluates already (a search nested in its
// runs still runs once, as in RunAtOneCommit's own); null restores
// RunAtOneCommit's own work. No program of the system sets it.
using TRunAtOneCommit = int32_t (*)(TDbSpace& space, int32_t (*evaluate)(void* argument, int32_t state),
                                    void* argument);
void ReplaceRunAtOneCommitForTest(TRunAtOneCommit run) noexcept;
#endif

}  // namespace tolma
