// The search expression of a request: a finished expression (S21All) and the
// field groups of a search form (prefix, method, truncation, qualifier, text,
// range bounds) become one expression of the search language, and the hit
// terms that the result pages highlight.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Builds the expression and the term text ("|"-separated hit terms) from the
// request; fills state.HitTerms; writes S21All (double quotes as "<.>") and
// S21AllTrm back into the parameter set. The words of a form field split into
// words leave out the database's stop words, which its index never holds (a
// written expression keeps all of its terms); state.OnlyStopWords tells that
// the form held nothing else. Never throws.
void GetSearchString(TRequestState& state, std::string& expression, std::string& termText);

// text with every "<.>" replaced by a double quote.
std::string DotMarkersToQuotes(std::string_view text);

// Words and phrases of a free text: runs of the characters of a typed word
// (IsQueryWordCodePoint; alphabet may be null); a text between double quotes or "|"
// characters is one phrase, given with a double quote before and after it.
std::vector<std::string> SplitSearchWords(std::string_view text, const uint8_t* alphabet);

// The term operands of an expression (double-quoted or bare), as written,
// without step references, operators and qualifiers.
std::vector<std::string> ExpressionOperands(std::string_view expression);

}  // namespace tolma::gateway
