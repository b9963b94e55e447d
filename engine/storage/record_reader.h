// Reading records out of an open master file: the newest version into the
// context's read buffer and a slot, older versions along the back pointers, the
// version number, and the list of records not yet actualized. Every length,
// offset and count read from disk is checked: a damaged record answers -141.
#pragma once
#include <cstdint>

#include "engine/storage/record_codec.h"
#include "include/tolma64.h"

namespace tolma {

// Where a record lives: its part, local MFN, the context's read handles of
// the part's files and the part's control record as just read.
struct TRecordLocation {
    int32_t Part = 0;
    int32_t Local = 0;
    int MstHandle = -1;
    int XrfHandle = -1;
    TMasterControlRecord Control{};
};

// Checks a global MFN and finds its part: -400 without a master file, when the
// part is not open or a control record cannot be read; -140 for mfn < 1,
// mfn >= the next MFN, or a local MFN not below its part's NextMfn. The
// control records are read afresh (the cached ones are refreshed).
int32_t LocateRecord(TDbSpace& space, int32_t mfn, TRecordLocation& where);

// LocateRecord, then the record's cross-reference entry. An MFN below the next
// MFN as last read stays valid (MFNs only grow), so the control records are
// read again only when the MFN lies beyond the cached ones, or when the entry
// read looks unwritten (all zero or beyond the end of the file: the database
// may have been emptied since). Same codes as LocateRecord.
int32_t LocateRecordEntry(TDbSpace& space, int32_t mfn, TRecordLocation& where, TXrfEntry& entry);

// The cross-reference entry of a local MFN; bytes beyond the end of the file
// read as zero. False on a read error.
bool ReadXrfEntry(int xrfHandle, int32_t local, TXrfEntry& entry);

// Reads the leader of the version of local MFN `local` at offset of the .mst
// handle into leader. 0; -141 when the offset lies before the first record,
// the leader is cut short or it names another MFN (leader is then set all the
// same); -400 on a read error.
int32_t ReadVersionLeader(int mstHandle, int64_t offset, int32_t local, TRecordLeader& leader);

// Reads the newest version of mfn into ReadBuffer (host order, global MFN in
// the leader, REC_DELETED mirroring XRF_DELETED, a NUL after the data) and sets
// ReadLength; LastXrf receives the entry as soon as it is read.
// Answers 0, -603 (read, logically deleted), -605 (absent, nothing read), -140,
// -141 (the version lies outside the file, its MFN, lengths, base, field count
// or a directory entry does not fit), -400.
int32_t ReadMasterRecord(TDbSpace& space, int32_t mfn);

// ReadMasterRecord, then copies the version into the slot (growing it to
// ReadLength + 32000 when its capacity is not above ReadLength) with the entry
// in OffsetLow/OffsetHigh/XrfFlags. -102 for a bad slot; on any failure other
// than -603 the slot is left as it was.
int32_t ReadRecordIntoSlot(TDbSpace& space, int32_t slot, int32_t mfn);

// Reads the version `steps` back-pointer steps behind the newest one into
// ReadBuffer (REC_DELETED as stored). -201 when the chain ends first; -605 for
// an absent record; -141 for a back pointer that does not lead to an earlier
// version of the same record; -603 when that version is deleted; -140, -400.
int32_t ReadOlderVersion(TDbSpace& space, int32_t mfn, int32_t steps);

// ReadOlderVersion into a slot; the slot's OffsetLow/OffsetHigh/XrfFlags hold
// the record's entry (the newest version's offset). -102 for a bad slot.
int32_t ReadOlderVersionIntoSlot(TDbSpace& space, int32_t slot, int32_t mfn, int32_t steps);

// Version word of the newest version; 0 for an absent record; -140, -400;
// -141 when the version cannot be read. LastXrf is not touched.
int32_t ReadRecordVersion(TDbSpace& space, int32_t mfn);

// Clears the list and fills it with the MFNs whose entry carries
// XRF_NOT_ACTUALIZED, ascending. Without a context, list or master file the
// list is not touched. Parts that cannot be opened are skipped.
void CollectNotActualized(TDbSpace* space, TIntList* list);

// Appends local + part * perPart for every entry 1 .. nextMfn - 1 of one
// cross-reference file that carries XRF_NOT_ACTUALIZED. Reads in large blocks;
// entries beyond the end of the file are zero. False on a read error.
bool ScanXrfNotActualized(int xrfHandle, int32_t nextMfn, int32_t part, int32_t perPart, TIntList& list);

}  // namespace tolma
