// The update context: write context of a database and the lists of one call.
#include "engine/actualize/update_context.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "engine/foundation/file_lookup.h"
#include "engine/journal/journal_file.h"
#include "engine/journal/journal_place.h"
#include "engine/foundation/status.h"
#include "engine/storage/chain_hints.h"
#include "engine/storage/inverted_recovery.h"
#include "engine/storage/term_context.h"
#include "engine/storage/db_context.h"
#include "engine/storage/master_file.h"
#include "engine/storage/master_recovery.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_insertion.h"
#include "engine/storage/writer_lock.h"

namespace tolma {
namespace {

// The marker lies beside the inverted file's real path ("NAME.clean"), where
// every writer of the database finds it whatever lock folder it was given.
std::string CleanMarkerPath(const char* invPath) {
    std::string found;
    FindFile(std::string(invPath) + ".ifp", found);
    std::string path = SideFileBeside(found, ".clean");
    return path.empty() ? ToLinuxPath(invPath) + ".clean" : path;
}

// The key under which the chain hints of term context n are kept.
std::string HintKey(const std::string& markerPath, size_t n) { return markerPath + "#" + std::to_string(n); }

// The boot the tokens of this process belong to: 32 hexadecimal digits of
// the boot id ("-" without one).
std::string BootTag() {
    const TBootId boot = CurrentBoot();
    if (!Known(boot)) return "-";
    std::string tag;
    char hex[3];
    for (const uint8_t b : boot.Bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        tag += hex;
    }
    return tag;
}

// The marker: a file whose content, the token of the context that wrote it,
// says that the last session ended normally. A session takes it away when it
// starts by emptying it in place (a file without a token says nothing), so
// that a writer stopped in the middle of a session leaves no token. Made with
// the database files' owner, group and bits, the marker may be written by
// every user who may write the database, whoever made it: emptied and
// rewritten in place, it needs no removal, which a folder with the sticky bit
// allows only its owner. A marker this user may not write (made otherwise by
// hand) is removed instead; one it may neither write nor remove is not taken
// and says nothing to this session. A name planted at the marker's path (a
// link, a file that is not regular or has another hard link, another user's
// file: OpenDatabaseSideFile) is neither read nor changed, and its name is
// removed as an unwritable marker's is, so that no session finds a token
// there that this one could not take. A token begins with the boot it was
// written in: one of another boot says nothing (a power loss may have kept
// the marker and lost the end of the session it describes).
//
// Takes the marker at path: true when it held a token of this boot.
bool TakeCleanMarker(const std::string& path) {
    char text[128] = {};
    ssize_t got = -1;
    bool taken = false;
    TSideFileRefusal refusal = TSideFileRefusal::kNone;
    if (const int fd = OpenSideFile(path, O_RDWR, &DatabaseFileOwners, &refusal); fd >= 0) {
        got = ::pread(fd, text, sizeof text - 1, 0);
        taken = ::ftruncate(fd, 0) == 0;
        ::close(fd);
    } else if (refusal != TSideFileRefusal::kNone) {
        ::unlink(path.c_str());  // taken for nothing: its token is not read
    } else if (errno == EACCES || errno == EPERM || errno == EROFS) {
        if (const int readOnly = OpenSideFile(path, O_RDONLY, &DatabaseFileOwners); readOnly >= 0) {
            got = ::pread(readOnly, text, sizeof text - 1, 0);
            ::close(readOnly);
        }
        taken = ::unlink(path.c_str()) == 0;
    }
    const std::string boot = BootTag() + ".";
    const bool token = got > static_cast<ssize_t>(boot.size()) && std::strncmp(text, boot.c_str(), boot.size()) == 0;
    return taken && token;
}

void WriteCleanMarker(const std::string& path, const std::string& token) {
    const int fd = OpenDatabaseSideFile(path, O_WRONLY | O_TRUNC);
    if (fd < 0) return;
    if (::write(fd, token.data(), token.size()) != static_cast<ssize_t>(token.size())) {
        // A marker without the whole token still says "clean"; it only fits
        // no kept context.
    }
    ::close(fd);
}

// Whether the marker open as fd still has its name (nobody removed it) and
// holds exactly token.
bool KeptMarkerHolds(int fd, const std::string& token) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0 || st.st_size != static_cast<off_t>(token.size())) {
        return false;
    }
    char bytes[128];
    const ssize_t got = ::pread(fd, bytes, sizeof bytes, 0);
    return got == static_cast<ssize_t>(token.size()) && std::memcmp(bytes, token.data(), token.size()) == 0;
}

// A token no other context of any process shares: the boot, process id, a
// counter and the clock.
std::string NewToken() {
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    char text[64];
    std::snprintf(text, sizeof text, ".%ld.%llu.%lld.%ld", static_cast<long>(::getpid()),
                  static_cast<unsigned long long>(++counter), static_cast<long long>(now.tv_sec),
                  static_cast<long>(now.tv_nsec));
    return BootTag() + text;
}

