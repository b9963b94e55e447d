// The export commands "4" (the export as the page) and "E" (as an attachment):
// records of the requested database written as a text dump or as ISO 2709
// records, optionally rebuilt first through an export table.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Export table: (format text, target tag) per line, in file order.
using TExportTable = std::vector<std::pair<std::string, int32_t>>;

// Body of both commands; leaves the page text and the output form in state.
void RunExportCommand(TRequestState& state);

// 0 when the client may export from the database (its section's "*.*.*.*"
// or client-address key is 1), else -1.
int32_t CheckExportPermission(const TRequestState& state, std::string_view dbName);

// Loads the export table file into table (replaced); false when unreadable.
bool LoadExportFst(std::string_view path, TExportTable& table);

// Rebuilds the record of slot target from the record of slot source.
void ApplyExportFst(TDbSpace* space, int32_t source, int32_t target, const TExportTable& table, int32_t runArgument);

}  // namespace tolma::gateway
