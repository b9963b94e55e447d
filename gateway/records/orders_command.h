// The orders command Z: an identified reader orders a document, or issues of
// a serial, and one order record per order goes into the orders database.
#pragma once
#include <string>
#include <vector>

#include "gateway/core/request_state.h"
#include "gateway/records/field_descriptions.h"

namespace tolma::gateway {

// Appends the command's message to text (or replaces it by a message page).
void RunOrdersCommand(TRequestState& state, std::string& text);

// The issue pieces of Z21NUM: split at ","; an empty value gives one empty
// piece. An issue named twice is ordered once: each piece is kept at its
// first place.
std::vector<std::string> IssuePieces(const std::string& numbers);

// True when the request stays inside the order bounds: at most
// [MAIN] MaxOrderIssues pieces (default 100), and no value that goes into an
// order (Z21CMT, Z21MRG, Z21YEAR, Z21TOM, Z21NUM, a field of its R21 groups)
// longer than MaxOrderValueBytes (default 2048). Any identified reader may
// order: what one request stores stays small.
// The second form measures the groups given (the request's, read once).
bool OrderWithinBounds(const TRequestState& state, const std::vector<std::string>& pieces);
bool OrderWithinBounds(const TRequestState& state, const std::vector<std::string>& pieces,
                       const std::vector<TParameterGroup>& groups);

// Local time as "mm-dd-yyyy  hh:nn:ss".
std::string OrderTime();

}  // namespace tolma::gateway
