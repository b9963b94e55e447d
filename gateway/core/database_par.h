// The database parameter file "<name>.par" in the data folder: its lines, by
// position, name the folders of the database's master file, inverted file,
// formats and downloadable files; relative values are resolved against the
// data folder or the system folder.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma::gateway {

inline constexpr int32_t kParFileMissing = -1111;

// Folders of one database, used as prefixes (callers append the name).
struct TParFolders {
    std::string MasterDir;    // line 2
    std::string InvertedDir;  // line 3
    std::string DatabaseDir;  // line 10
    std::string FileDir;      // line 11 when the file has exactly 11 lines, else line 2
};

// The system folder: systemPath when not empty, else the parent folder of
// dataPath (its trailing separator removed, cut at its last separator).
std::string DefaultSystemPath(std::string_view dataPath);

// Resolves one value: ".." + rest -> dataPath + rest; "." + rest -> system
// folder (trailing separator removed) + rest; anything else unchanged.
std::string ResolveParValue(std::string_view value, std::string_view dataPath, std::string_view systemPath);

// The path of name's parameter file: dataPath + "\" + name + ".par" (found
// as every file is, by exact name or else letter case ignored).
std::string ParFilePath(std::string_view name, std::string_view dataPath);

// Reads dataPath + "\" + name + ".par" into folders. 0, or kParFileMissing
// when name is not a plain file name, the file does not exist, cannot be read
// or has fewer than 10 lines (folders taken before the failure keep their new
// values, the others their old ones). systemPath: [MAIN] SYSPATH, may be empty.
int32_t ReadDatabaseParFile(std::string_view name, std::string_view dataPath, std::string_view systemPath,
                            TParFolders& folders);

}  // namespace tolma::gateway
