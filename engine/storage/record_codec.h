// The one place that encodes and decodes the disk structures of the master
// file and the cross-reference file: control record, record leader, directory
// entry and cross-reference entry. Every word on disk is big-endian; nothing
// else in the engine touches the bytes of these files.
//
// Control record of the master file (TMasterControlRecord), 36 bytes at 0:
//   OFFSET SIZE FIELD
//        0    4 reserved (kept as read)
//        4    4 NextMfn          next local MFN to assign, 1 when empty
//        8    4 NextOffsetLow    append offset of the next version, low word
//       12    4 NextOffsetHigh   high word (offset 36 in an empty file)
//       16    4 reserved (kept as read)
//       20    4 PartCount        parts counting the main file, 0 = single file
//       24    4 reserved (15 after emptying, otherwise kept as read)
//       28    4 MfnsPerPart      MFNs per part, 0 = single file
//       32    4 DbLock           > 0 while the database is locked
//
// Record leader (TRecordLeader), 32 bytes at the start of every version:
//   OFFSET SIZE FIELD
//        0    4 Mfn              local MFN of the record
//        4    4 RecordLength     bytes of leader + directory + field data
//        8    4 BackOffsetLow    offset of the previous version, low word
//       12    4 BackOffsetHigh   high word (0 when no previous version)
//       16    4 Base             offset of the field data: 32 + 12 * FieldCount
//       20    4 FieldCount       number of directory entries
//       24    4 Version          1 for the first version, +1 per update
//       28    4 Status           REC_* bits
//
// Directory entry (TDirectoryEntry), 12 bytes each, directly after the leader:
//   OFFSET SIZE FIELD
//        0    4 Tag
//        4    4 Position         offset of the text within the field data
//        8    4 Length           bytes of the text
//
// A record version is the leader, FieldCount directory entries and the field
// data (RecordLength - Base bytes). Entries address their text within the data
// (Position from the start of the data); a writer packs the texts in directory
// order, a reader accepts any order as long as every text lies in the data.
//
// Cross-reference entry (TXrfEntry), 12 bytes at (local MFN - 1) * 12:
//   OFFSET SIZE FIELD
//        0    4 OffsetLow        offset of the newest version, low word
//        4    4 OffsetHigh       high word
//        8    4 Flags            XRF_* bits
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "include/tolma64.h"

namespace tolma {

// Status bits of a record leader.
constexpr int32_t REC_DELETED = 0x01;
constexpr int32_t REC_NOT_ACTUALIZED = 0x08;
constexpr int32_t REC_CURRENT = 0x20;

// Flags of a cross-reference entry.
constexpr int32_t XRF_DELETED = 0x01;
constexpr int32_t XRF_ABSENT = 0x02;
constexpr int32_t XRF_NOT_ACTUALIZED = 0x08;
constexpr int32_t XRF_LOCKED = 0x40;

constexpr size_t kControlRecordSize = 36;
constexpr size_t kLeaderSize = 32;
constexpr size_t kDirectoryEntrySize = 12;
constexpr size_t kXrfEntrySize = 12;
constexpr int64_t kFirstRecordOffset = 36;  // append offset of an empty master file
constexpr size_t kDbLockOffset = 32;        // file offset of the DbLock word

// Leader of a record version, host order.
struct TRecordLeader {
    int32_t Mfn;
    int32_t RecordLength;
    int32_t BackOffsetLow;
    int32_t BackOffsetHigh;
    int32_t Base;
    int32_t FieldCount;
    int32_t Version;
    int32_t Status;
};

// One directory entry, host order.
struct TDirectoryEntry {
    int32_t Tag;
    int32_t Position;
    int32_t Length;
};

// A 64-bit file offset from its two words (low word first on disk).
inline int64_t JoinOffset(int32_t low, int32_t high) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}
inline int32_t OffsetLowWord(int64_t offset) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(offset)));
}
inline int32_t OffsetHighWord(int64_t offset) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(offset) >> 32));
}

// The control record of a master file that has none yet (shorter than 36
// bytes): NextMfn 1, append offset 36, every other word 0.
TMasterControlRecord EmptyControlRecord();

// Decoders read exactly the structure's size from `bytes`; encoders write
// exactly that many bytes. The caller guarantees the buffer size.
TMasterControlRecord DecodeControlRecord(const uint8_t* bytes);
void EncodeControlRecord(const TMasterControlRecord& control, uint8_t* bytes);
TRecordLeader DecodeLeader(const uint8_t* bytes);
void EncodeLeader(const TRecordLeader& leader, uint8_t* bytes);
TXrfEntry DecodeXrfEntry(const uint8_t* bytes);
void EncodeXrfEntry(const TXrfEntry& entry, uint8_t* bytes);

// ---- Whole record versions -------------------------------------------------

// The largest field count whose directory fits a 32-bit record length.
constexpr int32_t kMaxFieldCount = (INT32_MAX - static_cast<int32_t>(kLeaderSize)) / 12;

// Base of a version with `fieldCount` entries: 32 + 12 * fieldCount.
inline int64_t VersionBase(int32_t fieldCount) {
    return static_cast<int64_t>(kLeaderSize) + static_cast<int64_t>(kDirectoryEntrySize) * fieldCount;
}

// The text an entry addresses within data, clamped to the data (a damaged
// entry never reaches outside it; a negative position or length is empty).
std::string_view ClampedFieldText(std::string_view data, const TDirectoryEntry& entry);

// Bytes of the version that EncodeRecordVersion makes of these entries: the
// base plus every entry's clamped text.
int64_t EncodedVersionLength(const TDirectoryEntry* directory, int32_t fieldCount, std::string_view data);

// Encodes a whole version into out (EncodedVersionLength bytes): leader, the
// directory with the texts packed in directory order, the texts. Sets the
// leader's RecordLength, Base and FieldCount; writes the packed directory
// (host order) to packed, which holds fieldCount entries.
void EncodeRecordVersion(TRecordLeader& leader, const TDirectoryEntry* directory, int32_t fieldCount,
                         std::string_view data, uint8_t* out, TDirectoryEntry* packed);

// Checks a leader read from disk as the version of local MFN `local`: its Mfn,
// a FieldCount within 0 .. kMaxFieldCount and Base = 32 + 12 * FieldCount.
// 0 or -141.
int32_t CheckVersionLeader(const TRecordLeader& leader, int32_t local);

// The record length of a version whose leader stores none (RecordLength <= 0):
// the base plus every entry's Length, from the big-endian directory bytes.
// 0 or -141 (a negative Length, or a length beyond 32 bits).
int32_t VersionLengthFromDirectory(const uint8_t* directory, int32_t fieldCount, int64_t& length);

// Decodes the directory of a whole version of `length` bytes at bytes (leader
// checked by CheckVersionLeader, base <= length) to host order in place, after
// checking that every entry's text lies within the data. 0 or -141 (the bytes
// are unchanged up to the first bad entry).
int32_t DecodeDirectoryInPlace(uint8_t* bytes, int64_t length, int32_t fieldCount);

// Offsets of single words that writers change in place.
constexpr size_t kLeaderStatusOffset = 28;  // Status word within a leader

// A big-endian 32-bit word (used for the Mfn check and in-place status words).
int32_t DecodeWord(const uint8_t* bytes);
void EncodeWord(int32_t value, uint8_t* bytes);

}  // namespace tolma
