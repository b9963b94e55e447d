#include "gateway/pages/term_expression.h"

#include <algorithm>

#include "engine/foundation/utf8.h"
#include "engine/search/search_compiler.h"
#include "engine/search/term_evaluator.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_text.h"

namespace tolma::gateway {

namespace {

// True when a request carries expression unchanged as the value of S21All
// and the search page compiles it into one step of that one operand: no
// markup, control or malformed character that the request's cleaning would
// change, no "<.>" (read as a double quote), no blank at either end, nothing
// open, and no operator, bracket or context mark outside double quotes.
bool StaysOneOperand(const std::string& expression) {
    if (!IsValidUtf8(expression) || expression.find("<.>") != std::string::npos) return false;
    if (TrimView(expression).size() != expression.size() || ReplaceMarkupChars(expression, ' ') != expression)
        return false;
    if (SearchExpressionFault(expression) != TExpressionFault::kNone) return false;
    TSearchStepList steps;
    UnpackSearchExpression(expression, steps, 0);
    return steps.size() == 1 && steps[0].Code == 0 && steps[0].Operands == expression;
}

// True when the term evaluator reads expression as key: exactly, or
// (truncated) as every key that begins with it.
bool ReadsAs(const std::string& expression, std::string_view key, uint8_t folding, bool truncated) {
    if (!StaysOneOperand(expression)) return false;
    // A request may install a morphology database, under which a final "@" asks for word forms.
    const TParsedTerm term = ParseSearchTerm(expression, true, true, folding);
    if (term.Key != key || term.WordForms || !term.QualifierTags.empty()) return false;
    if (truncated) return term.Truncation && !term.Range;
    if (!term.Range) return !term.Truncation;
    // No key ends in a blank, so the key and the key followed by a blank hold
    // the key alone between them (the upper bound is cut like a key).
    return !term.UpperTruncation && (term.Upper == key || term.Upper == std::string(key) + " ");
}

// True when the request carries expression unchanged and the search page
// compiles it into one step of the "same field" operator over operand and
// operand again, and the context evaluator, which reads no range mark, reads
// operand as exactly key: a key's postings always share their field with
// themselves, so the step finds exactly the records that hold the key. This
// holds a key with an omission mark ("[...]"), which every plain operand
// reads as a range.
bool ReadsAsFieldPair(const std::string& expression, const std::string& operand, std::string_view key,
                      uint8_t folding) {
    if (!IsValidUtf8(expression) || expression.find("<.>") != std::string::npos) return false;
    if (ReplaceMarkupChars(expression, ' ') != expression) return false;
    if (SearchExpressionFault(expression) != TExpressionFault::kNone) return false;
    TSearchStepList steps;
    UnpackSearchExpression(expression, steps, 0);
    if (steps.size() != 1 || steps[0].Code != SearchOperatorCode("(G)") ||
        steps[0].Operands != operand + "\r\n" + operand)
        return false;
    const TParsedTerm term = ParseSearchTerm(operand, false, true, folding);
    return term.Key == key && !term.WordForms && !term.Truncation && !term.Range && term.QualifierTags.empty();
}

// True when text holds a mark that no operand keeps as written: a range
// mark, a context mark in its brackets, or the encoded double quote.
bool HoldsUnwritableMark(std::string_view text) {
    for (const std::string_view mark : {"[...]", "[F]", "[G]", "<.>"})
        if (text.find(mark) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string TermSearchExpression(std::string_view key, uint8_t folding) {
    const std::string k(key);
    const std::string quoted = "\"" + k + "\"";
    for (const std::string& form : {quoted, "\"" + k + "$\"[...]\"" + k + " \"", k + "$[...]\"" + k + " \"", k})
        if (ReadsAs(form, key, folding, false)) return form;
    if (const std::string pair = quoted + " (G) " + quoted; ReadsAsFieldPair(pair, quoted, key, folding)) return pair;
    // The longest beginning that reads truncated, longer than the index prefix
    // (a bare prefix would find the whole index), without blanks at its end
    // (the dictionary lookup drops them, the key test keeps them) and before
    // the key's first double quote: between the operand's own two quotes
    // all of it is quoted, so that beginnings holding a mark no operand keeps
    // are passed over unread, and the compiler reads at most the few others.
    if (key.empty()) return quoted;
    const size_t longest = std::min(key.size() - 1, key.find('"'));
    const size_t prefixEnd = key.find('=');
    const size_t shortest = prefixEnd == std::string_view::npos ? 1 : prefixEnd + 2;
    for (size_t length = longest + 1; length-- > shortest;) {
        if ((static_cast<unsigned char>(key[length]) & 0xC0) == 0x80) continue;  // inside a character
        const std::string_view beginning = key.substr(0, length);
        if (beginning.back() == ' ' || HoldsUnwritableMark(beginning)) continue;
        const std::string truncated = "\"" + std::string(beginning) + "$\"";
        if (ReadsAs(truncated, beginning, folding, true)) return truncated;
    }
    return quoted;
}

}  // namespace tolma::gateway
