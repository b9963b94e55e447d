// The writer lock of a database on its journal file.
#include "engine/journal/database_lock.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>

#include "engine/journal/journal_place.h"
#include "engine/journal/named_mutex.h"
#include "engine/foundation/status.h"

namespace tolma {
namespace {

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

// The lock's file: the journal, opened (made when missing) for writing, once
// the database's files are known to have no other name.
int OpenDatabaseLockFile(const std::string& journalPath) {
    std::string file;
    uint64_t links = 0;
    if (LinkedDatabaseFile(journalPath, file, links)) {
        ReportLinkedFile(file, links);
        errno = EMLINK;
        return -1;
    }
    return OpenJournalFile(journalPath);
}

}  // namespace

bool LinkedDatabaseFile(const std::string& journalPath, std::string& file, uint64_t& links) {
    constexpr std::string_view kSuffix = ".jnl";
    if (journalPath.size() <= kSuffix.size()) return false;
    const std::string stem = journalPath.substr(0, journalPath.size() - kSuffix.size());
    // The five files of a database in either letter case of their extension
    // (a master file found in another mixture names its journal's stem).
    for (const char* extension : {".mst", ".MST", ".xrf", ".XRF", ".ifp", ".IFP", ".l01", ".L01", ".n01", ".N01"}) {
        struct stat st;
        file = stem + extension;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
            links = st.st_nlink;
            return true;
        }
    }
    return false;
}

int32_t LockDatabaseMutex(std::string_view name, std::string_view journalPath, int32_t waitMs, bool* refused) {
    return LockMutexOnFile(name, journalPath, waitMs, &OpenDatabaseLockFile, refused);
}

}  // namespace tolma
