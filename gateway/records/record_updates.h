// Records written from a request: fields described by R21 parameter groups,
// the import permission, and the commands I (one ISO 2709 record imported)
// and R (records created, changed or deleted by parameter groups).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/records/field_descriptions.h"
#include "gateway/road/request_state.h"

namespace tolma::gateway {

inline constexpr int32_t kRecordWriteWaitSeconds = 5;
// Status of I and R when the client may not write into the database.
inline constexpr int32_t kNoWritePermission = -1;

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

// Writes slot 0 of space, waiting at most kRecordWriteWaitSeconds for the
// database; the write's status (0, -300, -608, -402, ...).
int32_t WriteRequestRecord(TDbSpace* space, bool actualize);

// True when the check format refuses the record of the slot.
bool TestRecordByFormat(TDbSpace* space, int32_t slot, const std::string& formatName);

// Commands I and R write only for a reader whose record grants the client's
// address (ReaderGrantsClientAddress) and a client address with the import
// right.
// Command I: the status appended to text.
void RunImportCommand(TRequestState& state, std::string& text);
// Command R: statuses go to the parameter fields.
void RunRecordUpdateCommand(TRequestState& state, std::string& text);

}  // namespace tolma::gateway
