#include "engine/storage/record_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/foundation/int_list.h"
#include "engine/foundation/status.h"
#include "engine/storage/master_file.h"
#include "engine/storage/record_slot.h"

namespace tolma {

namespace {

// Bytes read at a version's offset in the first read: most catalogue records
// fit, so a read is one read for the entry and one for the version; a longer
// version reads the rest once its leader gives the length. Every byte read
// here is copied, so the read-ahead stays close to a usual record.
constexpr int64_t kReadAhead = 1024;
// Entries read per block while scanning a cross-reference file.
constexpr int64_t kScanBlockEntries = 8192;
void StoreHostWord(uint8_t* p, int32_t value) { std::memcpy(p, &value, sizeof value); }
int32_t LoadHostWord(const uint8_t* p) {
    int32_t value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// Makes ReadBuffer hold at least `need` bytes (+1 for the NUL), keeping the
// first `keep` bytes. The new capacity is need + 32000.
void EnsureReadCapacity(TDbSpace& space, int64_t need, int64_t keep) {
    if (need <= space.ReadCapacity) return;
    const int64_t capacity = need + kShelfCapacity;
    if (capacity > INT32_MAX - 1) throw std::bad_alloc();
    auto* fresh = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity) + 1, 1));
    if (fresh == nullptr) throw std::bad_alloc();
    if (keep > 0 && space.ReadBuffer != nullptr) std::memcpy(fresh, space.ReadBuffer, static_cast<size_t>(keep));
    std::free(space.ReadBuffer);
    space.ReadBuffer = fresh;
    space.ReadCapacity = static_cast<int32_t>(capacity);
}

// Makes the first `need` bytes of the version at `offset` present in ReadBuffer,
// `have` of them being there already. The file must hold them: damage if not.
int32_t FillReadBuffer(TDbSpace& space, int mst, int64_t offset, int64_t need, int64_t& have) {
    if (need <= have) return kOk;
    if (need > space.ReadCapacity) {
        // A damaged length must not grow the buffer: the file must hold it.
        const int64_t size = DbFileSize(mst);
        if (size < 0) return kNoMasterFile;
        if (offset + need > size) return kRecordDamaged;
        EnsureReadCapacity(space, need, have);
    }
    int64_t got = DbFileRead(mst, offset + have, space.ReadBuffer + have, need - have);
    if (got < 0) return kNoMasterFile;
    if (got < need - have) return kRecordDamaged;
    have = need;
    return kOk;
}

// Reads the version of local MFN `local` at `offset` into ReadBuffer, checks it
// and converts leader and directory to host order. The leader's Mfn is still
// the local one; a non-positive stored RecordLength is replaced by the length
// computed from the directory.
int32_t LoadVersion(TDbSpace& space, int mst, int64_t offset, int32_t local) {
    if (offset < kFirstRecordOffset) return kRecordDamaged;
    int64_t have = DbFileRead(mst, offset, space.ReadBuffer, std::min<int64_t>(space.ReadCapacity, kReadAhead));
    if (have < 0) return kNoMasterFile;
    if (have < static_cast<int64_t>(kLeaderSize)) return kRecordDamaged;
    TRecordLeader leader = DecodeLeader(space.ReadBuffer);
    if (int32_t rc = CheckVersionLeader(leader, local); rc != kOk) return rc;
    const int64_t base = VersionBase(leader.FieldCount);
    int64_t length = leader.RecordLength;
    if (length <= 0) {
        if (int32_t rc = FillReadBuffer(space, mst, offset, base, have); rc != kOk) return rc;
        if (int32_t rc = VersionLengthFromDirectory(space.ReadBuffer + kLeaderSize, leader.FieldCount, length);
            rc != kOk)
            return rc;
    }
    if (length < base) return kRecordDamaged;
    if (int32_t rc = FillReadBuffer(space, mst, offset, length, have); rc != kOk) return rc;
    if (int32_t rc = DecodeDirectoryInPlace(space.ReadBuffer, length, leader.FieldCount); rc != kOk) return rc;
    leader.RecordLength = static_cast<int32_t>(length);
    std::memcpy(space.ReadBuffer, &leader, sizeof leader);  // TRecordLeader is eight host words
    space.ReadBuffer[length] = 0;
    space.ReadLength = static_cast<int32_t>(length);
    return kOk;
}

