// The writer lock of a database on its master file (on its journal without one).
#include "engine/journal/database_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "engine/foundation/file_lookup.h"
#include "engine/foundation/status.h"
#include "engine/journal/journal_place.h"
#include "engine/journal/journal_snapshot.h"
#include "engine/journal/named_mutex.h"

namespace tolma {

// The readers' byte lies next to the writer lock's, beyond every record byte.
static_assert(kReadersLockByte == kWriterLockByte + 1);

namespace {

constexpr std::string_view kJournalSuffix = ".jnl";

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

// The journal's path without ".jnl" (empty when it does not end so).
std::string_view StemOfJournal(std::string_view journalPath) noexcept {
    if (journalPath.size() <= kJournalSuffix.size() ||
        journalPath.substr(journalPath.size() - kJournalSuffix.size()) != kJournalSuffix)
        return {};
    return journalPath.substr(0, journalPath.size() - kJournalSuffix.size());
}

// path without the extension of its last component.
std::string_view WithoutExtension(std::string_view path) noexcept {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash) ? path.substr(0, dot)
                                                                                             : path;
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

// The lock's file without a master file: the journal, opened (made when
// missing) for writing.
int OpenJournalLockFile(const std::string& journalPath) {
    return NoOtherLinks(journalPath) ? OpenJournalFile(journalPath) : -1;
}

// The lock's file: the master file, opened for writing (never made: a
// database's master file is made by its creation alone).
int OpenMasterLockFile(const std::string& masterPath) {
    if (!NoOtherLinks(std::string(WithoutExtension(masterPath)).append(kJournalSuffix))) return -1;
    int fd;
    while ((fd = ::open(masterPath.c_str(), O_RDWR | O_CLOEXEC)) < 0 && errno == EINTR) {
    }
    return fd;
}

// The place this thread found last, for the journal it names: a writer takes
// one database's lock again and again. A place on a master file is trusted
// until a take finds the file gone; one on the journal is looked at again
// at every take (a master file may have been made since).
struct TPlaceMemo {
    std::string Journal;
    TWriterLockPlace Place;
};
thread_local TPlaceMemo tPlace;

const TWriterLockPlace& PlaceOf(const std::string& journalPath, bool lookAgain) {
    if (lookAgain || tPlace.Journal != journalPath || tPlace.Place.Byte == 0) {
        TWriterLockPlace place = WriterLockPlace(journalPath);
        tPlace.Journal = journalPath;
        tPlace.Place = std::move(place);
    }
    return tPlace.Place;
}

// A master file made beside a journal whose byte 0 this thread just locked:
// other writers now lock the master file.
bool MasterFileAppeared(const std::string& journalPath) {
    return WriterLockPlace(journalPath).Byte != 0;
}

}  // namespace

TWriterLockPlace WriterLockPlace(const std::string& journalPath) {
    const std::string_view stem = StemOfJournal(journalPath);
    std::string found;
    if (!stem.empty() && FindFile(std::string(stem).append(".mst"), found)) {
        struct stat st;
        if (::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {std::move(found), kWriterLockByte};
    }
    return {journalPath, 0};
}

bool LinkedDatabaseFile(const std::string& journalPath, std::string& file, uint64_t& links) {
    const std::string_view stem = StemOfJournal(journalPath);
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

int32_t LockDatabaseMutex(std::string_view name, std::string_view journalPath, int32_t waitMs, bool* refused) {
    if (refused != nullptr) *refused = false;
    if (NamedMutexHolds(name) > 0) return LockMutexOnFile(name, journalPath, waitMs, &OpenJournalLockFile);
    try {
        const std::string journal(journalPath);
        for (int attempt = 0;; ++attempt) {
            const TWriterLockPlace& place = PlaceOf(journal, attempt > 0);
            const bool onMaster = place.Byte != 0;
            bool notOpened = false;
            errno = 0;
            const int32_t rc = LockMutexOnFile(name, place.File, waitMs,
                                               onMaster ? &OpenMasterLockFile : &OpenJournalLockFile, &notOpened,
                                               place.Byte);
            const int error = errno;
            if (rc == kOk && !onMaster && attempt < 2 && MasterFileAppeared(journal)) {
                UnlockNamedMutex(name);
                continue;
            }
            // A master file gone since this thread found it: the place is
            // looked for again.
            if (rc != kOk && notOpened && onMaster && error == ENOENT && attempt < 2) continue;
            if (refused != nullptr) *refused = notOpened;
            return rc;
        }
    } catch (...) {
        return kLocked;
    }
}

bool HoldsDatabaseMutex(const std::string& journalPath) {
    try {
        const TWriterLockPlace place = WriterLockPlace(journalPath);
        return HoldsMutexOnFile(place.File, place.Byte);
    } catch (...) {
        return false;
    }
}

}  // namespace tolma
