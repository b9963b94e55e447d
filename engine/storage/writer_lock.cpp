// The database's writer lock over the named mutex of the foundation.
#include "engine/storage/writer_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/commit_sequence.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/file_mapping.h"
#include "engine/foundation/write_journal.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/master_file.h"
#include "engine/storage/term_context.h"

namespace tolma {
namespace {

// ANSI upper-casing of UTF-8 text, character by character: a character with a
// code in the ANSI page takes the upper-case character of that code; any other
// character (and malformed bytes) is copied as it stands.
void AppendAnsiUpper(std::string& out, std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* const start = p;
        const char32_t cp = NextUtf8(p, end);
        bool mapped = false;
        const uint8_t ansi = UnicodeToCp1251(cp, &mapped);
        if (!mapped) {
            out.append(start, p);
            continue;
        }
        AppendUtf8(out, Cp1251ToUnicode(AnsiUpperChar(ansi)));
    }
}

// The folder as the system names it: symbolic links, "." and ".." resolved
// (found case-insensitively as the files are); the absolute path as written
// when it does not exist.
std::string RealFolder(const std::string& folder) {
    std::string found;
    FindFile(folder.empty() ? std::string_view(".") : std::string_view(folder), found);
    if (char* real = ::realpath(found.c_str(), nullptr)) {
        std::string out(real);
        std::free(real);
        return out;
    }
    while (found.size() > 1 && found.back() == '/') found.pop_back();
    if (!found.empty() && found[0] == '/') return found;
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + found : found;
}

// What names the database whatever path reaches it: the device and inode
// numbers of its master file's folder (the same through a bind mount, a
// symbolic link, or after the folder was renamed), "/" and the master file's
// name upper-cased (files are found case-insensitively, so the name as
// written before the files exist names them too). The real path of the
// folder stands for its numbers when it cannot be looked at.
std::string DatabaseIdentity(std::string_view masterPath) {
    const std::string path = ToLinuxPath(masterPath);
    std::string found;
    std::string name;
    std::string folder;
    if (FindFile(path + ".mst", found) && found.size() > 4) {
        found.resize(found.size() - 4);
        folder.assign(FolderOf(found));
        name = found.substr(folder.size());
    } else {
        folder.assign(FolderOf(path));
        name = path.substr(folder.size());
    }
    std::string identity;
    struct stat st;
    const std::string real = RealFolder(folder);
    if (::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        char numbers[48];
        std::snprintf(numbers, sizeof numbers, "%llu:%llu", static_cast<unsigned long long>(st.st_dev),
                      static_cast<unsigned long long>(st.st_ino));
        identity = numbers;
    } else {
        identity = real;
    }
    identity += '/';
    AppendAnsiUpper(identity, name);
    return identity;
}

// FNV-1a, 64 bits.
uint64_t PathHash(std::string_view text) noexcept {
    uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
        h ^= static_cast<uint8_t>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

std::string DatabaseMutexName(std::string_view masterPath) {
    const size_t cut = masterPath.find_last_of("/\\:");
    const std::string_view fileName = cut == std::string_view::npos ? masterPath : masterPath.substr(cut + 1);
    std::string name(kDatabaseMutexPrefix);
    if (fileName.empty()) return name;
    AppendAnsiUpper(name, fileName);
    char tag[1 + 16 + 1];
    std::snprintf(tag, sizeof tag, ".%016llx", static_cast<unsigned long long>(PathHash(DatabaseIdentity(masterPath))));
    name += tag;
    return name;
}

std::string_view DatabaseMutexNameView(const TDbSpace& space) {
    if (space.MasterFile == nullptr || space.MstPath == nullptr) return kDatabaseMutexPrefix;
    return space.MasterFile->MutexName;
}

std::string DatabaseMutexName(const TDbSpace& space) {
    if (space.MasterFile == nullptr || space.MstPath == nullptr) return std::string(kDatabaseMutexPrefix);
    if (!space.MasterFile->MutexName.empty()) return space.MasterFile->MutexName;
    return DatabaseMutexName(std::string_view(space.MstPath));
}

std::string JournalPathOfOpenFile(int handle, std::string_view base) {
    if (const TFileIdentity* id = IdentityOf(handle); id != nullptr && !id->Path.empty()) {
        const size_t slash = id->Path.rfind('/');
        const size_t dot = id->Path.rfind('.');
        const size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot : id->Path.size();
        return id->Path.substr(0, cut) + ".jnl";
    }
    std::string path = JournalPath(base);
    if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
    }
    return path;
}

std::string DatabaseJournalPath(const TDbSpace& space) {
    if (space.MasterFile != nullptr && space.MstPath != nullptr && space.MstPath[0] != '\0') {
        if (!space.MasterFile->JournalPath.empty()) return space.MasterFile->JournalPath;
        return JournalPathOfOpenFile(space.MasterFile->MstHandle, space.MstPath);
    }
    if (space.InvPath != nullptr && space.InvPath[0] != '\0') return JournalPathOfOpenFile(-1, space.InvPath);
    return {};
}

void AttachDatabaseJournal(TDbSpace& space) noexcept {
    try {
        const std::string journal = DatabaseJournalPath(space);
        if (journal.empty()) return;
        TCommitView* view = AcquireCommitView(journal);
        const auto attach = [&](int handle) {
            if (handle >= 0) AttachJournal(handle, journal, view);
        };
        if (space.MasterFile != nullptr) {
            attach(space.MasterFile->MstHandle);
            attach(space.MasterFile->XrfHandle);
            for (const TPartWriter& writer : space.MasterFile->Writers) {
                attach(writer.Mst);
                attach(writer.Xrf);
            }
            for (const TMasterPart& part : space.Parts) {
                attach(part.MstHandle);
                attach(part.XrfHandle);
            }
        }
        for (const TTermContext* ctx : space.TermContexts) {
            if (ctx == nullptr) continue;
            attach(ctx->IndexFile);
            attach(ctx->LeafFile);
            attach(ctx->PostingFile);
        }
        ReleaseCommitView(view);
    } catch (...) {
    }
}

int32_t AwaitJournalRecovery(std::string_view mutexName, const std::string& journalPath, int32_t waitMs) {
    constexpr int32_t kPollMs = 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    // This thread's own take replayed the journal already.
    if (NamedMutexHolds(mutexName) > 0) return kOk;
    // A writer busy with a commit also leaves frames beyond the marker for a
    // moment: the journal is looked at again between short waits for the lock.
    while (JournalNeedsRecovery(journalPath)) {
        if (LockNamedMutex(mutexName, kPollMs) == kOk) {
            bool refused = false;
            const bool replayed = RecoverJournal(journalPath, &refused);
            UnlockNamedMutex(mutexName);
            // A journal refused for files restored beside it replays nothing
            // into them: they read as they are, and every write is refused.
            return replayed || refused ? kOk : kLocked;
        }
        if (std::chrono::steady_clock::now() >= deadline) return kLocked;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return kOk;
}

int32_t TakeWriterLock(std::string_view mutexName, int32_t waitMs, std::string_view journalPath) {
    const bool outermost = NamedMutexHolds(mutexName) == 0;
    const int32_t rc = LockNamedMutex(mutexName, waitMs);
    if (rc == kOk && outermost && !journalPath.empty() &&
        !BeginJournalTransaction(mutexName, std::string(journalPath))) {
        // The journal could not be replayed: nothing may be written on top.
        UnlockNamedMutex(mutexName);
        return kLocked;
    }
    return rc;
}
int32_t TakeWriterLock(const TDbSpace& space, int32_t waitMs) {
    return TakeWriterLock(DatabaseMutexName(space), waitMs, DatabaseJournalPath(space));
}

bool ReleaseWriterLock(std::string_view mutexName) {
    bool committed = true;
    if (NamedMutexHolds(mutexName) == 1) committed = EndJournalTransaction(mutexName);
    UnlockNamedMutex(mutexName);
    return committed;
}
bool CommitWriterLockWrites(std::string_view mutexName) { return CommitJournalTransaction(mutexName); }

int64_t WriterLockCommitsMade(std::string_view mutexName) { return JournalFramesMade(mutexName); }

bool ReleaseWriterLock(const TDbSpace& space) { return ReleaseWriterLock(DatabaseMutexName(space)); }

int32_t WriterLockHolds(const TDbSpace& space) { return NamedMutexHolds(DatabaseMutexName(space)); }

TWriterLock::TWriterLock(const TDbSpace& space, int32_t waitMs) {
    const std::string_view name = DatabaseMutexNameView(space);
    const std::string_view journal = space.MasterFile != nullptr && !space.MasterFile->JournalPath.empty()
                                         ? std::string_view(space.MasterFile->JournalPath)
                                         : std::string_view();
    if (!journal.empty() || NamedMutexHolds(name) > 0) {
        Take(name.empty() ? std::string_view(DatabaseMutexName(space)) : name, waitMs, journal);
    } else {
        const std::string path = DatabaseJournalPath(space);
        Take(name.empty() ? std::string_view(DatabaseMutexName(space)) : name, waitMs, path);
    }
}

TWriterLock::TWriterLock(std::string_view mutexName, int32_t waitMs, std::string_view journalPath) {
    Take(mutexName, waitMs, journalPath);
}

void TWriterLock::Take(std::string_view name, int32_t waitMs, std::string_view journalPath) {
    if (name.size() <= sizeof Inline_) {
        std::memcpy(Inline_, name.data(), name.size());
        Name_ = std::string_view(Inline_, name.size());
    } else {
        Heap_.assign(name);
        Name_ = Heap_;
    }
    Locked_ = TakeWriterLock(Name_, waitMs, journalPath) == kOk;
}

TWriterLock::~TWriterLock() { Unlock(); }

bool TWriterLock::Commit() noexcept {
    if (!Locked_ || NamedMutexHolds(Name_) != 1) return true;
    return CommitWriterLockWrites(Name_);
}

bool TWriterLock::Unlock() noexcept {
    if (!Locked_) return true;
    Locked_ = false;
    return ReleaseWriterLock(Name_);
}

}  // namespace tolma
