// Faults of a search expression that a reader should be told about instead
// of "nothing found".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/search/search_compiler.h"

namespace {

using tolma::SearchExpressionFault;
using tolma::TExpressionFault;

// Each expression is checked alone, so one failing case does not stop the rest; several faulty
// forms per fault kind show which shapes the check must catch.
TEST(ExpressionFault, TableOfExpressions) {
    // One row: an expression and the fault SearchExpressionFault must report for it.
    struct Case {
        std::string Expression;
        TExpressionFault Fault;
    };
    // The valid rows include quoted brackets, a field qualifier and truncation, which must not be
    // taken for faults; the last row is balanced but nests 101 brackets deep and must still give
    // kTooDeep.
    const std::vector<Case> cases = {
        {"K=GARDEN", TExpressionFault::kNone},
        {"A=DICKENS * K=GARDEN", TExpressionFault::kNone},
        {"(K=A + K=B) * (K=C ^ K=D)", TExpressionFault::kNone},
        {"K=A (G) K=B", TExpressionFault::kNone},
        {"K=A (F) K=B", TExpressionFault::kNone},
        {"K=A . K=B", TExpressionFault::kNone},
        {"\"K=A (B\" * K=C", TExpressionFault::kNone},   // brackets inside quotes are text
        {"\"K=A$\"/(200,700)", TExpressionFault::kNone},  // a field qualifier
        {"K=GARD$", TExpressionFault::kNone},
        {"", TExpressionFault::kNone},
        {"K=GARDEN (", TExpressionFault::kUnbalancedBrackets},
        {"K=GARDEN)", TExpressionFault::kUnbalancedBrackets},
        {"(K=A * K=B", TExpressionFault::kUnbalancedBrackets},
        {"K=A/(200", TExpressionFault::kUnbalancedBrackets},
        {"\"K=A * K=B", TExpressionFault::kOpenQuote},
        {"K=A *", TExpressionFault::kMissingOperand},
        {"+ K=A", TExpressionFault::kMissingOperand},
        {"K=A * + K=B", TExpressionFault::kMissingOperand},
        {"K=A * ()", TExpressionFault::kMissingOperand},
        {"(K=A *) K=B", TExpressionFault::kMissingOperand},
        {std::string(101, '(') + "K=A" + std::string(101, ')'), TExpressionFault::kTooDeep},
    };
    // Both faults are compared as ints, so a failure prints numbers, and the streamed expression
    // names the failing row.
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(SearchExpressionFault(c.Expression)), static_cast<int>(c.Fault)) << c.Expression;
}

}  // namespace
