// The page of the commands with frames (F, R, S, T, Z): the database opened,
// the search that the request asks for, the portion and its counters, the
// parameter record, and the frame list run through the template processor.
#pragma once
#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Builds state.Page for the command.
void RunFramesCommand(TRequestState& state);

// The portion first..last (0-based) of a list of total results for the
// request's S21STN and S21CNR, bounded by maxCount records; a start beyond
// the list gives the last portion.
void ComputePortion(int64_t total, const std::string& startText, const std::string& countText, int32_t maxCount,
                    int32_t& first, int32_t& last);

}  // namespace tolma::gateway
