// Who may reach which database through a request. The readers database
// ([Reader] RdrName), the orders database and the log database ([MAIN]
// LogDateBase) are private: no request command reads or writes them unless
// the server ini opens them in [Private] OpenForReading (every read command)
// or [Private] OpenForWriting (record update R, import I, deletion before a
// search, for a client with the import permission). The gateway's own reads
// and writes of them (identification, orders, log) do not pass through here.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Name of the orders database.
inline constexpr const char* kOrdersDatabase = "RQST";

// The client's address as the web server gave it ("" when none).
std::string RequestClientAddress(const TRequestState& state);

// True when the database name, or the file name its section gives it
// ([X] DBNAME), reaches the readers, the orders or the log database: the
// parameter file found for it (by exact name, else letter case folded, as the
// commands find it) or the master file that leads to is one of theirs, or,
// where no file is found, the names are equal with letter case folded.
// Every command's access is judged by this one test.
bool IsPrivateDatabase(const TRequestState& state, std::string_view name);

// True when the server ini lists the database in [Private] key (names
// separated by commas, semicolons or blanks), under any name that reaches
// the same database as above.
bool PrivateDatabaseOpened(const TRequestState& state, std::string_view key, std::string_view name);

// True when the client may change records of the database: the import
// permission, and for a private database its [Private] OpenForWriting entry.
bool MayWriteDatabase(const TRequestState& state, std::string_view dbName);

// True when the request's command may open the requested database (I21DBN
// and its file name): any database that is not private; a private one only
// as the server ini opens it (reading for every command, writing for R and I).
bool CommandMayOpenDatabase(const TRequestState& state);

}  // namespace tolma::gateway