void SetLeaderWord(TDbSpace& space, size_t offset, int32_t value) {
    StoreHostWord(space.ReadBuffer + offset, value);
}

constexpr size_t kLeaderMfnOffset = 0;

// Copies the version in ReadBuffer into the slot, with the entry in LastXrf
// (its lock flag only when this context holds the record's lock).
void CopyReadBufferToShelf(TDbSpace& space, TShelf& shelf) {
    const uint8_t* buffer = space.ReadBuffer;
    TRecordLeader leader;
    std::memcpy(&leader, buffer, sizeof leader);
    if (shelf.Capacity <= space.ReadLength) {
        shelf.Capacity = space.ReadLength + kShelfCapacity;
        shelf.Data.reserve(static_cast<size_t>(shelf.Capacity));
    }
    shelf.Directory.resize(static_cast<size_t>(leader.FieldCount));
    if (leader.FieldCount > 0)
        std::memcpy(shelf.Directory.data(), buffer + kLeaderSize, kDirectoryEntrySize * static_cast<size_t>(leader.FieldCount));
    shelf.Data.assign(reinterpret_cast<const char*>(buffer) + leader.Base,
                      static_cast<size_t>(leader.RecordLength - leader.Base));
    shelf.Leader = leader;
    shelf.OffsetLow = space.LastXrf.OffsetLow;
    shelf.OffsetHigh = space.LastXrf.OffsetHigh;
    shelf.XrfFlags = SlotFlagsOfEntry(space, leader.Mfn, space.LastXrf.Flags);
}

}  // namespace

namespace {

// Bytes of the entry read (0 .. 12), the rest zero; -1 on a read error.
int64_t ReadXrfEntryBytes(int xrfHandle, int32_t local, TXrfEntry& entry) {
    uint8_t bytes[kXrfEntrySize] = {};
    if (local < 1) return -1;
    const int64_t got = DbFileRead(xrfHandle, static_cast<int64_t>(local - 1) * kXrfEntrySize, bytes, sizeof bytes);
    if (got < 0) return -1;
    entry = DecodeXrfEntry(bytes);
    return got;
}

// The location of mfn from the cached control records, when they show it valid.
bool LocateFromCache(TDbSpace& space, int32_t mfn, TRecordLocation& where) {
    const TMasterFile& master = *space.MasterFile;
    const bool multi = IsMultiPart(space);
    int64_t next = master.Control.NextMfn;
    if (multi) {
        const int32_t parts = EffectivePartCount(space);
        next = static_cast<int64_t>(space.Parts[parts - 2].Control.NextMfn) +
               static_cast<int64_t>(parts - 1) * (static_cast<int64_t>(master.Control.NextMfn) - 1);
    }
    if (mfn >= next) return false;
    where.Local = LocateMfnPart(space, mfn, where.Part);
    where.MstHandle = PartMstHandle(space, where.Part);
    where.XrfHandle = PartXrfHandle(space, where.Part);
    if (where.MstHandle < 0 || where.XrfHandle < 0) return false;
    where.Control = where.Part == 0 ? master.Control : space.Parts[where.Part - 1].Control;
    return where.Local >= 1 && where.Local < where.Control.NextMfn;
}

}  // namespace

int32_t ReadVersionLeader(int mstHandle, int64_t offset, int32_t local, TRecordLeader& leader) {
    if (offset < kFirstRecordOffset) return kRecordDamaged;
    uint8_t bytes[kLeaderSize];
    const int64_t got = DbFileRead(mstHandle, offset, bytes, sizeof bytes);
    if (got < 0) return kNoMasterFile;
    if (got < static_cast<int64_t>(kLeaderSize)) return kRecordDamaged;
    leader = DecodeLeader(bytes);
    return leader.Mfn == local ? kOk : kRecordDamaged;
}

bool ReadXrfEntry(int xrfHandle, int32_t local, TXrfEntry& entry) {
    return ReadXrfEntryBytes(xrfHandle, local, entry) >= 0;
}

