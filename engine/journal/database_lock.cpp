// The writer lock of a database on its lock file, and the lock file itself.
#include "engine/journal/database_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "engine/foundation/status.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/named_mutex.h"

namespace tolma {
namespace {

constexpr std::string_view kJournalSuffix = ".jnl";
constexpr std::string_view kLockSuffix = ".lck";

// Says once per file and process why the database's writes are refused.
void ReportLinkedFile(const std::string& file, uint64_t links) noexcept {
    static std::mutex reportedMutex;
    static std::set<std::string> reported;
    try {
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (!reported.insert(file).second) return;
    } catch (...) {
        return;
    }
    std::fprintf(stderr,
                 "tolma: the database file %s has %llu hard links: a database reached through a hard link in "
                 "another folder would keep a journal there too, and one writer's commits would be lost to the "
                 "other, so the database is not written; remove the other links (a copy made with cp keeps bytes "
                 "of its own)\n",
                 file.c_str(), static_cast<unsigned long long>(links));
}

// The path without the last extension (the stem of a side file).
std::string_view StemOf(std::string_view path, std::string_view suffix) noexcept {
    if (path.size() <= suffix.size() || path.substr(path.size() - suffix.size()) != suffix) return {};
    return path.substr(0, path.size() - suffix.size());
}

// Refuses the database's files when one has another hard link (errno
// EMLINK): true when they may be written.
bool NoOtherLinks(const std::string& journalPath) {
    std::string file;
    uint64_t links = 0;
    if (!LinkedDatabaseFile(journalPath, file, links)) return true;
    ReportLinkedFile(file, links);
    errno = EMLINK;
    return false;
}

// The lock file opened for a take of the writer lock: refused when a file
// of the database has another hard link.
int OpenLockFileToTake(const std::string& lockPath) {
    const std::string_view stem = StemOf(lockPath, kLockSuffix);
    if (stem.empty()) {
        errno = EINVAL;
        return -1;
    }
    if (!NoOtherLinks(std::string(stem).append(kJournalSuffix))) return -1;
    return OpenDatabaseLockFile(lockPath);
}

// The lock file's model: the master file (else the inverted file) with the
// bits a lock file takes.
bool LockFileModel(const std::string& lockPath, struct stat& model) noexcept {
    if (!DatabaseFileModel(lockPath, model)) return false;
    model.st_mode = (model.st_mode & ~mode_t{07777}) | LockFileBits(model.st_mode);
    return true;
}

// A lock file of this user (any accepted by OpenSideFile, for root) with
// other bits or another group than its model gives (made before the
// database's rights changed, or before the database's files existed) is
// given them, on its descriptor.
void MatchModel(int fd, const struct stat& model) noexcept {
    struct stat st;
    if (::fstat(fd, &st) != 0 || (::geteuid() != 0 && st.st_uid != ::geteuid())) return;
    if (st.st_gid != model.st_gid && ::fchown(fd, static_cast<uid_t>(-1), model.st_gid) != 0) {
        // not a member of the files' group: its own stands
    }
    if ((st.st_mode & 07777) != (model.st_mode & 0666)) ::fchmod(fd, model.st_mode & 0666);
}

// True when this user may write the file the lock file takes after: only a
// writer of the database makes its lock file.
bool MayWriteModel(const std::string& lockPath) noexcept {
    const std::string_view stem = StemOf(lockPath, kLockSuffix);
    for (const char* extension : {".mst", ".MST", ".ifp", ".IFP"}) {
        const std::string file = std::string(stem).append(extension);
        struct stat st;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return ::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) == 0;
    }
    return true;  // no file to write yet: a database being made
}

}  // namespace

std::string LockFileOfJournal(std::string_view journalPath) {
    const std::string_view stem = StemOf(journalPath, kJournalSuffix);
    return stem.empty() ? std::string() : std::string(stem).append(kLockSuffix);
}

mode_t LockFileBits(mode_t masterMode) noexcept {
    mode_t bits = 0;
    if ((masterMode & S_IWUSR) != 0) bits |= S_IRUSR | S_IWUSR;
    if ((masterMode & S_IWGRP) != 0) bits |= S_IRGRP | S_IWGRP;
    if ((masterMode & S_IWOTH) != 0) bits |= S_IROTH | S_IWOTH;
    return bits;
}

int OpenDatabaseLockFile(const std::string& lockPath) noexcept {
    if (lockPath.empty()) {
        errno = EINVAL;
        return -1;
    }
    // Never through a link, nor another user's plant: only the database's
    // writers may hold its locks.
    int fd = OpenSideFile(lockPath, O_RDWR, &DatabaseFileOwners);
    try {
        struct stat model;
        const bool haveModel = LockFileModel(lockPath, model);
        if (fd >= 0) {
            if (haveModel) MatchModel(fd, model);
            return fd;
        }
        if (errno != ENOENT) return -1;
        if (!MayWriteModel(lockPath)) {
            errno = EACCES;
            return -1;
        }
        bool made = false;
        return MakeSideFile(lockPath, O_RDWR, haveModel ? &model : nullptr, made);
    } catch (...) {
        if (fd >= 0) ::close(fd);
        errno = ENOMEM;
        return -1;
    }
}

bool LinkedDatabaseFile(const std::string& journalPath, std::string& file, uint64_t& links) {
    const std::string_view stem = StemOf(journalPath, kJournalSuffix);
    if (stem.empty()) return false;
    // The five files of a database in either letter case of their extension
    // (a master file found in another mixture names its journal's stem).
    for (const char* extension : {".mst", ".MST", ".xrf", ".XRF", ".ifp", ".IFP", ".l01", ".L01", ".n01", ".N01"}) {
        struct stat st;
        file.assign(stem).append(extension);
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
            links = st.st_nlink;
            return true;
        }
    }
    return false;
}

int32_t TakeDatabaseLock(std::string_view name, std::string_view journalPath, int32_t waitMs, bool* refused) {
    try {
        return LockMutexOnFile(name, LockFileOfJournal(journalPath), waitMs, &OpenLockFileToTake, refused,
                               kWriterLockByte);
    } catch (...) {
        if (refused != nullptr) *refused = false;
        return kLocked;
    }
}

void ReleaseDatabaseLock(std::string_view name) { UnlockNamedMutex(name); }

int32_t DatabaseLockHolds(std::string_view name) { return NamedMutexHolds(name); }

bool HoldsDatabaseLock(const std::string& journalPath) {
    try {
        return HoldsMutexOnFile(LockFileOfJournal(journalPath), kWriterLockByte);
    } catch (...) {
        return false;
    }
}

TLockFileCheck ConfirmDatabaseLock(std::string_view name) noexcept {
    switch (ConfirmMutexOnFile(name, &OpenLockFileToTake)) {
        case TFileHoldCheck::kKept: return TLockFileCheck::kKept;
        case TFileHoldCheck::kRetaken: return TLockFileCheck::kRetaken;
        case TFileHoldCheck::kLost: break;
    }
    return TLockFileCheck::kLost;
}

}  // namespace tolma
