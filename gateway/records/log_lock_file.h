// The lock file beside a log file (the log's path + ".lck"), which orders the
// moves of the log to its dated copies. Only those who may write the log's
// folder (who alone can move the log) may open it: a user who may only read
// the log can take no lock there, and so can neither delay a move nor keep
// a line out of the log.
#pragma once
#include <sys/stat.h>

#include <string>

namespace tolma::gateway {

// The lock file of the log file at logPath.
std::string LogLockFileOf(const std::string& logPath);

// The bits of a lock file in a folder of mode folderMode: read and write for
// each class of users (owner, group, others) that may write the folder,
// nothing for the others (0770 -> 0660, 0755 -> 0600).
mode_t LogLockFileBits(mode_t folderMode) noexcept;

// Opens the lock file at lockPath for reading and writing as a side file of
// the log's folder (side_file.h): never through a link, only a regular file
// of one link that is this user's or belongs to a writer of the folder (one
// refused is named on standard error). When it is missing it is made by a
// user who may write its folder, closed to everyone else until it has the
// folder's group, its owner when root makes it, and LogLockFileBits of the
// folder, whatever the umask; a lock file of this user (any, for root) found
// with other bits or another group is given them. -1 (errno set) when it
// cannot be opened or made.
int OpenLogLockFile(const std::string& lockPath);

}  // namespace tolma::gateway