int32_t LocateRecordEntry(TDbSpace& space, int32_t mfn, TRecordLocation& where, TXrfEntry& entry) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    if (mfn < 1) return kMfnOutOfRange;
    if (LocateFromCache(space, mfn, where)) {
        const int64_t got = ReadXrfEntryBytes(where.XrfHandle, where.Local, entry);
        if (got < 0) return kNoMasterFile;
        const bool unwritten = got < static_cast<int64_t>(kXrfEntrySize) ||
                               (entry.OffsetLow == 0 && entry.OffsetHigh == 0 && entry.Flags == 0);
        if (!unwritten) return kOk;
    }
    if (int32_t rc = LocateRecord(space, mfn, where); rc != kOk) return rc;
    if (ReadXrfEntryBytes(where.XrfHandle, where.Local, entry) < 0) return kNoMasterFile;
    return kOk;
}

int32_t LocateRecord(TDbSpace& space, int32_t mfn, TRecordLocation& where) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    if (mfn < 1) return kMfnOutOfRange;
    const int32_t next = NextMfnOfDatabase(space);
    if (next < 0) return next;
    if (mfn >= next) return kMfnOutOfRange;
    where.Local = LocateMfnPart(space, mfn, where.Part);
    where.MstHandle = PartMstHandle(space, where.Part);
    where.XrfHandle = PartXrfHandle(space, where.Part);
    if (where.MstHandle < 0 || where.XrfHandle < 0) return kNoMasterFile;
    // NextMfnOfDatabase has just read the main file's control record (and the
    // last part's of a multi-part file); any other part is read here.
    if (where.Part == 0) {
        where.Control = space.MasterFile->Control;
    } else if (where.Part == EffectivePartCount(space) - 1) {
        where.Control = space.Parts[where.Part - 1].Control;
    } else {
        if (!ReadControlRecord(where.MstHandle, where.Control)) return kNoMasterFile;
        space.Parts[where.Part - 1].Control = where.Control;
    }
    if (where.Local >= where.Control.NextMfn) return kMfnOutOfRange;
    return kOk;
}

int32_t ReadMasterRecord(TDbSpace& space, int32_t mfn) {
    TRecordLocation where;
    TXrfEntry entry;
    if (int32_t rc = LocateRecordEntry(space, mfn, where, entry); rc != kOk) return rc;
    space.LastXrf = entry;
    const int32_t result = (entry.Flags & XRF_DELETED) ? kRecordDeleted : kOk;
    if (entry.Flags & XRF_ABSENT) return kRecordAbsent;
    if (int32_t rc = LoadVersion(space, where.MstHandle, JoinOffset(entry.OffsetLow, entry.OffsetHigh), where.Local);
        rc != kOk)
        return rc;
    int32_t status = LoadHostWord(space.ReadBuffer + kLeaderStatusOffset);
    status = (entry.Flags & XRF_DELETED) ? (status | REC_DELETED) : (status & ~REC_DELETED);
    SetLeaderWord(space, kLeaderStatusOffset, status);
    SetLeaderWord(space, kLeaderMfnOffset, mfn);
    return result;
}

int32_t ReadRecordIntoSlot(TDbSpace& space, int32_t slot, int32_t mfn) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    const int32_t rc = ReadMasterRecord(space, mfn);
    if (rc != kOk && rc != kRecordDeleted) return rc;
    CopyReadBufferToShelf(space, *ShelfAt(space, slot));
    return rc;
}

int32_t ReadOlderVersion(TDbSpace& space, int32_t mfn, int32_t steps) {
    TRecordLocation where;
    TXrfEntry entry;
    if (int32_t rc = LocateRecordEntry(space, mfn, where, entry); rc != kOk) return rc;
    space.LastXrf = entry;
    if (entry.Flags & XRF_ABSENT) return kRecordAbsent;
    int64_t offset = JoinOffset(entry.OffsetLow, entry.OffsetHigh);
    for (int32_t step = 0; step < steps; ++step) {
        TRecordLeader leader;
        if (int32_t rc = ReadVersionLeader(where.MstHandle, offset, where.Local, leader); rc != kOk) return rc;
        const int64_t back = JoinOffset(leader.BackOffsetLow, leader.BackOffsetHigh);
        if (back <= 0) return kNoOlderVersion;
        // Versions are appended, so an earlier version lies at a lower offset;
        // this also bounds the walk on a damaged chain.
        if (back >= offset) return kRecordDamaged;
        offset = back;
    }
    if (int32_t rc = LoadVersion(space, where.MstHandle, offset, where.Local); rc != kOk) return rc;
    SetLeaderWord(space, kLeaderMfnOffset, mfn);
    const int32_t status = LoadHostWord(space.ReadBuffer + kLeaderStatusOffset);
    return (status & REC_DELETED) ? kRecordDeleted : kOk;
}

