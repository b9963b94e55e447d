// The open master file of a context (TMasterFile): opening and closing the main
// ".mst"/".xrf" and their numbered parts, the MFN-to-part mapping of multi-part
// files, the next MFN, and reading the control record of a part.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/storage/lock_owners.h"
#include "engine/storage/record_codec.h"
#include "engine/storage/record_slot.h"
#include "include/tolma64.h"

namespace tolma {

// Read/write handles of one part, opened by the first operation that changes
// the part and kept until the master file is closed (on Linux a file opened
// for writing does not keep other processes out, so opening it anew for every
// write would only cost system calls). The sizes are what this context last
// knew of the files (-1 unknown): a write that stays inside the known size
// cannot change it, so only a write beyond it asks the system.
struct TPartWriter {
    int Mst = -1;
    int Xrf = -1;
    int64_t MstSize = -1;
    int64_t XrfSize = -1;
    int64_t SeenAppend = -1;  // append offset after this context's last write
};

// What an upper layer keeps for the changes made through a context between
// its calls (the update context of actualization, with its open files and
// caches). Owned by the context's master file and destroyed when it closes.
struct TKeptWriter {
    virtual ~TKeptWriter() = default;
};

}  // namespace tolma

struct TMasterFile {
    int MstHandle = -1;              // main ".mst", -1 when closed (dummy context)
    int XrfHandle = -1;              // main ".xrf"
    TMasterControlRecord Control{};  // main control record as last read, host order
    bool Writable = false;           // opened read/write (a write context)
    std::string MutexName;           // name of the database's writer lock (writer_lock.h)
    std::string JournalPath;         // the database's redo journal (write_journal.h)
    std::vector<uint8_t> Pack;       // a version is encoded here before it is written
    // Global MFNs whose record lock this context took (and has not released):
    // the lock flag of a slot counts only for these. Each is owned through
    // its bytes of the owner files (lock_owners.h) when they could be taken.
    std::unordered_set<int32_t> HeldLocks;
    bool HoldsDbLock = false;  // this context set the database lock
    tolma::TLockOwnerFiles OwnerFiles;  // the lock file and the master file, opened for this context's lock ownerships (lock_owners.h), on first use
    int OpenerPid = 0;         // process that opened the master file (a forked
                               // child's copy of the context owns no lock)
    std::vector<tolma::TShelf> Shelves;
    tolma::TPartWriter Writers[TOLMA_MAX_MASTER_PARTS + 1];  // 0 = main files, n = part n
    std::unique_ptr<tolma::TKeptWriter> KeptWriter;          // null when nothing is kept
};

