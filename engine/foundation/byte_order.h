// Byte order of the disk structures: big-endian word loads and stores for the
// disk codecs, and the in-place conversion of a whole structure between disk
// order and host order by its structure kind, with the damage checks that the
// inverted-file structures carry.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tolma {

// ---- Word helpers (no alignment needed) -------------------------------------

inline uint32_t LoadBe32(const void* p) noexcept {
    const auto* b = static_cast<const uint8_t*>(p);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}
inline uint16_t LoadBe16(const void* p) noexcept {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline int32_t LoadBe32Signed(const void* p) noexcept { return static_cast<int32_t>(LoadBe32(p)); }
inline void StoreBe32(void* p, uint32_t v) noexcept {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}
inline void StoreBe16(void* p, uint16_t v) noexcept {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v);
}
// Library files are little-endian.
inline uint32_t LoadLe32(const void* p) noexcept {
    const auto* b = static_cast<const uint8_t*>(p);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
inline uint16_t LoadLe16(const void* p) noexcept {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline void StoreLe32(void* p, uint32_t v) noexcept {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
    b[2] = static_cast<uint8_t>(v >> 16);
    b[3] = static_cast<uint8_t>(v >> 24);
}
inline void StoreLe16(void* p, uint16_t v) noexcept {
    auto* b = static_cast<uint8_t*>(p);
    b[0] = static_cast<uint8_t>(v);
    b[1] = static_cast<uint8_t>(v >> 8);
}

// ---- Whole structures -------------------------------------------------------
//
// Kind  structure                      bytes  words (byte offset: width)
//    0  none                               -  nothing converted
//    1  master-file control record        36  nine 32-bit words
//    2  record leader                     32  eight 32-bit words
//    3  directory entry                   12  three 32-bit words
//    4  cross-reference entry             12  three 32-bit words
//    5  root word of the index-node file   4  one 32-bit word
//    6  node header                       16  0:32 4:32 8:32 12:16 Count 14:16 KeyStart
//                                             check: Count <= 255, KeyStart <= 2048, word 0 >= 0
//    7  node entry                        12  0:16 key length 2:16 key offset 4:32 8:32
//    8  posting-block header              20  five 32-bit words
//                                             check: w3 <= w4, w2 >= 0, w3 >= 0, w4 >= 0
//    9  posting                           16  four 32-bit words; check: w0 >= 0, w3 >= 0
//   10  big-list descriptor               24  bytes 0..15 as kind 9 (its check ignored), two words
//   11  whole dictionary node           2048  header as kind 6, entries as kind 7 at 16 + 12*i
//                                             check: kind 6, and 16 + 12*Count <= KeyStart
//                                             (the entries never run past the node)
// 12-15 library-file structures            -  nothing converted (little-endian files)
// Any other kind converts nothing and succeeds. Checks read converted 32-bit
// words as signed numbers and 16-bit words as unsigned.
enum TDiskStructKind : int32_t {
    kDiskNone = 0,
    kDiskControlRecord = 1,
    kDiskRecordLeader = 2,
    kDiskDirectoryEntry = 3,
    kDiskXrfEntry = 4,
    kDiskRootWord = 5,
    kDiskNodeHeader = 6,
    kDiskNodeEntry = 7,
    kDiskPostingBlockHeader = 8,
    kDiskPosting = 9,
    kDiskBigListDescriptor = 10,
    kDiskTermNode = 11,
    kDiskLibrary12 = 12,
    kDiskLibrary13 = 13,
    kDiskLibrary14 = 14,
    kDiskLibrary15 = 15,
};

inline constexpr size_t kTermNodeSize = 2048;
inline constexpr size_t kNodeHeaderSize = 16;
inline constexpr size_t kNodeEntrySize = 12;

// Bytes a structure of kind occupies (0 for kinds that convert nothing).
size_t DiskStructSize(int32_t kind) noexcept;

// Converts the structure at p (DiskStructSize(kind) bytes, any alignment) from
// big-endian to host order in place, then runs its check. Answers true when it
// passed (or has none), false when the check failed: the structure is then in
// host order all the same, except a whole node (kind 11) whose header check
// failed, whose entries stay unconverted. Never throws.
bool ConvertFromDisk(void* p, int32_t kind) noexcept;

// Converts the structure at p from host order to big-endian in place. For a
// whole node the entry count is read before conversion and only the entries
// that lie inside the node are converted. Never fails.
void ConvertToDisk(void* p, int32_t kind) noexcept;

}  // namespace tolma
