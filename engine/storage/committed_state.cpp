// The committed state of a context's database and evaluations against one
// (see committed_state.h).
#include "engine/storage/committed_state.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "engine/journal/commit_sequence.h"
#include "engine/journal/file_mapping.h"
#include "engine/foundation/status.h"
#include "engine/storage/master_file.h"
#include "engine/storage/term_context.h"
#include "engine/storage/writer_lock.h"

namespace tolma {
namespace {

using Clock = std::chrono::steady_clock;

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

// What a test put in RunAtOneCommit's place (ReplaceRunAtOneCommitForTest).
std::atomic<TRunAtOneCommit> gReplacedForTest{nullptr};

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

const char* DatabaseName(const TDbSpace& space) noexcept {
    if (space.MstPath != nullptr && space.MstPath[0] != '\0') return space.MstPath;
    return space.InvPath != nullptr ? space.InvPath : "";
}

// One evaluation between two states: true when they were equal.
bool EvaluateBetweenStates(TDbSpace& space, int32_t (*evaluate)(void*, int32_t), void* argument,
                           TEvaluatingScope& scope, bool& stalled) {
    TCommittedState before, after;
    if (!DatabaseCommittedState(space, before)) {
        stalled = true;
        return false;
    }
    scope.SetNumber(before.Number());
    evaluate(argument, before.Number());
    if (!DatabaseCommittedState(space, after)) {
        stalled = true;
        return false;
    }
    return before == after;
}

}  // namespace

int32_t TCommittedState::Number() const noexcept {
    uint64_t h = Sequence * 0x9E3779B97F4A7C15ull;
    h ^= (Truncations + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull;
    h ^= static_cast<uint64_t>(reinterpret_cast<uintptr_t>(Journal));
    h ^= h >> 31;
    return static_cast<int32_t>(h & 0x7FFFFFFF);
}

bool DatabaseCommittedState(TDbSpace& space, TCommittedState& state) noexcept {
    state = TCommittedState{};
    const int handle = StateHandle(space);
    if (handle < 0) return true;
    const TCommitView* view = CommitViewNow(handle, state.Truncations);
    state.Journal = view;
    return view == nullptr || CommittedState(*view, state.Sequence);
}

int32_t RunAtOneCommit(TDbSpace& space, int32_t (*evaluate)(void* argument, int32_t state), void* argument) {
    if (const TEvaluating* outer = EvaluatingNow(space); outer != nullptr) {
        evaluate(argument, outer->Number);
        return kOk;
    }
    TEvaluatingScope scope(space);
    if (const TRunAtOneCommit replaced = gReplacedForTest.load(std::memory_order_acquire); replaced != nullptr)
        return replaced(space, evaluate, argument);
    if (WriterLockHolds(space) > 0) {
        // No other writer commits while this thread holds the lock.
        TCommittedState held;
        DatabaseCommittedState(space, held);
        scope.SetNumber(held.Number());
        evaluate(argument, held.Number());
        return kOk;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(kCommitWaitMs);
    bool stalled = false;
    for (int n = 0; n < kFreeEvaluations; ++n) {
        if (EvaluateBetweenStates(space, evaluate, argument, scope, stalled)) return kOk;
        if (stalled) return kNoMasterFile;
    }
    // The database moved under every evaluation: one more with writers held
    // off, as soon as the writer lock is free between two commits, or a free
    // one when a quiet moment comes first (a context that cannot take the
    // lock has only those).
    while (Clock::now() < deadline) {
        {
            TWriterLock lock(space, 0);
            // Checked all the same: a change made outside this lock (a writer
            // given another lock folder) is not taken for one state.
            if (lock.Locked() && EvaluateBetweenStates(space, evaluate, argument, scope, stalled)) return kOk;
        }
        if (!stalled && EvaluateBetweenStates(space, evaluate, argument, scope, stalled)) return kOk;
        if (stalled) return kNoMasterFile;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    std::fprintf(stderr,
                 "tolma: the database %s changed under every evaluation of a search for %d s and its writer lock "
                 "could not be had: the search could not be finished\n",
                 DatabaseName(space), static_cast<int>(kCommitWaitMs / 1000));
    return kLocked;
}

void ReplaceRunAtOneCommitForTest(TRunAtOneCommit run) noexcept {
    gReplacedForTest.store(run, std::memory_order_release);
}

}  // namespace tolma