namespace tolma {

constexpr int32_t kMaxMasterParts = TOLMA_MAX_MASTER_PARTS;

// How the files of a master file are opened.
enum class MasterOpenMode {
    kReadShared,  // read-only; other processes read and write (Tolmainitmst)
    kReadWrite,   // read/write (the write context of actualization)
};

// Closes the open master file first, opens path + ".mst" and ".xrf", reads the
// control record (a file shorter than 36 bytes is an empty master file and is
// not written), opens parts 1 .. PartCount - 1 (a part that does not open stays
// closed) and creates `slotCount` slots (none when slotCount <= 0).
// Answers 0, or -400 when a main file cannot be opened (nothing stays open).
int32_t OpenMasterFile(TDbSpace& space, const char* path, int32_t slotCount, MasterOpenMode mode);

// Opens part n (1..32) of the open master file: path + n + ".mst"/".xrf", and
// reads its control record. 0, or -1 (the part stays closed).
int32_t OpenMasterPart(TDbSpace& space, int32_t part, MasterOpenMode mode);

// Closes the master file, its parts and frees the slots. Never fails.
void CloseMasterFile(TDbSpace& space);

// Next MFN a new record will receive (1 for an empty master file); refreshes
// the cached control record of the main file and, of a multi-part file, of
// the last part (a file emptied since reads as the single file it now is).
// -400 without an open master file or on a read failure.
int32_t NextMfnOfDatabase(TDbSpace& space);

// Effective part count C (0 or 1: single file) and MFNs per part P of the
// open master file, from the main file's cached control record.
bool IsMultiPart(const TDbSpace& space);
int32_t EffectivePartCount(const TDbSpace& space);

// Local MFN of a global MFN and its part: part 0 and the MFN itself for a
// single file. -400 (part 0) without a master file or for mfn < 1.
int32_t LocateMfnPart(const TDbSpace& space, int32_t mfn, int32_t& part);

// The context's read handles of part n (0 = main files); -1 when not open.
int PartMstHandle(const TDbSpace& space, int32_t part);
int PartXrfHandle(const TDbSpace& space, int32_t part);

// Path of part n's file: MstPath + (n > 0 ? decimal n : "") + extension.
std::string PartFilePath(const TDbSpace& space, int32_t part, const char* extension);

// The read/write handles of part n (0 = main files), opened on first use with
// read/write access (others may read). 0, or -400 when a file cannot be
// opened (then neither stays open) or there is no master file.
int32_t OpenPartWriter(TDbSpace& space, int32_t part, bool needMst, TPartWriter*& writer);

// Closes every kept read/write handle and forgets the known sizes.
void ClosePartWriters(TDbSpace& space) noexcept;
// Syncs every kept read/write handle that wrote since its last sync
// (file_access.h, DbFileSync). False when a sync fails.
bool SyncPartWriters(TDbSpace& space) noexcept;

// Reads the control record at offset 0 of an open ".mst" (the empty control
// record when the file is shorter than 36 bytes). False on a read error.
bool ReadControlRecord(int handle, TMasterControlRecord& control);

// The only writers of the control record and of cross-reference entries
// (callers hold the database's writer lock). False when the write fails or
// falls short.
bool WriteControlRecord(int mstHandle, const TMasterControlRecord& control);
bool WriteXrfEntry(int xrfHandle, int32_t local, const TXrfEntry& entry);

// Record locks of this context: whether it holds the lock of mfn, and noting
// that it took (held) or gave up (!held) that lock. Taking it also takes the
// lock's byte in the owner file (lock_owners.h; a byte another descriptor
// still holds is left to it), giving it up releases the byte.
bool HoldsRecordLock(const TDbSpace& space, int32_t mfn);
void NoteRecordLock(TDbSpace& space, int32_t mfn, bool held);

// A lock flag of mfn found on disk that this context does not hold is stale
// when nobody owns the lock: its holder closed its context or died. Then
// this context takes the lock over (it holds it now) and true is answered;
// false while a live holder owns it. Callers hold the writer lock.
bool TakeOverStaleRecordLock(TDbSpace& space, int32_t mfn);

// The database lock: whether a set DbLock is live (this context set it, or
// another context that still exists owns it), and noting that this context
// set (held, taking its byte) or cleared (!held, releasing it) the word.
bool DatabaseLockIsLive(TDbSpace& space);
void NoteDatabaseLock(TDbSpace& space, bool held);

// The context's descriptors of the database's owner files, opened on first
// use; none open when they cannot be opened.
const TLockOwnerFiles& LockOwnerFiles(TDbSpace& space);

// Forgets every lock of this context and releases their bytes (the database
// was emptied: no flag is left on disk). In a forked child, whose copy of the
// context shares the owner file with its parent, nothing is released.
void ForgetHeldLocks(TDbSpace& space) noexcept;

// False in a forked child for a context its parent opened: the locks noted
// are the parent's.
bool OwnsNotedLocks(const TDbSpace& space) noexcept;
// The flags a slot loaded with mfn keeps of its entry's flags: XRF_LOCKED
// only when this context holds that lock.
int32_t SlotFlagsOfEntry(const TDbSpace& space, int32_t mfn, int32_t entryFlags);

}  // namespace tolma
