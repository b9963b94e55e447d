// Exported calls of the Boolean search: one step over operands that a host
// program lists, and a whole expression, each at one committed state and in
// its turn with the searches and format runs of other threads.
#include "engine/api/guarded_search.h"
#include "engine/foundation/guard.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_list.h"
#include "engine/search/step_evaluator.h"
#include "engine/storage/committed_state.h"
#include "include/tolma64.h"

using tolma::GuardedCall;
using tolma::kFail;

extern "C" TOLMA_API int32_t TolmaSearch_Range(TDbSpace* space, TPList* operands, uint8_t code, int32_t capacity,
                                               TIntList* result) {
    if (result == nullptr) return kFail;
    return GuardedCall<int32_t>(kFail, [&] {
        const std::unique_lock turn = tolma::TakeSearchTurn();
        std::vector<tolma::TStepOperand> ops;
        if (operands != nullptr) {
            ops.reserve(static_cast<size_t>(operands->Count));
            for (int32_t i = 0; i < operands->Count; ++i) {
                ops.push_back({operands->Get(i), static_cast<const TIntList*>(operands->GetObject(i))});
            }
        }
        const int32_t r = tolma::EvaluateSearchStep(tolma::LibrarySearchBuild(), space, ops, code, capacity, *result);
        return r;
    });
}

extern "C" TOLMA_API int32_t TolmaFreeTolmaSearch(TDbSpace* space, const char* expression, TIntList* result) {
    if (space == nullptr || result == nullptr) return kFail;
    return GuardedCall<int32_t>(kFail, [&] {
        const std::unique_lock turn = tolma::TakeSearchTurn();
        return tolma::RunGuardedSearch(*space, expression != nullptr ? expression : "", *result);
    });
}

extern "C" TOLMA_API int32_t TolmaAtOneCommit(TDbSpace* space, int32_t (*evaluate)(void* argument, int32_t state),
                                              void* argument) {
    if (space == nullptr || evaluate == nullptr) return kFail;
    return GuardedCall<int32_t>(tolma::kNoMasterFile, [&] { return tolma::RunAtOneCommit(*space, evaluate, argument); });
}