bool SamePath(const char* a, const std::string& b) { return a != nullptr && b == a; }

}  // namespace

void DropCleanMarker(const char* invPath) {
    if (invPath != nullptr) TakeCleanMarker(CleanMarkerPath(invPath));
}

TUpdateContext::~TUpdateContext() { Close(); }

int32_t TUpdateContext::Open(const TDbSpace& space, bool runAsBatch) {
    Close();
    if (space.MstPath == nullptr || space.InvPath == nullptr) return kNoWriteContext;
    LockName_ = DatabaseMutexName(space);
    // The deny-write open: no other thread or process may be writing now.
    JournalPath_ = DatabaseJournalPath(space);
    if (TakeWriterLock(LockName_, 0, JournalPath_) != kOk) return kNoWriteContext;
    Locked_ = true;
    Space_ = CreateContext();
    if (Space_ == nullptr ||
        OpenMasterFile(*Space_, space.MstPath, 1, MasterOpenMode::kReadWrite) != kOk ||
        OpenInvertedFile(*Space_, space.InvPath, kInvModeUpdate) != kOk) {
        Close();
        return kNoWriteContext;
    }
    MarkerPath_ = CleanMarkerPath(space.InvPath);
    const bool clean = TakeCleanMarker(MarkerPath_);
    // The entries' flags follow their newest versions (a stopped writer or a
    // power loss can leave them apart), before anything is indexed by them.
    if (!clean) RecoverEntryFlags(*Space_);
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
    Token_ = NewToken();
    Process_ = ::getpid();
    MstPath_ = space.MstPath;
    InvPath_ = space.InvPath;
    Keepable_ = !IsMultiPart(*Space_) && Space_->Partitioned == 0;
    if (Keepable_) NoteOpenFiles();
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

void TUpdateContext::NoteOpenFiles() noexcept {
    Files_.clear();
    try {
        std::vector<int> handles{Space_->MasterFile->MstHandle, Space_->MasterFile->XrfHandle};
        const TTermContext* ctx = Space_->TermContexts[0];
        if (ctx != nullptr) handles.insert(handles.end(), {ctx->IndexFile, ctx->LeafFile, ctx->PostingFile});
        for (int fd : handles) {
            char link[PATH_MAX + 1];
            const std::string self = "/proc/self/fd/" + std::to_string(fd);
            const ssize_t n = fd < 0 ? -1 : ::readlink(self.c_str(), link, PATH_MAX);
            if (n <= 0) {
                Keepable_ = false;
                return;
            }
            TOpenFile file;
            file.Path.assign(link, static_cast<size_t>(n));
            file.Handle = fd;
            file.Kept = Files_.size() >= 2;
            Files_.push_back(std::move(file));
        }
    } catch (...) {
        Keepable_ = false;
    }
}

bool TUpdateContext::CommitWrites() noexcept {
    if (!Locked_) return true;
    if (Batch_ && Space_ != nullptr) {
        for (TTermContext* ctx : Space_->TermContexts)
            if (ctx != nullptr && WriteExactIfpHeader(*ctx) != kOk) return false;
    }
    return CommitWriterLockWrites(LockName_);
}

bool TUpdateContext::StampOpenFiles() noexcept {
    for (TOpenFile& f : Files_) {
        // A descriptor keeps its device and inode: a file whose size and
        // time do not count is stamped once.
        if (!f.Kept && f.Inode != 0) continue;
        struct stat st {};
        if (::fstat(f.Handle, &st) != 0) return false;
        f.Device = st.st_dev;
        f.Inode = st.st_ino;
        f.Size = st.st_size;
        f.Modified = st.st_mtim;
    }
    return true;
}

bool TUpdateContext::FilesUnchanged() const noexcept {
    for (const TOpenFile& f : Files_) {
        struct stat st {};
        if (::stat(f.Path.c_str(), &st) != 0 || st.st_dev != f.Device || st.st_ino != f.Inode) return false;
        if (f.Kept && (st.st_size != f.Size || st.st_mtim.tv_sec != f.Modified.tv_sec ||
                       st.st_mtim.tv_nsec != f.Modified.tv_nsec)) {
            return false;
        }
    }
    return true;
}

bool TUpdateContext::Suspend() noexcept {
    if (Space_ == nullptr || !Clean_ || !Keepable_) return false;
    TTermContext* ctx = Space_->TermContexts[0];
    if (ctx == nullptr || ctx->NeedsRecovery) return false;
    // The end of the batch: the control header with the exact end.
    if (Batch_ && WriteExactIfpHeader(*ctx) != kOk) return false;
    // The files as the marker and the stamps describe them: the commit made.
    if (Locked_ && !CommitWriterLockWrites(LockName_)) return false;
    if (!StampOpenFiles()) return false;
    // The marker stays open with the kept context: the next call checks and
    // empties it, and this one writes its token again, without a name lookup.
    if (MarkerFd_ < 0) MarkerFd_ = OpenDatabaseSideFile(MarkerPath_, O_RDWR | O_TRUNC);
    if (MarkerFd_ >= 0 && ::pwrite(MarkerFd_, Token_.data(), Token_.size(), 0) != static_cast<ssize_t>(Token_.size())) {
        // A marker without the whole token fits no kept context.
    }
    Clean_ = false;
    if (Locked_) {
        ReleaseWriterLock(LockName_);
        Locked_ = false;
    }
    return true;
}

bool TUpdateContext::Resume(const TDbSpace& space) noexcept {
    if (Space_ == nullptr || Locked_ || !Keepable_ || Process_ != ::getpid() || !SamePath(space.MstPath, MstPath_) ||
        !SamePath(space.InvPath, InvPath_)) {
        return false;
    }
    if (TakeWriterLock(LockName_, 0, JournalPath_) != kOk) return false;
    Locked_ = true;
    // Nothing may have happened since this context's last call: its token in
    // the marker, the same files under the same names.
    if (!KeptMarkerHolds(MarkerFd_, Token_) || !FilesUnchanged() || ::ftruncate(MarkerFd_, 0) != 0) {
        ReleaseWriterLock(LockName_);
        Locked_ = false;
        return false;
    }
    TTermContext* ctx = Space_->TermContexts[0];
    if (Batch_ && ctx != nullptr && ctx->Kept == nullptr) {
        try {
            ctx->Kept = std::make_unique<TKeptState>();
        } catch (...) {
            // without memory the call reads as an unbatched writer
        }
    }
    return true;
}

TUpdateCall::TUpdateCall(TDbSpace& caller, bool runAsBatch) : Caller_(caller) {
    TMasterFile* master = caller.MasterFile;
    auto* kept = master != nullptr ? dynamic_cast<TUpdateContext*>(master->KeptWriter.get()) : nullptr;
    if (kept != nullptr && kept->Resume(caller)) {
        Uc_ = kept;
    } else {
        if (master != nullptr) master->KeptWriter.reset();  // closes what was kept
        try {
            Fresh_ = std::make_unique<TUpdateContext>();
        } catch (...) {
            Result_ = kNoWriteContext;
            return;
        }
        if (Fresh_->Open(caller, runAsBatch) != kOk) {
            Fresh_.reset();
            Result_ = kNoWriteContext;
            return;
        }
        Uc_ = Fresh_.get();
    }
    Uc_->NewTerms.Clear();
    Uc_->OldTerms.Clear();
    Uc_->TermPostings.Clear();
}

TUpdateCall::~TUpdateCall() {
    if (Uc_ == nullptr) return;
    TMasterFile* master = Caller_.MasterFile;
    if (Finished_) Uc_->Finish();
    if (Finished_ && master != nullptr && Uc_->Suspend()) {
        if (Fresh_ != nullptr) master->KeptWriter = std::move(Fresh_);
        return;
    }
    // Not kept: closed (with the marker when the call succeeded) and forgotten.
    Uc_->Close();
    if (Fresh_ == nullptr && master != nullptr) master->KeptWriter.reset();
}

void TUpdateContext::Close() noexcept {
    if (Space_ != nullptr) {
        for (size_t n = 0; n < std::size(Space_->TermContexts); ++n) {
            TTermContext* ctx = Space_->TermContexts[n];
            if (ctx == nullptr) continue;
            // The end of the batch: the control header with the exact end
            // (a suspended context wrote it when its call ended and must not
            // write without the lock).
            if (Batch_ && Locked_ && WriteExactIfpHeader(*ctx) != kOk) Clean_ = false;
        }
        // The hints and the marker describe the files with the commit made.
        if (Locked_ && !CommitWriterLockWrites(LockName_)) Clean_ = false;
        for (size_t n = 0; n < std::size(Space_->TermContexts); ++n) {
            TTermContext* ctx = Space_->TermContexts[n];
            if (ctx == nullptr) continue;
            if (Clean_) SaveChainHints(*ctx, HintKey(MarkerPath_, n), Batch_);
            else DropChainHints(HintKey(MarkerPath_, n));
            ctx->Kept.reset();
        }
        DestroyContext(Space_);
        Space_ = nullptr;
        if (Clean_) WriteCleanMarker(MarkerPath_, Token_);
    }
    if (MarkerFd_ >= 0) {
        ::close(MarkerFd_);
        MarkerFd_ = -1;
    }
    Clean_ = false;
    Batch_ = false;
    if (Locked_) {
        ReleaseWriterLock(LockName_);
        Locked_ = false;
    }
}

}  // namespace tolma
