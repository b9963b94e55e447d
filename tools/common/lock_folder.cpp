// The lock folder of a command-line tool.
#include "tools/common/lock_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "engine/foundation/side_file.h"

namespace tolma_tools {
namespace {

// A folder of this user beside the database made narrower than 0770 (by an
// earlier version, under a umask) is widened to it, on its descriptor.
void WidenOwnFolder(const std::string& folder) {
    // The mode is read and changed through one descriptor opened with O_NOFOLLOW and O_DIRECTORY,
    // so the folder checked is the folder changed, and a symbolic link at the path makes the open
    // fail and nothing is widened.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // Only the owner and group bits are added and all other bits are kept: 0755 becomes 0775, 0700
    // becomes 0770.
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0770) != 0770)
        ::fchmod(fd, (st.st_mode & 07777) | 0770);
    ::close(fd);
}

// "/data/books/books" gives "/data/books", "/books" gives "/", and a bare "books" gives the
// working folder ".".
std::string FolderOfDatabase(const std::string& database) {
    const size_t slash = database.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : database.substr(0, slash);
}

}  // namespace

// The checks run in order and the first that fails gives the reason; a nonzero code from
// MakeLockFolder and a failing access() are worded by strerror.
std::string LockFolderProblem(const std::string& folder) {
    if (folder.empty()) return "no folder named";
    const int rc = tolma::MakeLockFolder(folder);
    if (rc != 0) return std::strerror(rc);
    std::string refusal = tolma::LockFolderRefusal(folder);
    if (!refusal.empty()) return refusal;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

TLockFolderChoice ChooseLockFolder(const std::string& named, const std::string& database,
                                   const std::string& defaultFolder) {
    TLockFolderChoice choice;
    // A folder named on the command line is final: when it cannot be used, Folder stays empty and
    // no other folder is tried.
    if (!named.empty()) {
        const std::string problem = LockFolderProblem(named);
        if (problem.empty()) choice.Folder = named;
        else choice.Note = "the lock folder " + named + " cannot be used: " + problem;
        return choice;
    }
    const std::string problem = LockFolderProblem(defaultFolder);
    if (problem.empty()) {
        choice.Folder = defaultFolder;
        return choice;
    }
    std::string beside = FolderOfDatabase(database);
    // The slash is left out only after the root folder, so "/books" gives "/tolma_locks" and
    // "/data/books" gives "/data/tolma_locks".
    beside += beside.back() == '/' ? kBesideLockFolder : std::string("/") + kBesideLockFolder;
    const std::string besideProblem = LockFolderProblem(beside);
    if (besideProblem.empty()) {
        // Widening comes only after the folder has passed every check, and it changes only a
        // folder this user owns.
        WidenOwnFolder(beside);
        choice.Folder = beside;
        choice.Note = "the lock folder " + defaultFolder + " cannot be used (" + problem + "); " + beside +
                      " beside the database is used instead (the database's own locks lie on its files, so other "
                      "programs writing it at the same time are excluded whatever lock folder they use)";
    } else {
        // Folder stays empty here, so the caller can tell from it alone that no folder can be
        // used.
        choice.Note = "the lock folder " + defaultFolder + " cannot be used (" + problem + "), nor " + beside + " (" +
                      besideProblem + "); name one with --locks";
    }
    return choice;
}

}  // namespace tolma_tools
