// Where a database's redo journal lies, and how the files made beside a
// database's own (its journal, its clean marker, its lock file) are made: beside the master
// file's own path with every symbolic link resolved, so that each path that
// reaches the master file (a linked folder or file, a relative path, another
// letter case) names one journal; with the owner, group and permission bits
// of the database's files, whatever the writer's umask; and how they are
// opened: never through a link or another user's file planted at the name.
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "engine/foundation/side_file.h"

namespace tolma {

// The journal of the database whose master file is masterBase + ".mst"
// (masterBase: the path without extension, Windows-style allowed; the file
// found as every database file is found): the master file's real path
// (links, "." and ".." resolved) without its extension, followed by ".jnl".
// Without a master file the inverted file (".ifp") stands for it; without
// either, the journal lies in the real folder of masterBase under its name.
// Always absolute.
std::string JournalPathOfDatabase(std::string_view masterBase);

// A side file beside an existing database file (its path as opened): the
// file's real path with extension (".jnl", ".clean") in place of its own;
// empty when the path cannot be resolved.
std::string SideFileBeside(const std::string& filePath, std::string_view extension);
// The journal beside an existing database file: SideFileBeside(filePath, ".jnl").
std::string JournalPathBesideFile(const std::string& filePath);

// The file whose owner, group and permission bits a side file of a database
// takes: the master file of the side file's stem (its path without the
// extension, then ".mst" in either letter case), else the inverted file
// (".ifp"). False when neither exists.
bool DatabaseFileModel(const std::string& sidePath, struct stat& model) noexcept;

// Gives a file just made the group and permission bits (read and write only)
// of model, and its owner too when the writer is root, so that every user who
// may write the database's files may write this one, whoever made it.
void TakeModelOwnership(int fd, const struct stat& model) noexcept;

// Whose files a side file of a database may be besides the caller's: the
// owners after DatabaseFileModel (nobody when there is no model), for
// OpenSideFile (engine/foundation/side_file.h).
TSideFileOwners DatabaseFileOwners(const std::string& sidePath) noexcept;

// Makes the file at path (missing) with flags (O_RDWR or O_WRONLY; O_CLOEXEC
// added) and, with a model, its owner, group and bits (TakeModelOwnership)
// before it gets its name: it is made nameless in its folder and linked at
// path once they are set, so that no other user meets it with the maker's
// umask (where the file system cannot, it is made at path and then given
// them). When another process made the file first, that one is opened as
// OpenDatabaseSideFile opens it. *made tells whether this call made it. -1
// (errno set) when it cannot be made or opened, or was refused.
int MakeSideFile(const std::string& path, int flags, const struct stat* model, bool& made) noexcept;

// Opens a side file of a database with flags (as open(2): O_RDWR, O_WRONLY,
// O_TRUNC; O_CLOEXEC added), making it when missing after DatabaseFileModel
// (MakeSideFile; *made, when given, tells). A name planted there is never
// followed or changed: a symbolic link, a file that is not regular or has
// another hard link, or one of a user who may not write the database's files
// (DatabaseFileOwners) is refused, with one line naming it on standard error
// (OpenSideFile); O_TRUNC cuts the file only once it is accepted. -1 (errno
// set) when it cannot be opened or made, or was refused.
int OpenDatabaseSideFile(const std::string& path, int flags, bool* made = nullptr) noexcept;

}  // namespace tolma
