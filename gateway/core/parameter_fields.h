// The parameter-field list of a request: the request parameters that section
// PARAMETRS of the server ini maps to field tags, the client's address and
// agent, the reader's identifier and the request time, as (text, tag) pairs
// that become fields of the parameter record and of the log database record.
#pragma once
#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Clears state.ParameterFields and fills it from the request.
void BuildParameterFields(TRequestState& state);

// True when no value that BuildParameterFields took from the request is
// longer than state.MaxParameterFieldBytes: pages and every row of a result
// list may repeat these values, so one long value would make each row long.
bool ParameterFieldsWithinBound(const TRequestState& state);

}  // namespace tolma::gateway
