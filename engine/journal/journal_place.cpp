// The place of a database's journal and the making of its file.
#include "engine/journal/journal_place.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/journal/file_access.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/side_file.h"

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

TSideFileOwners DatabaseFileOwners(const std::string& sidePath) noexcept {
    struct stat model;
    return DatabaseFileModel(sidePath, model) ? SideFileOwnersOf(model) : TSideFileOwners{};
}

int MakeSideFile(const std::string& path, int flags, const struct stat* model, bool& made) noexcept {
    made = false;
    flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
    const int createFlags = (flags & (O_RDWR | O_WRONLY)) | O_CLOEXEC;
    int fd = -1;
    if (model != nullptr) {
        // Nameless first, given the model's owner, group and bits, then linked.
        try {
            const std::string folder(FolderOf(path).empty() ? std::string_view("./") : FolderOf(path));
            while ((fd = gFileOps->Open(folder.c_str(), createFlags | O_TMPFILE, 0600)) < 0 && errno == EINTR) {
            }
            if (fd >= 0) {
                TakeModelOwnership(fd, *model);
                struct stat nameless {};
                const bool known = gFileOps->FStat(fd, &nameless) == 0;
                const std::string self = "/proc/self/fd/" + std::to_string(fd);
                const bool linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
                const int error = errno;
                gFileOps->Close(fd);
                fd = -1;
                if (linked || error == EEXIST) {
                    // Opened again by its name, as every other descriptor of
                    // it is (the nameless one is known by no path), and
                    // checked as any file found there: the name may have been
                    // given to another since.
                    fd = OpenSideFile(path, flags, &DatabaseFileOwners);
                    struct stat opened {};
                    made = linked && fd >= 0 && known && gFileOps->FStat(fd, &opened) == 0 &&
                           opened.st_dev == nameless.st_dev && opened.st_ino == nameless.st_ino;
                    return fd;
                }
            }
        } catch (...) {
        }
    }
    // Without nameless files (or without /proc to link one): made at its
    // name, then given the model's rights.
    fd = CreateSideFile(path, createFlags, 0666);
    if (fd < 0) return errno == EEXIST ? OpenSideFile(path, flags, &DatabaseFileOwners) : -1;
    if (model != nullptr) TakeModelOwnership(fd, *model);
    made = true;
    return fd;
}

int OpenDatabaseSideFile(const std::string& path, int flags, bool* made) noexcept {
    if (made != nullptr) *made = false;
    int fd = OpenSideFile(path, flags, &DatabaseFileOwners);
    if (fd >= 0) {
        // Cut only once it is known to be the database's.
        if ((flags & O_TRUNC) != 0 && gFileOps->FTruncate(fd, 0) != 0) {
            const int error = errno;
            gFileOps->Close(fd);
            errno = error;
            return -1;
        }
        return fd;
    }
    if (errno != ENOENT) return -1;
    struct stat model;
    const bool haveModel = DatabaseFileModel(path, model);
    bool madeHere = false;
    fd = MakeSideFile(path, flags, haveModel ? &model : nullptr, madeHere);
    if (made != nullptr) *made = madeHere;
    return fd;
}

}  // namespace tolma
