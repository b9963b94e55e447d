#include "gateway/records/database_access.h"

#include "engine/foundation/unicode_case.h"
#include "gateway/records/record_updates.h"

namespace tolma::gateway {

namespace {

constexpr const char* kPrivateSection = "Private";
constexpr const char* kOpenForReading = "OpenForReading";
constexpr const char* kOpenForWriting = "OpenForWriting";

// Equal without regard to letter case: database files are also found under
// another case of their name.
bool SameDatabase(std::string_view a, std::string_view b) {
    return !a.empty() && !b.empty() && Utf8UpperCase(a) == Utf8UpperCase(b);
}

bool IsWriteCommand(char command) noexcept { return command == 'R' || command == 'I'; }

}  // namespace

std::string RequestClientAddress(const TRequestState& state) { return state.GetParam("URLTag", ""); }

bool IsPrivateDatabase(const TRequestState& state, std::string_view name) {
    if (name.empty()) return false;
    const std::string logDb = state.Server.ReadString("MAIN", "LogDateBase", "");
    const std::string readers = state.Server.ReadString("Reader", "RdrName", "RDR");
    for (const std::string& privateName : {readers, std::string(kOrdersDatabase), logDb}) {
        if (SameDatabase(name, privateName)) return true;
        // A section may give a database another file name ([X] DBNAME).
        const std::string fileName = state.Server.ReadString(std::string(name), "DBNAME", "");
        if (SameDatabase(fileName, privateName)) return true;
    }
    return false;
}

bool PrivateDatabaseOpened(const TRequestState& state, std::string_view key, std::string_view name) {
    const std::string list = state.Server.ReadString(kPrivateSection, key, "");
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of(",; \t", start);
        if (end == std::string::npos) end = list.size();
        if (end > start && SameDatabase(std::string_view(list).substr(start, end - start), name)) return true;
        start = end + 1;
    }
    return false;
}

namespace {

// Listed under the request's name of the database or under its file name.
bool OpenedUnderEitherName(const TRequestState& state, std::string_view key, std::string_view name) {
    const std::string fileName = state.Server.ReadString(std::string(name), "DBNAME", std::string(name));
    return PrivateDatabaseOpened(state, key, name) || PrivateDatabaseOpened(state, key, fileName);
}

}  // namespace

bool MayWriteDatabase(const TRequestState& state, std::string_view dbName) {
    if (CheckImportPermission(state, dbName) != 0) return false;
    return !IsPrivateDatabase(state, dbName) || OpenedUnderEitherName(state, kOpenForWriting, dbName);
}

bool CommandMayOpenDatabase(const TRequestState& state) {
    if (!IsPrivateDatabase(state, state.DbName) && !IsPrivateDatabase(state, state.DbFileName)) return true;
    if (OpenedUnderEitherName(state, kOpenForReading, state.DbName)) return true;
    return IsWriteCommand(state.Command) && MayWriteDatabase(state, state.DbName);
}

}  // namespace tolma::gateway
