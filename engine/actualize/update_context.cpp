// The update context: write context of a database and the lists of one call.
#include "engine/actualize/update_context.h"

#include "engine/foundation/status.h"
#include "engine/storage/db_context.h"
#include "engine/storage/master_file.h"
#include "engine/storage/term_insertion.h"
#include "engine/storage/writer_lock.h"

namespace tolma {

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
        OpenInvertedFileForUpdate(*Space_, space.InvPath) != kOk) {
        Close();
        return kNoWriteContext;
    }
    return kOk;
}

void TUpdateContext::Close() noexcept {
    if (Space_ != nullptr) {
        DestroyContext(Space_);
        Space_ = nullptr;
    }
    if (Locked_) {
        ReleaseWriterLock(LockName_);
        Locked_ = false;
    }
}

}  // namespace tolma