int32_t ReadOlderVersionIntoSlot(TDbSpace& space, int32_t slot, int32_t mfn, int32_t steps) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    const int32_t rc = ReadOlderVersion(space, mfn, steps);
    if (rc != kOk && rc != kRecordDeleted) return rc;
    CopyReadBufferToShelf(space, *ShelfAt(space, slot));
    return rc;
}

int32_t ReadRecordVersion(TDbSpace& space, int32_t mfn) {
    TRecordLocation where;
    TXrfEntry entry;
    if (int32_t rc = LocateRecordEntry(space, mfn, where, entry); rc != kOk) return rc;
    if (entry.Flags & XRF_ABSENT) return 0;
    TRecordLeader leader;
    const int64_t offset = JoinOffset(entry.OffsetLow, entry.OffsetHigh);
    if (int32_t rc = ReadVersionLeader(where.MstHandle, offset, where.Local, leader); rc != kOk) return rc;
    return leader.Version;
}

bool ScanXrfNotActualized(int xrfHandle, int32_t nextMfn, int32_t part, int32_t perPart, TIntList& list) {
    if (nextMfn <= 1) return true;
    const int64_t total = nextMfn - 1;
    std::vector<uint8_t> block(static_cast<size_t>(std::min<int64_t>(total, kScanBlockEntries)) * kXrfEntrySize);
    const int64_t shift = static_cast<int64_t>(part) * perPart;
    for (int64_t first = 0; first < total; first += kScanBlockEntries) {
        const int64_t count = std::min<int64_t>(kScanBlockEntries, total - first);
        const int64_t bytes = count * static_cast<int64_t>(kXrfEntrySize);
        const int64_t got = DbFileRead(xrfHandle, first * static_cast<int64_t>(kXrfEntrySize), block.data(), bytes);
        if (got < 0) return false;
        if (got < bytes) std::memset(block.data() + got, 0, static_cast<size_t>(bytes - got));
        for (int64_t i = 0; i < count; ++i) {
            const TXrfEntry e = DecodeXrfEntry(block.data() + i * static_cast<int64_t>(kXrfEntrySize));
            if (e.Flags & XRF_NOT_ACTUALIZED) {
                const int64_t mfn = first + i + 1 + shift;
                if (mfn > INT32_MAX) return true;
                if (list.Add(static_cast<int32_t>(mfn)) != 0) throw std::bad_alloc();
            }
        }
        if (got < bytes) break;  // the rest of the file is zero
    }
    return true;
}

void CollectNotActualized(TDbSpace* space, TIntList* list) {
    if (space == nullptr || list == nullptr || space->MasterFile == nullptr) return;
    list->Clear();
    TMasterFile& master = *space->MasterFile;
    if (!IsMultiPart(*space)) {
        const int32_t next = NextMfnOfDatabase(*space);
        if (next > 1) ScanXrfNotActualized(master.XrfHandle, next, 0, 0, *list);
        return;
    }
    const int32_t perPart = master.Control.MfnsPerPart;
    TMasterControlRecord mainControl;
    if (ReadControlRecord(master.MstHandle, mainControl))
        ScanXrfNotActualized(master.XrfHandle, mainControl.NextMfn, 0, perPart, *list);
    const int32_t parts = EffectivePartCount(*space);
    const MasterOpenMode mode = master.Writable ? MasterOpenMode::kReadWrite : MasterOpenMode::kReadShared;
    for (int32_t n = 1; n < parts; ++n) {
        TMasterPart& part = space->Parts[n - 1];
        if (part.MstHandle < 0 || part.XrfHandle < 0) {
            if (OpenMasterPart(*space, n, mode) != kOk) continue;
        } else if (!ReadControlRecord(part.MstHandle, part.Control)) {
            continue;
        }
        ScanXrfNotActualized(part.XrfHandle, part.Control.NextMfn, n, perPart, *list);
    }
}

}  // namespace tolma
