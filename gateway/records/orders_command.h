// The orders command Z: an identified reader orders a document, or issues of
// a serial, and one order record per order goes into the orders database.
#pragma once
#include <string>

#include "gateway/road/request_state.h"

namespace tolma::gateway {

// Appends the command's message to text (or replaces it by a message page).
void RunOrdersCommand(TRequestState& state, std::string& text);

// Local time as "mm-dd-yyyy  hh:nn:ss".
std::string OrderTime();

}  // namespace tolma::gateway
