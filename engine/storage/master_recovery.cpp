// The entry flags taken from the newest versions.
#include "engine/storage/master_recovery.h"

#include "engine/journal/file_access.h"
#include "engine/foundation/status.h"
#include "engine/storage/db_context.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_codec.h"
#include "engine/storage/record_reader.h"

namespace tolma {
namespace {

// The flags of entry as the version with status would have them.
int32_t FlagsOfVersion(int32_t flags, int32_t status) noexcept {
    // Only the two flags a version's status decides are cleared and set again from it; every other
    // bit of the entry, such as XRF_LOCKED or XRF_ABSENT, passes through unchanged.
    flags &= ~(XRF_DELETED | XRF_NOT_ACTUALIZED);
    if (status & REC_DELETED) flags |= XRF_DELETED;
    if (status & REC_NOT_ACTUALIZED) flags |= XRF_NOT_ACTUALIZED;
    return flags;
}

// Repairs the entries of one part; answers those rewritten, or -1.
int32_t RecoverPart(TDbSpace& space, int32_t part) {
    const int mst = PartMstHandle(space, part);
    const int xrf = PartXrfHandle(space, part);
    TMasterControlRecord control;
    // A part without both handles or a readable control record cannot be checked, so the whole
    // recovery fails instead of skipping it.
    if (mst < 0 || xrf < 0 || !ReadControlRecord(mst, control)) return -1;
    int32_t rewritten = 0;
    TPartWriter* writer = nullptr;
    // Local MFNs run from 1 to NextMfn - 1; a part whose NextMfn is 1 has nothing to check.
    for (int32_t local = 1; local < control.NextMfn; ++local) {
        TXrfEntry entry;
        if (!ReadXrfEntry(xrf, local, entry)) return -1;
        if (entry.Flags & XRF_ABSENT) continue;
        TRecordLeader leader;
        // A version whose leader cannot be read is skipped rather than failed, so its entry keeps
        // the flags it has.
        if (ReadVersionLeader(mst, JoinOffset(entry.OffsetLow, entry.OffsetHigh), local, leader) != kOk) continue;
        const int32_t flags = FlagsOfVersion(entry.Flags, leader.Status);
        if (flags == entry.Flags) continue;
        // The write handles are opened by the first entry that needs rewriting, so a part with
        // nothing to repair is never opened for writing.
        if (writer == nullptr && OpenPartWriter(space, part, false, writer) != kOk) return -1;
        entry.Flags = flags;
        if (!WriteXrfEntry(writer->Xrf, local, entry)) return -1;
        ++rewritten;
    }
    // The writer is set only once an entry was written, so a part left unchanged costs no sync.
    if (writer != nullptr && !SyncBeforeLink(writer->Xrf)) return -1;
    return rewritten;
}

}  // namespace

int32_t RecoverEntryFlags(TDbSpace& space) {
    if (space.MasterFile == nullptr || space.MasterFile->MstHandle < 0) return -1;
    // Part 0 is the main files; a single file, or an effective count of 0 or 1, is checked as part
    // 0 alone.
    const int32_t parts = IsMultiPart(space) ? EffectivePartCount(space) : 1;
    int32_t rewritten = 0;
    for (int32_t part = 0; part < parts; ++part) {
        const int32_t n = RecoverPart(space, part);
        // The first failing part stops the run, and entries already rewritten in earlier parts
        // stay rewritten.
        if (n < 0) return -1;
        rewritten += n;
    }
    return rewritten;
}

}  // namespace tolma
