// Evaluations at one committed state (see committed_state.h).
#include "engine/storage/committed_state.h"

#include <atomic>

#include "engine/foundation/status.h"
#include "engine/journal/commit_sequence.h"
#include "engine/journal/file_mapping.h"
#include "engine/journal/journal_snapshot.h"
#include "engine/storage/master_file.h"
#include "engine/storage/term_context.h"
#include "engine/storage/writer_lock.h"

namespace tolma {
namespace {

// Runs of one piece of work: the first, and one more after a lost snapshot.
constexpr int kRuns = 2;

// The contexts this thread evaluates at one state now, with the number of
// that state: a search nested in a search of the same context runs once, at
// the outer one's state.
struct TEvaluating {
    const TDbSpace* Space;
    int32_t Number;
};
constexpr int kNestedKept = 8;
thread_local TEvaluating tEvaluating[kNestedKept];
thread_local int tEvaluatingDepth = 0;

#ifdef TOLMA_TEST_SEAMS
// What a test put in RunAtOneCommit's place (ReplaceRunAtOneCommitForTest).
std::atomic<TRunAtOneCommit> gReplacedForTest{nullptr};
#endif

const TEvaluating* EvaluatingNow(const TDbSpace& space) noexcept {
    for (int i = tEvaluatingDepth < kNestedKept ? tEvaluatingDepth : kNestedKept; i-- > 0;)
        if (tEvaluating[i].Space == &space) return &tEvaluating[i];
    return nullptr;
}

// Notes the context as evaluated by this thread for a scope.
class TEvaluatingScope {
public:
    explicit TEvaluatingScope(const TDbSpace& space) noexcept : At_(tEvaluatingDepth++) {
        if (At_ < kNestedKept) tEvaluating[At_] = TEvaluating{&space, 0};
    }
    ~TEvaluatingScope() { --tEvaluatingDepth; }
    TEvaluatingScope(const TEvaluatingScope&) = delete;
    TEvaluatingScope& operator=(const TEvaluatingScope&) = delete;
    void SetNumber(int32_t number) noexcept {
        if (At_ < kNestedKept) tEvaluating[At_].Number = number;
    }

private:
    int At_;
};

// The descriptor whose journal tells the context's state: the master file,
// else a file of the inverted file; -1 when nothing is open.
int StateHandle(const TDbSpace& space) noexcept {
    if (space.MasterFile != nullptr && space.MasterFile->MstHandle >= 0) return space.MasterFile->MstHandle;
    for (const TTermContext* ctx : space.TermContexts)
        if (ctx != nullptr && ctx->LeafFile >= 0) return ctx->LeafFile;
    return -1;
}

// The readers' lock for a scope: on the context's master file, else on the
// journal; a writer whose journal reached its bound for readers is let
// through first.
class TReadersLockScope {
public:
    TReadersLockScope(const TDbSpace& space, const TCommitView* view) noexcept {
        Fd_ = space.MasterFile != nullptr && space.MasterFile->MstHandle >= 0 ? space.MasterFile->MstHandle
              : view != nullptr                                                 ? view->Fd
                                                                                : -1;
        if (!AwaitReadersLock(Fd_, view)) Fd_ = -1;
    }
    ~TReadersLockScope() { ReleaseReadersLock(Fd_); }
    TReadersLockScope(const TReadersLockScope&) = delete;
    TReadersLockScope& operator=(const TReadersLockScope&) = delete;

private:
    int Fd_ = -1;
};

// Evaluates at the files as they are, the context's database found without
// a journal (counter: the shared counter then): true when one was made under
// the evaluation (the counter moved, or one is at the journal's path now: a
// writer of any lock folder), view then the one found.
bool EvaluatedWithoutJournal(int handle, uint64_t counter, const TCommitView*& view, TEvaluatingScope& scope,
                             int32_t (*evaluate)(void* argument, int32_t state), void* argument) {
    TSnapshot none;
    scope.SetNumber(none.Number());
    {
        const TJournalLookout lookout(handle);
        evaluate(argument, none.Number());
    }
    if (handle < 0) return false;
    const bool moved = CounterMovedSince(counter);
    view = CommitViewNow(handle, counter);
    return view != nullptr || moved;
}

}  // namespace

int32_t RunAtOneCommit(TDbSpace& space, int32_t (*evaluate)(void* argument, int32_t state), void* argument) {
    if (const TEvaluating* outer = EvaluatingNow(space); outer != nullptr) {
        evaluate(argument, outer->Number);
        return kOk;
    }
    TEvaluatingScope scope(space);
#ifdef TOLMA_TEST_SEAMS
    if (const TRunAtOneCommit replaced = gReplacedForTest.load(std::memory_order_acquire); replaced != nullptr)
        return replaced(space, evaluate, argument);
#endif
    const int handle = StateHandle(space);
    uint64_t counter = 0;
    const TCommitView* view = handle >= 0 ? CommitViewNow(handle, counter) : nullptr;
    const bool holdsWriterLock = WriterLockHolds(space) > 0;
    if (holdsWriterLock) {
        // No other writer commits while this thread holds the lock: the
        // files as they are.
        TSnapshot now;
        if (view != nullptr) TakeSnapshot(*view, now);
        scope.SetNumber(now.Number());
        evaluate(argument, now.Number());
        return kOk;
    }
    // No journal to read through: the files as they are, unless a journal
    // was made under the evaluation (its first commit may have been half in
    // place): then again through it.
    if (view == nullptr) {
        EvaluatedWithoutJournal(handle, counter, view, scope, evaluate, argument);
        if (view == nullptr) return kOk;
    }
    const TReadersLockScope readers(space, view);
    for (int run = 0; run < kRuns; ++run) {
        // Run again through the journal as it is looked for now (the one of
        // the lost run may have been given up, or moved from the path).
        if (run > 0 && (view = CommitViewNow(handle, counter)) == nullptr) {
            // None there: the files as they are, unless a journal was made
            // under the run.
            return EvaluatedWithoutJournal(handle, counter, view, scope, evaluate, argument) ? kLocked : kOk;
        }
        const TSnapshotHold hold(view);
        scope.SetNumber(hold.Number());
        evaluate(argument, hold.Number());
        if (!hold.Lost()) return kOk;
        // A snapshot held by an outer evaluation of another context of the
        // database is that one's to take again.
        if (!hold.Outermost()) break;
    }
    return kLocked;
}

int32_t ReadAtOneState(TDbSpace& space, int32_t (*read)(void* argument), void* argument) {
    constexpr int kReadRuns = 3;
    const int handle = StateHandle(space);
    if (WriterLockHolds(space) > 0) return read(argument);
    int32_t answer = kOk;
    for (int run = 0; run < kReadRuns; ++run) {
        uint64_t counterSeen = 0;
        const TCommitView* view = handle >= 0 ? CommitViewNow(handle, counterSeen) : nullptr;
        if (view == nullptr) {
            // No journal: the files as they are, unless one was made under
            // the read (the counter moved, or one is at the journal's path
            // now: its first commit may be half in place).
            {
                const TJournalLookout lookout(handle);
                answer = read(argument);
            }
            if (handle < 0) break;
            const bool moved = CounterMovedSince(counterSeen);
            if (CommitViewNow(handle, counterSeen) == nullptr && !moved) break;
            continue;
        }
        if (HeldSnapshot(view) != nullptr) return read(argument);
        const TSnapshotHold hold(view);
        answer = read(argument);
        if (!hold.Lost()) break;
    }
    return answer;
}

#ifdef TOLMA_TEST_SEAMS
void ReplaceRunAtOneCommitForTest(TRunAtOneCommit run) noexcept {
    gReplacedForTest.store(run, std::memory_order_release);
}
#endif

}  // namespace tolma
