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

// Gives a folder of this user read, write and search for its owner and
// group, keeping of its other bits those in `kept`; on its descriptor, never
// through a link.
void WidenOwnFolder(const std::string& folder, mode_t kept) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
        const mode_t wanted = (st.st_mode & kept) | 0770;
        if ((st.st_mode & 07777) != wanted) ::fchmod(fd, wanted);
    }
    ::close(fd);
}

// Makes the folder and its missing parents; 0 or the errno of the failure.
int MakeFolders(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const size_t slash = folder.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        const int rc = MakeFolders(folder.substr(0, slash));
        if (rc != 0) return rc;
    }
    if (::mkdir(folder.c_str(), 0770) != 0) return errno == EEXIST ? 0 : errno;
    // 0770 whatever the umask (keeping the set-group-ID bit a folder of the
    // group's gives it), so that the files the library makes there take the
    // group's read and write bits too.
    WidenOwnFolder(folder, S_ISGID);
    return 0;
}

std::string FolderOfDatabase(const std::string& database) {
    const size_t slash = database.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : database.substr(0, slash);
}

}  // namespace

std::string LockFolderProblem(const std::string& folder) {
    if (folder.empty()) return "no folder named";
    const int rc = MakeFolders(folder);
    if (rc != 0) return std::strerror(rc);
    std::string refusal = tolma::LockFolderRefusal(folder);
    if (!refusal.empty()) return refusal;
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
    return {};
}

TLockFolderChoice ChooseLockFolder(const std::string& named, const std::string& database,
                                   const std::string& defaultFolder) {
    TLockFolderChoice choice;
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
    beside += beside.back() == '/' ? kBesideLockFolder : std::string("/") + kBesideLockFolder;
    const std::string besideProblem = LockFolderProblem(beside);
    if (besideProblem.empty()) {
        // One of this user's made narrower before (by an earlier version,
        // under a umask) is widened to 0770.
        WidenOwnFolder(beside, 07777);
        choice.Folder = beside;
        choice.Note = "the lock folder " + defaultFolder + " cannot be used (" + problem + "); " + beside +
                      " beside the database is used instead (the database's own locks lie on its files, so other "
                      "programs writing it at the same time are excluded whatever lock folder they use)";
    } else {
        choice.Note = "the lock folder " + defaultFolder + " cannot be used (" + problem + "), nor " + beside + " (" +
                      besideProblem + "); name one with --locks";
    }
    return choice;
}

}  // namespace tolma_tools
