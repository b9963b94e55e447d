// The place of a database's journal and the making of its file.
#include "engine/journal/journal_place.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/journal/file_access.h"
#include "engine/foundation/file_lookup.h"

namespace tolma {
namespace {

// path without the extension of its last component.
std::string WithoutExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) ? path.substr(0, dot) : path;
}

}  // namespace

std::string SideFileBeside(const std::string& filePath, std::string_view extension) {
    const std::string real = RealPath(filePath);
    return real.empty() ? std::string() : WithoutExtension(real).append(extension);
}

std::string JournalPathBesideFile(const std::string& filePath) { return SideFileBeside(filePath, ".jnl"); }

std::string JournalPathOfDatabase(std::string_view masterBase) {
    const std::string base = ToLinuxPath(masterBase);
    std::string found;
    for (const char* extension : {".mst", ".ifp"}) {
        if (!FindFile(base + extension, found)) continue;
        std::string journal = JournalPathBesideFile(found);
        if (!journal.empty()) return journal;
    }
    const std::string folder(FolderOf(base));
    std::string journal = RealFolder(folder);
    if (journal.empty() || journal.back() != '/') journal += '/';
    return journal + base.substr(folder.size()) + ".jnl";
}

bool DatabaseFileModel(const std::string& sidePath, struct stat& model) noexcept {
    try {
        const std::string stem = WithoutExtension(sidePath);
        for (const char* extension : {".mst", ".MST", ".ifp", ".IFP"}) {
            if (::stat((stem + extension).c_str(), &model) == 0 && S_ISREG(model.st_mode)) return true;
        }
        std::string found;
        for (const char* extension : {".mst", ".ifp"}) {
            if (FindFile(stem + extension, found) && ::stat(found.c_str(), &model) == 0 && S_ISREG(model.st_mode))
                return true;
        }
    } catch (...) {
    }
    return false;
}

void TakeModelOwnership(int fd, const struct stat& model) noexcept {
    // Root makes the file the database owner's; anyone else gives it the
    // files' group when a member of it (else the folder's rules stand).
    const uid_t owner = ::geteuid() == 0 ? model.st_uid : static_cast<uid_t>(-1);
    if (::fchown(fd, owner, model.st_gid) != 0) {
        // not a member of the files' group: the folder's group stands
    }
    ::fchmod(fd, model.st_mode & 0666);
}

int OpenDatabaseSideFile(const std::string& path, int flags, bool* made) noexcept {
    if (made != nullptr) *made = false;
    flags = (flags & ~(O_CREAT | O_EXCL)) | O_CLOEXEC;
    int fd;
    while ((fd = gFileOps->Open(path.c_str(), flags, 0)) < 0 && errno == EINTR) {
    }
    if (fd >= 0 || errno != ENOENT) return fd;
    while ((fd = gFileOps->Open(path.c_str(), flags | O_CREAT | O_EXCL, 0666)) < 0 && errno == EINTR) {
    }
    if (fd < 0) return errno == EEXIST ? gFileOps->Open(path.c_str(), flags, 0) : -1;
    struct stat model;
    if (DatabaseFileModel(path, model)) TakeModelOwnership(fd, model);
    if (made != nullptr) *made = true;
    return fd;
}

int OpenJournalFile(const std::string& journalPath) noexcept {
    bool made = false;
    const int fd = OpenDatabaseSideFile(journalPath, O_RDWR, &made);
    // A commit acknowledged through the journal must find it after a power
    // loss.
    if (made) DbSyncFolderOf(journalPath);
    return fd;
}

}  // namespace tolma
