// Reader identification: the request's Z21ID (a reader identifier or a
// time-limited key) is looked up in the readers database, optionally checked
// against the reader's family name and client addresses, and rewritten to a
// fresh key, or to the empty text when no reader is identified.
#pragma once
#include <cstdint>

#include "gateway/records/session_key.h"
#include "gateway/road/request_state.h"

namespace tolma::gateway {

// Key settings of the site: lifetime and the unlimited switch from server
// [WEB], the secret from [Reader] KeySecret; never from the request.
TKeySettings ReadKeySettings(const TRequestState& state);

// Identification by identifier or key (every command but "4", "I", "G").
void IdentifyReader(TRequestState& state, int64_t nowMs);

// The same with the client-address check (commands "4" and "I").
void IdentifyReaderByAddress(TRequestState& state, int64_t nowMs);

}  // namespace tolma::gateway
