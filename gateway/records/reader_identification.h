// Reader identification: the request's Z21ID (a reader identifier or a
// time-limited key) is looked up in the readers database, optionally checked
// against the reader's family name and client addresses, and rewritten to a
// fresh key, or to the empty text when no reader is identified.
#pragma once
#include <cstdint>

#include "gateway/core/request_state.h"
#include "gateway/records/session_key.h"

namespace tolma::gateway {

// Key settings of the site: lifetime and the unlimited switch from server
// [WEB], the secret from [Reader] KeySecret; never from the request.
TKeySettings ReadKeySettings(const TRequestState& state);

// Identification by identifier or key (every command but "4", "I", "R", "G").
void IdentifyReader(TRequestState& state, int64_t nowMs);

// The same with the client-address check (commands "4", "I" and "R"): the
// reader's record must grant the client's address; sets ReaderAtAddress.
void IdentifyReaderByAddress(TRequestState& state, int64_t nowMs);

// True when a reader is identified and the reader's record grants the
// client's address (as IdentifyReaderByAddress checks it); for writes that
// run under a command identified without the address check. Reads the
// reader's record into slot 0 of the reader context.
bool ReaderGrantsClientAddress(TRequestState& state);

}  // namespace tolma::gateway
