// The lock folder of a command-line tool: the folder named on its command
// line, else the library's default, else, when this user cannot use the
// default (not root: /run/lock/tolma is root's; or another user made it), a
// folder beside the database.
// It holds the locks that belong to no database and the shared truncation
// counter; a database's writer lock and its record locks lie on the
// database's own files, so the choice never splits a database's writers.
#pragma once
#include <string>

namespace tolma_tools {

inline constexpr const char* kDefaultLockFolder = "/run/lock/tolma";
// The folder beside the database used when the default cannot be.
inline constexpr const char* kBesideLockFolder = "tolma_locks";

struct TLockFolderChoice {
    std::string Folder;  // empty when none can be used
    std::string Note;    // why the default was not taken, or why none can be used
};

// Empty when the folder exists (or was made, with mode 0770 as the library
// makes it), belongs to root or this user, lets no one else but its group
// write it (tolma::LockFolderRefusal), and this user may create files in it;
// else the reason.
std::string LockFolderProblem(const std::string& folder);

// named: the folder the command line named (empty when none); database: the
// database path without extension; defaultFolder: the library's default.
TLockFolderChoice ChooseLockFolder(const std::string& named, const std::string& database,
                                   const std::string& defaultFolder = kDefaultLockFolder);

}  // namespace tolma_tools
