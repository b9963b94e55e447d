// The files kept in folders where others may make names (beside a database,
// in a lock folder): opened never through a symbolic link, never waiting on
// a FIFO, only as a regular file (of one link when it is written), and only
// when it was made by the call or belongs to the caller or to whoever owns
// the files it goes with; a file refused so is named on standard error. And
// whether a folder may serve as a lock folder. System calls alone, so that
// the tools that reach the engine only through its exports open their own
// files with it.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace tolma {

// Whose files, besides the caller's, may be opened at a path: the owner of
// the files it goes with (the database's master file, the lock folder) and,
// when those let their group write, any file of that group, and when they
// let everyone write, any file at all (its owner could have written them
// anyway).
struct TSideFileOwners {
    uid_t Owner = static_cast<uid_t>(-1);  // (uid_t)-1: nobody besides the caller
    gid_t Group = static_cast<gid_t>(-1);  // (gid_t)-1: no group
    bool Anyone = false;
};
// The owners after the files a side file goes with (their stat).
TSideFileOwners SideFileOwnersOf(const struct stat& model) noexcept;
// The owners of the side file at path, found only when the file is not the
// caller's own (a database's master file costs a few stats): a function of
// the path, or null for the caller alone.
using TSideFileOwnersOf = TSideFileOwners (*)(const std::string& path) noexcept;
// Every owner: for a file that is only opened and locked, never changed.
TSideFileOwners AnyOwner(const std::string& path) noexcept;

// Why a file was refused.
enum class TSideFileRefusal {
    kNone,
    kLink,        // a symbolic link (errno ELOOP)
    kNotRegular,  // a FIFO, socket, device or folder (EINVAL)
    kLinks,       // a regular file of more than one hard link (EMLINK)
    kOwner,       // another user's file (EPERM)
};

// Opens the existing file at path with the access mode of flags (O_RDONLY,
// O_WRONLY or O_RDWR; O_APPEND kept, O_CREAT, O_EXCL and O_TRUNC ignored: a
// file is cut only once accepted), O_CLOEXEC added. The file is refused when
// it is a symbolic link, not a regular file (a FIFO is opened without
// waiting, then refused), a file of more than one link opened for writing
// (one only read may have more: a copy of a folder made with hard links), or
// one that belongs neither to the caller nor to the owners that ownersOf
// gives; a refusal writes one line naming the file on standard error (once
// per path, reason and process). -1 with errno set (the open's own, or the
// refusal's above; ENOENT for a file removed between its open and its
// checks); *refusal (when given) tells which.
int OpenSideFile(const std::string& path, int flags, TSideFileOwnersOf ownersOf,
                 TSideFileRefusal* refusal = nullptr) noexcept;

// Makes the file at path with the access mode of flags and mode (before the
// umask), only where no name is there, a link included (O_CREAT | O_EXCL):
// the file is this call's. -1 with errno (EEXIST when a name is there).
int CreateSideFile(const std::string& path, int flags, mode_t mode) noexcept;

// ---- Lock folders ----------------------------------------------------------

// Makes folder and its missing parents; each made here gets mode 0770
// whatever the umask (keeping the set-group-ID bit it takes from its parent),
// given on its descriptor, never through a link. 0, or the errno of the
// failure (ENOTDIR where a file that is not a folder stands).
int MakeLockFolder(const std::string& folder);

// Why the existing folder may not serve as a lock folder, in words ("it
// belongs to user 1001, neither root nor this user"); empty when it may. A
// lock folder belongs to root or to the caller and lets no one else but its
// group write it (a sticky bit changes nothing); one named through a
// symbolic link needs a link of root's or the caller's too.
std::string LockFolderRefusal(const std::string& folder);

// Writes the line that says why the library does not use the lock folder
// (once per folder and process).
void ReportRefusedLockFolder(const std::string& folder, const std::string& why) noexcept;

}  // namespace tolma
