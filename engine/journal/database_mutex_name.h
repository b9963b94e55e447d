// The name of a database's writer mutex: "TOLMA64_MUTEX", the upper-cased
// file name of its master file and a tag of the database's identity. Shared
// by the library's writer lock and the gateway's own build of the foundation,
// so that both name one database alike.
#pragma once
#include <string>
#include <string_view>

namespace tolma {

inline constexpr std::string_view kDatabaseMutexPrefix = "TOLMA64_MUTEX";

// The mutex name of a master-file path (without extension): the prefix followed
// by the path's file name (the text after the last "/", "\" or ":"), upper-cased
// with the ANSI casing (Cyrillic letters too; characters outside the ANSI code
// page stay as they are), then "." and 16 hexadecimal digits of a hash of the
// database's identity: where its journal lies (JournalPathOfDatabase, beside
// the master file's real path), as the device and inode numbers of that folder
// (its path where they cannot be read), "/" and the master file's name
// upper-cased. "D:\DB\BOOKS\books" and "/data/books" both begin
// "TOLMA64_MUTEXBOOKS."; two databases of one name in different folders have
// two names, while every path to the same master file (another letter case, a
// symbolic link to it or to a folder, ".." or a relative path, a bind mount, a
// folder renamed since) gives one, before the files exist and after. The name
// keys this process's holds and the journal's transaction; the lock itself is
// held on the database's master file (database_lock.h).
// An empty path, or one that ends with a separator, gives the bare prefix.
std::string DatabaseMutexName(std::string_view masterPath);

}  // namespace tolma
