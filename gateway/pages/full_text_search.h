// The full-text selection of a request: the ranked search of a full-text
// request, or the records like one record, bounded by the full-text portion.
// The search pages and the export both select records through it.
#pragma once
#include <cstdint>
#include <string>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Most records a full-text search returns: the database's size, lowered by
// [WEB] MAX_FULLTEXTSEARCH_COUNT of the server ini; the request's FT_PORTION
// may only lower it further, never raise it.
int32_t FullTextPortion(const TRequestState& state);

// Runs the ranked search of request (nearMfn <= 0) or the search for records
// like record nearMfn into state.Results, and the found words, each repeated
// as often as its count says, into state.FullTextWords. The search
// expression narrows the ranked search; filter, when not empty, is a plain
// name of a format in the database's folder that keeps only the records it
// marks. At most FullTextPortion records; FT_CONTEXT, FT_PREFIX and FT_DISTANCE as the request sets them.
// False when the search could not be finished at one committed state of the
// database (state.Results and state.FullTextWords empty).
bool FullTextSearch(TRequestState& state, const std::string& request, int32_t nearMfn, const std::string& filter);

}  // namespace tolma::gateway
