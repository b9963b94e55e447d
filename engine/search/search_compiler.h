// The search-expression compiler: turns a line of the search language into a
// numbered list of steps (operator code and operands, an operand being a term
// or "#N", the result of step N), and the two text helpers it is built on.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolma {

// One compiled step: operands one per line (CR LF between lines) and the
// operator code (index in the operator table, -1 for a text the table lacks).
struct TSearchStep {
    std::string Operands;
    int32_t Code = 0;
};
// The steps in evaluation order; entry i is step number first + i.
using TSearchStepList = std::vector<TSearchStep>;

// Bracket groups nest at most this deep; a deeper expression compiles to no step.
inline constexpr int32_t kMaxSearchGroupLevels = 100;

// Code of an operator text: 0 "+", 1 "*", 2 "^", 3 "(G)", 4 "(F)", 9..18 " . "
// to " .......... ", 19..28 " $ " to " $$$$$$$$$$ "; -1 for any other text.
int32_t SearchOperatorCode(std::string_view op) noexcept;

// Appends the steps of expression to steps, numbered from first (steps should
// be empty: the numbers count every entry). A malformed expression gives fewer
// steps or none, never an error.
void UnpackSearchExpression(std::string_view expression, TSearchStepList& steps, int32_t first);

// What keeps an expression from being read as the reader wrote it.
enum class TExpressionFault {
    kNone,
    kUnbalancedBrackets,  // a ")" without its "(", or a "(" left open
    kOpenQuote,           // a double quote left open
    kTooDeep,             // brackets nested deeper than kMaxSearchGroupLevels
    kMissingOperand,      // an operator with nothing on one side, or "()"
};

// The first fault of an expression, kNone when it is well formed. The
// compiler itself reads any text (a malformed expression gives fewer steps);
// this lets a caller that serves readers say why instead of "nothing found".
TExpressionFault SearchExpressionFault(std::string_view expression);

// Cuts text at the occurrences of op1 and op2 (op2 may be empty) outside double
// quotes. A leading / trailing blank of an operator means an occurrence needs a
// blank before / after it; a one-character operator takes in a run of itself.
// Appends the trimmed pieces and the operator texts found between them (with
// their blanks); 1 when an occurrence was taken, else 0 (the text is then the
// only piece, untrimmed).
int32_t SplitByOperators(std::vector<std::string>& pieces, std::vector<std::string>& operators,
                         std::string_view text, std::string_view op1, std::string_view op2);

// text with every occurrence of find replaced; after each replacement the
// search starts over, so a replacement may complete a new occurrence. An empty
// find changes nothing; a replacement holding find is applied in one pass.
// Time linear in the text and the replacements made.
std::string ReplaceAll(std::string text, std::string_view find, std::string_view replacement);

}  // namespace tolma
