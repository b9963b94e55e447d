// The database's writer lock over the named mutex of the foundation.
#include "engine/storage/writer_lock.h"

#include <cstring>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/master_file.h"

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

}  // namespace

std::string DatabaseMutexName(std::string_view masterPath) {
    const size_t cut = masterPath.find_last_of("/\\:");
    const std::string_view fileName = cut == std::string_view::npos ? masterPath : masterPath.substr(cut + 1);
    std::string name(kDatabaseMutexPrefix);
    AppendAnsiUpper(name, fileName);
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

int32_t TakeWriterLock(std::string_view mutexName, int32_t waitMs) { return LockNamedMutex(mutexName, waitMs); }
int32_t TakeWriterLock(const TDbSpace& space, int32_t waitMs) { return TakeWriterLock(DatabaseMutexName(space), waitMs); }

void ReleaseWriterLock(std::string_view mutexName) { UnlockNamedMutex(mutexName); }
void ReleaseWriterLock(const TDbSpace& space) { ReleaseWriterLock(DatabaseMutexName(space)); }

int32_t WriterLockHolds(const TDbSpace& space) { return NamedMutexHolds(DatabaseMutexName(space)); }

TWriterLock::TWriterLock(const TDbSpace& space, int32_t waitMs) {
    const std::string_view name = DatabaseMutexNameView(space);
    Take(name.empty() ? std::string_view(DatabaseMutexName(space)) : name, waitMs);
}

TWriterLock::TWriterLock(std::string_view mutexName, int32_t waitMs) { Take(mutexName, waitMs); }

void TWriterLock::Take(std::string_view name, int32_t waitMs) {
    if (name.size() <= sizeof Inline_) {
        std::memcpy(Inline_, name.data(), name.size());
        Name_ = std::string_view(Inline_, name.size());
    } else {
        Heap_.assign(name);
        Name_ = Heap_;
    }
    Locked_ = TakeWriterLock(Name_, waitMs) == kOk;
}

TWriterLock::~TWriterLock() { Unlock(); }

void TWriterLock::Unlock() noexcept {
    if (!Locked_) return;
    Locked_ = false;
    UnlockNamedMutex(Name_);
}

}  // namespace tolma
