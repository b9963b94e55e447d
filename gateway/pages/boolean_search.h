// The Boolean search of a request: a search expression run over the open
// database of the main context into an ascending (or, on request,
// descending) list of MFNs.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/search/term_source.h"
#include "include/tolma64.h"

namespace tolma::gateway {

// Runs expression over space with the search build (the gateway's, with the
// request's work bounds) into mfns (ascending; descending when descending is
// set). 0, or a negative code when the search failed (mfns empty).
int32_t RunSearchExpression(const TSearchBuild& build, TDbSpace* space, const std::string& expression,
                            bool descending, std::vector<int32_t>& mfns);

// Every MFN of the open database, from 1 to the last record: the search of
// the whole catalogue (S21SCAN_FULL).
std::vector<int32_t> AllRecords(TDbSpace* space);

}  // namespace tolma::gateway
