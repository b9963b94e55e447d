// The dictionary command: the terms of the database's inverted file that
// carry a prefix, from a start term onward, each formatted by the dictionary
// format with its number of postings; limited to the search result's records
// when the request has one.
#pragma once
#include <string>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Appends the dictionary page's term texts to text. The format runs over the
// parameter record with fields added for each term ([PARAMETRS]): the term
// without its prefix (DictTermTag), its number of postings (DictNDocsTag)
// and the search expression that finds its records (DictSearchTag,
// TermSearchExpression). The next page's start, the first term it shows, is
// handed on through the parameter-field list (DictTermTag) when terms to
// show may follow the page; the last page of the prefix hands on nothing.
void RunDictionaryCommand(TRequestState& state, std::string& text);

}  // namespace tolma::gateway
