// Where the file selectors of the universal function may reach: only below
// the folders of the call's database and the library's data, root and
// deposit folders. Paths are resolved (symbolic links followed, names looked
// up without regard to letter case) before the check, and the selectors use
// the resolved path. Also the directory search by mask ("*", "?").
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "include/tolma64.h"

namespace tolma {

// The folders a call may reach, each resolved (realpath) once; folders that
// are empty or do not exist are left out.
class TFileReach {
public:
    // The database folder of context (the folder of its master-file path,
    // when it has one), the folders its parameter file names, DataPath,
    // RootPath and DepositPath.
    explicit TFileReach(const TDbSpace* context);
    // Adds a further folder of the database (a folder of its parameter file).
    void AddFolder(std::string_view folder);

    // True when path (Windows or Linux form) lies inside one of the folders:
    // the part of it that exists is resolved with realpath, and what follows
    // must be plain names (no "." or ".."). resolved receives the path to
    // use. A path that is a folder of the list itself is inside.
    bool Resolve(std::string_view path, std::string& resolved) const;

    bool Empty() const { return folders_.empty(); }

private:
    bool Inside(const std::string& real) const;
    std::vector<std::string> folders_;
};

// Entry names of folder (a resolved path) that match pattern, sorted; "."
// and ".." are not entries. Letters compare without regard to case; "*"
// matches any run of characters, "?" one character, and a pattern that ends
// in ".*" also matches names without ".".
std::vector<std::string> MatchFolderEntries(const std::string& folder, std::string_view pattern);

// A mask split into its folder part (up to the last "\", "/" or ":"; "."
// when it has none) and its name pattern.
struct TMaskParts {
    std::string Folder;
    std::string Pattern;
};
TMaskParts SplitMask(std::string_view mask);

}  // namespace tolma
