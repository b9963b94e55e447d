#include "gateway/records/database_access.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "engine/foundation/file_lookup.h"
#include "gateway/core/database_par.h"
#include "gateway/records/record_updates.h"

namespace tolma::gateway {

namespace {

constexpr const char* kPrivateSection = "Private";
constexpr const char* kOpenForReading = "OpenForReading";
constexpr const char* kOpenForWriting = "OpenForWriting";

// A file by device and inode, as a path reaches it (links followed).
struct TFileId {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Same(const TFileId& other) const noexcept {
        return Exists && other.Exists && Device == other.Device && Inode == other.Inode;
    }
};

TFileId FileIdOf(const std::string& path) {
    std::string found;
    struct stat st;
    if (!FindFile(path, found) || ::stat(found.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino};
}

// What a database name reaches: the parameter file found for it (by exact
// name, else letter case folded, as every command opens it) and the master
// file that parameter file leads to. The parameter file counts by the entry
// found (databases of one folder may share one file through links); the
// master file by the file itself, links followed.
struct TDatabaseFiles {
    std::string Name;
    std::string ParPath;
    TFileId Master;
};

TDatabaseFiles FilesOf(const TRequestState& state, std::string_view name) {
    TDatabaseFiles files{std::string(name), {}, {}};
    if (!IsPlainName(name) || !FindFile(ParFilePath(name, state.DataFolder), files.ParPath)) {
        files.ParPath.clear();
        return files;
    }
    TParFolders folders;
    if (ReadDatabaseParFile(name, state.DataFolder, state.Server.ReadString("MAIN", "SYSPATH", ""), folders) == 0)
        files.Master = FileIdOf(folders.MasterDir + std::string(name) + ".mst");
    return files;
}

// One database: names equal as the file lookup compares them, or the same
// parameter file entry or master file reached.
bool SameDatabase(const TDatabaseFiles& a, const TDatabaseFiles& b) {
    if (a.Name.empty() || b.Name.empty()) return false;
    return SameNameIgnoringCase(a.Name, b.Name) || (!a.ParPath.empty() && a.ParPath == b.ParPath) ||
           a.Master.Same(b.Master);
}

// The readers, the orders and the log database.
std::vector<TDatabaseFiles> PrivateDatabases(const TRequestState& state) {
    std::vector<TDatabaseFiles> list;
    for (const std::string& name : {state.Server.ReadString("Reader", "RdrName", "RDR"), std::string(kOrdersDatabase),
                                    state.Server.ReadString("MAIN", "LogDateBase", "")})
        if (!name.empty()) list.push_back(FilesOf(state, name));
    return list;
}

bool ReachesAny(const TDatabaseFiles& asked, const std::vector<TDatabaseFiles>& list) {
    return std::any_of(list.begin(), list.end(), [&](const TDatabaseFiles& one) { return SameDatabase(asked, one); });
}

bool IsWriteCommand(char command) noexcept { return command == 'R' || command == 'I'; }

}  // namespace

std::string RequestClientAddress(const TRequestState& state) { return state.GetParam("URLTag", ""); }

bool IsPrivateDatabase(const TRequestState& state, std::string_view name) {
    if (name.empty()) return false;
    const std::vector<TDatabaseFiles> privateOnes = PrivateDatabases(state);
    if (ReachesAny(FilesOf(state, name), privateOnes)) return true;
    // A section may give a database another file name ([X] DBNAME).
    const std::string fileName = state.Server.ReadString(std::string(name), "DBNAME", "");
    return !fileName.empty() && ReachesAny(FilesOf(state, fileName), privateOnes);
}

bool PrivateDatabaseOpened(const TRequestState& state, std::string_view key, std::string_view name) {
    const std::string list = state.Server.ReadString(kPrivateSection, key, "");
    const TDatabaseFiles asked = FilesOf(state, name);
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of(",; \t", start);
        if (end == std::string::npos) end = list.size();
        if (end > start && SameDatabase(FilesOf(state, std::string_view(list).substr(start, end - start)), asked))
            return true;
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
    // The file name is most often the name itself: its files are looked up once.
    if (!IsPrivateDatabase(state, state.DbName) &&
        (state.DbFileName == state.DbName || !IsPrivateDatabase(state, state.DbFileName)))
        return true;
    if (OpenedUnderEitherName(state, kOpenForReading, state.DbName)) return true;
    return IsWriteCommand(state.Command) && MayWriteDatabase(state, state.DbName);
}

}  // namespace tolma::gateway
