// The step evaluator: one step of a compiled search expression (an operator
// code and its operands, terms or earlier steps' MFN lists) turned into an
// ascending MFN list.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/int_list.h"
#include "engine/foundation/status.h"
#include "engine/search/term_source.h"

namespace tolma {

// Operator codes of the evaluator; anything above 6 is taken as 6.
inline constexpr int32_t kOpOr = 0;
inline constexpr int32_t kOpAnd = 1;
inline constexpr int32_t kOpAndNot = 2;

// One operand: a term, or (text beginning with "#") an earlier step's result.
// A "#" operand without a list is dropped.
struct TStepOperand {
    std::string Text;
    const TIntList* List = nullptr;
};

// Evaluates the step into result (cleared first, ascending MFNs). Codes: 0 OR,
// 1 AND, 2 AND NOT (the first operand without the others), 3 same field,
// 4 same field occurrence, 5 near in any order, 6 adjacent in order. A step
// with an earlier step's result among its operands is evaluated as AND for
// the context codes 3..6. capacity: initial size in bits of the MFN sets
// (they grow). The terms are read at one committed state of the database
// (committed_search.h). 0, or -1 when a term must be looked up without a
// context or the step could not be finished at one committed state (result
// then empty).
// Throws std::bad_alloc.
int32_t EvaluateSearchStep(const TSearchBuild& build, TDbSpace* space, const std::vector<TStepOperand>& operands,
                           uint8_t code, int32_t capacity, TIntList& result);

}  // namespace tolma
