// The dictionary command: the terms of the database's inverted file that
// carry a prefix, from a start term onward, each formatted by the dictionary
// format with its number of postings; limited to the search result's records
// when the request has one.
#pragma once
#include <string>

#include "gateway/road/request_state.h"

namespace tolma::gateway {

// Appends the dictionary page's term texts to text; hands the last term shown
// on through the parameter-field list ([PARAMETRS] DictTermTag).
void RunDictionaryCommand(TRequestState& state, std::string& text);

}  // namespace tolma::gateway
