// Where a database's redo journal lies and how the file is made: beside the
// master file's own path with every symbolic link resolved, so that each path
// that reaches the master file (a linked folder or file, a relative path,
// another letter case) names one journal; made with the owner, group and
// permission bits of the database's files, whatever the writer's umask.
#pragma once
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace tolma {

// The journal of the database whose master file is masterBase + ".mst"
// (masterBase: the path without extension, Windows-style allowed; the file
// found as every database file is found): the master file's real path
// (links, "." and ".." resolved) without its extension, followed by ".jnl".
// Without a master file the inverted file (".ifp") stands for it; without
// either, the journal lies in the real folder of masterBase under its name.
// Always absolute.
std::string JournalPathOfDatabase(std::string_view masterBase);

// The journal beside an existing database file (its path as opened): the
// file's real path without its extension, followed by ".jnl"; empty when the
// path cannot be resolved.
std::string JournalPathBesideFile(const std::string& filePath);

// The file whose owner, group and permission bits a journal takes: the master
// file beside the journal (the journal's path without ".jnl", then ".mst" in
// either letter case), else the inverted file (".ifp"). False when neither
// exists.
bool JournalModel(const std::string& journalPath, struct stat& model) noexcept;

// Gives a file just made the group and permission bits (read and write only)
// of model, and its owner too when the writer is root, so that every user who
// may write the database's files may write this one, whoever made it.
void TakeModelOwnership(int fd, const struct stat& model) noexcept;

// Opens the journal for reading and writing; when it does not exist, makes
// it (empty: a journal without a header holds nothing) after JournalModel
// and syncs its folder at the levels ordered and full. -1 (errno set) when
// it cannot be opened or made: a user who may not write it cannot open it.
int OpenJournalFile(const std::string& journalPath) noexcept;

}  // namespace tolma
