// Records written from a request: fields described by R21 parameter groups,
// the import permission, and the commands I (one ISO 2709 record imported)
// and R (records created, changed or deleted by parameter groups).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/request_state.h"
#include "gateway/records/field_descriptions.h"

namespace tolma::gateway {

// Status of I and R when the client may not write into the database.
inline constexpr int32_t kNoWritePermission = -1;
// Bounds of a write's wait for the database's writer lock, in seconds (the
// engine's guarded calls wait 1 to 300).
inline constexpr int32_t kMinWriteWaitSeconds = 1;
inline constexpr int32_t kMaxWriteWaitSeconds = 300;

// Deletes every field with the tag from slot 0.
void DeleteTag(TDbSpace* space, int32_t tag);

// Bytes of the longest field text that the groups describe (0 when they
// describe none); of the request's groups.
size_t LongestDescribedField(const std::vector<TParameterGroup>& groups);
size_t LongestDescribedField(const TRequestState& state);

// Adds the fields that the groups describe to slot 0 of space (mode 3
// groups delete the named tags' old fields first, once per call); nothing
// when updateMfn is -1. The second form reads the request's groups.
void UpdateRecordFromParams(const std::vector<TParameterGroup>& groups, TDbSpace* space, int32_t updateMfn);
void UpdateRecordFromParams(const TRequestState& state, TDbSpace* space, int32_t updateMfn);

// 0 when the server ini lets the client (by its real address, or any client
// by the wildcard) import into the database, else -1.
int32_t CheckImportPermission(const TRequestState& state, std::string_view dbName);

// Seconds a write may wait for the database's writer lock at nowMs
// (MonotonicMs): what is left of the request's time limit before its last
// quarter, which is kept for the write itself (its commit may wait for the
// searches present at the journal's bound) and the page; within
// kMinWriteWaitSeconds..kMaxWriteWaitSeconds.
int32_t WriteWaitSeconds(const TRequestState& state, int64_t nowMs);

// Writes slot 0 of space, waiting for the database as WriteWaitSeconds
// allows; the write's status (0, -300, -608, -402, ...). A status other
// than 0 is noted (NoteWriteNotMade).
int32_t WriteRequestRecord(TRequestState& state, TDbSpace* space, bool actualize);

// Notes a write of the request that was not made (status: the engine's, or
// kNoWritePermission for a refusal): the first one noted gives the answer's
// HTTP status (WriteNotMadeHttpStatus). 0 notes nothing.
void NoteWriteNotMade(TRequestState& state, int32_t status);
// "403 Forbidden" for a refusal, "503 Service Unavailable" for a database
// that stayed locked (-300), "409 Conflict" for a record changed since it
// was read (-608), "404 Not Found" for a record past the database's next MFN
// (-140), else "500 Internal Server Error".
const char* WriteNotMadeHttpStatus(int32_t status) noexcept;
// The page's message for a write that was not made: line 19 of the message
// list (the request was refused) for a refusal, else line 23 (the change
// could not be saved), or line 18 where the list ends before it.
std::string WriteNotMadeMessage(const TRequestState& state, int32_t status);

// True when the check format refuses the record of the slot.
bool TestRecordByFormat(TDbSpace* space, int32_t slot, const std::string& formatName);

// Commands I and R write only for a reader whose record grants the client's
// address (ReaderGrantsClientAddress) and a client address with the import
// right.
// Command I: the status appended to text.
void RunImportCommand(TRequestState& state, std::string& text);
// Command R: statuses go to the parameter fields; a refusal, or a group
// whose write was not made, appends its message (WriteNotMadeMessage) to
// text once.
void RunRecordUpdateCommand(TRequestState& state, std::string& text);

}  // namespace tolma::gateway
