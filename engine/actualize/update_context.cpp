// The update context: write context of a database and the lists of one call.
#include "engine/actualize/update_context.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "engine/foundation/named_mutex.h"
#include "engine/foundation/status.h"
#include "engine/foundation/text_utils.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/inverted_recovery.h"
#include "engine/storage/term_context.h"
#include "engine/storage/db_context.h"
#include "engine/storage/master_file.h"
#include "engine/storage/term_insertion.h"
#include "engine/storage/writer_lock.h"

namespace tolma {
namespace {

// FNV-1a: a name for the marker that is the same in every process.
uint64_t PathHash(std::string_view text) noexcept {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string CleanMarkerPath(const std::string& lockName, const char* invPath) {
    char canonical[PATH_MAX];
    const char* path = ::realpath((std::string(invPath) + ".ifp").c_str(), canonical) ? canonical : invPath;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(PathHash(path)));
    std::string folder = LockFolder();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder + "/" + MutexFileName(lockName) + "." + hex + ".clean";
}

constexpr std::string_view kMarkerHeader = "clean\n";

// Reads the marker: true with the suspects it lists when it is there.
bool ReadCleanMarker(const std::string& path, std::vector<int32_t>& suspects) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string header;
    if (!std::getline(in, header) || header + "\n" != kMarkerHeader) return false;
    std::string line;
    while (std::getline(in, line)) {
        int32_t mfn = 0;
        if (!ParseDecimalInt32(line, mfn)) return false;
        suspects.push_back(mfn);
    }
    std::sort(suspects.begin(), suspects.end());
    return true;
}

void WriteCleanMarker(const std::string& path, const std::vector<int32_t>& suspects) {
    std::string text(kMarkerHeader);
    for (int32_t mfn : suspects) text += std::to_string(mfn) + "\n";
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660);
    if (fd < 0) return;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) ::unlink(temporary.c_str());
}

}  // namespace

TUpdateContext::~TUpdateContext() { Close(); }

int32_t TUpdateContext::Open(const TDbSpace& space) {
    Close();
    if (space.MstPath == nullptr || space.InvPath == nullptr) return kNoWriteContext;
    LockName_ = DatabaseMutexName(space);
    // The deny-write open: no other thread or process may be writing now.
    if (TakeWriterLock(LockName_, 0) != kOk) return kNoWriteContext;
    Locked_ = true;
    Space_ = CreateContext();
    if (Space_ == nullptr ||
        OpenMasterFile(*Space_, space.MstPath, 1, MasterOpenMode::kReadWrite) != kOk ||
        OpenInvertedFile(*Space_, space.InvPath, kInvModeUpdate) != kOk) {
        Close();
        return kNoWriteContext;
    }
    MarkerPath_ = CleanMarkerPath(LockName_, space.InvPath);
    Suspects_.clear();
    const bool clean = ReadCleanMarker(MarkerPath_, Suspects_);
    ::unlink(MarkerPath_.c_str());
    if (!clean) {
        // The last session may have stopped in the middle of a change. A
        // damaged file stays as it is; its changes answer -401.
        for (TTermContext* ctx : Space_->TermContexts) {
            if (ctx != nullptr) RecoverInvertedFile(*ctx);
        }
        TIntList notActualized;
        CollectNotActualized(Space_, &notActualized);
        Suspects_.assign(notActualized.Items, notActualized.Items + notActualized.Count);
    }
    return kOk;
}

bool TUpdateContext::IsSuspect(int32_t mfn) const noexcept {
    return std::binary_search(Suspects_.begin(), Suspects_.end(), mfn);
}

void TUpdateContext::ClearSuspect(int32_t mfn) noexcept {
    const auto it = std::lower_bound(Suspects_.begin(), Suspects_.end(), mfn);
    if (it != Suspects_.end() && *it == mfn) Suspects_.erase(it);
}

void TUpdateContext::Close() noexcept {
    if (Space_ != nullptr) {
        DestroyContext(Space_);
        Space_ = nullptr;
        if (Clean_) WriteCleanMarker(MarkerPath_, Suspects_);
    }
    Clean_ = false;
    if (Locked_) {
        ReleaseWriterLock(LockName_);
        Locked_ = false;
    }
}

}  // namespace tolma
