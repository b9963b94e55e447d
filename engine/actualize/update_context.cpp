// The update context: write context of a database and the lists of one call.
#include "engine/actualize/update_context.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>

#include "engine/foundation/named_mutex.h"
#include "engine/foundation/status.h"
#include "engine/storage/chain_hints.h"
#include "engine/storage/inverted_recovery.h"
#include "engine/storage/term_context.h"
#include "engine/storage/db_context.h"
#include "engine/storage/master_file.h"
#include "engine/storage/posting_writer.h"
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

// The key under which the chain hints of term context n are kept.
std::string HintKey(const std::string& markerPath, size_t n) { return markerPath + "#" + std::to_string(n); }

// The marker: an empty file whose presence says that the last session ended
// normally.
bool TakeCleanMarker(const std::string& path) { return ::unlink(path.c_str()) == 0; }

void WriteCleanMarker(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (fd >= 0) ::close(fd);
}

}  // namespace

void DropCleanMarker(const std::string& lockName, const char* invPath) {
    if (invPath != nullptr) TakeCleanMarker(CleanMarkerPath(lockName, invPath));
}

TUpdateContext::~TUpdateContext() { Close(); }

int32_t TUpdateContext::Open(const TDbSpace& space, bool runAsBatch) {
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
    const bool clean = TakeCleanMarker(MarkerPath_);
    for (size_t n = 0; n < std::size(Space_->TermContexts); ++n) {
        TTermContext* ctx = Space_->TermContexts[n];
        if (ctx == nullptr) continue;
        // The last session may have stopped in the middle of a change. A
        // damaged file stays as it is; its changes answer -401.
        if (!clean) RecoverInvertedFile(*ctx);
        // What the last session of this process learnt of the files.
        if (clean) LoadChainHints(*ctx, HintKey(MarkerPath_, n), runAsBatch);
        else DropChainHints(HintKey(MarkerPath_, n));
        if (runAsBatch && ctx->Kept == nullptr) {
            try {
                ctx->Kept = std::make_unique<TKeptState>();
            } catch (...) {
                // without memory the session reads as an unbatched writer
            }
        }
    }
    Batch_ = runAsBatch;
    return kOk;
}

int32_t TUpdateContext::Settle(TDurability from) noexcept {
    const TDurability level = Durability();
    if (Space_ == nullptr || static_cast<int32_t>(level) < static_cast<int32_t>(from)) return kOk;
    for (TTermContext* ctx : Space_->TermContexts) {
        if (ctx == nullptr) continue;
        if (Batch_ && WriteExactIfpHeader(*ctx) != kOk) return kActualizeStopped;
        if (SyncInvertedFiles(*ctx, true) != kOk) return kActualizeStopped;
    }
    if (level == TDurability::kFull && !SyncPartWriters(*Space_)) return kActualizeStopped;
    return kOk;
}

void TUpdateContext::Close() noexcept {
    if (Space_ != nullptr) {
        for (size_t n = 0; n < std::size(Space_->TermContexts); ++n) {
            TTermContext* ctx = Space_->TermContexts[n];
            if (ctx == nullptr) continue;
            // The end of the batch: the control header with the exact end.
            if (Batch_ && WriteExactIfpHeader(*ctx) != kOk) Clean_ = false;
        }
        for (size_t n = 0; n < std::size(Space_->TermContexts); ++n) {
            TTermContext* ctx = Space_->TermContexts[n];
            if (ctx == nullptr) continue;
            if (Clean_) SaveChainHints(*ctx, HintKey(MarkerPath_, n), Batch_);
            else DropChainHints(HintKey(MarkerPath_, n));
            ctx->Kept.reset();
        }
        DestroyContext(Space_);
        Space_ = nullptr;
        if (Clean_) WriteCleanMarker(MarkerPath_);
    }
    Clean_ = false;
    Batch_ = false;
    if (Locked_) {
        ReleaseWriterLock(LockName_);
        Locked_ = false;
    }
}

}  // namespace tolma
