// In-place conversion of disk structures between big-endian and host order.
#include "engine/foundation/byte_order.h"

#include <cstring>

namespace tolma {
namespace {

// Entries of a whole node that lie inside it: (2048 - 16) / 12.
constexpr uint32_t kMaxEntriesInNode = (kTermNodeSize - kNodeHeaderSize) / kNodeEntrySize;

// Swapping is its own inverse, so one routine serves both directions.
inline void Swap32(uint8_t* p) noexcept {
    // Reverses the four bytes: 01 02 03 04 becomes 04 03 02 01.
    const uint8_t b0 = p[0], b1 = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = b1;
    p[3] = b0;
}
inline void Swap16(uint8_t* p) noexcept {
    const uint8_t b0 = p[0];
    p[0] = p[1];
    p[1] = b0;
}
inline void SwapWords(uint8_t* p, int words) noexcept {
    for (int i = 0; i < words; ++i) Swap32(p + 4 * i);
}
// Host-order reads for the checks (host is little-endian x86-64 but do not rely on it).
inline int32_t HostWord(const uint8_t* p) noexcept {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t HostHalf(const uint8_t* p) noexcept {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Every conversion swaps without condition, which is right only on a little-endian host; this
// assert stops the build anywhere else.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "byte swapping assumes a little-endian host");

// The header is three 32-bit words followed by two 16-bit fields at offsets 12 and 14, 16 bytes in
// all.
void SwapNodeHeader(uint8_t* p) noexcept {
    SwapWords(p, 3);
    Swap16(p + 12);
    Swap16(p + 14);
}
// An entry is two 16-bit fields followed by two 32-bit words, 12 bytes.
void SwapNodeEntry(uint8_t* p) noexcept {
    Swap16(p);
    Swap16(p + 2);
    SwapWords(p + 4, 2);
}
// Runs on host-order values after the swap: the entry count at 12 must be at most 255, the field
// at 14 at most the node size, and the first word not negative.
bool NodeHeaderOk(const uint8_t* p) noexcept {
    return HostHalf(p + 12) <= 255 && HostHalf(p + 14) <= kTermNodeSize && HostWord(p) >= 0;
}
// The count is clamped to the entries that fit after the header, so a large count cannot run past
// the node.
void SwapNodeEntries(uint8_t* p, uint32_t count) noexcept {
    if (count > kMaxEntriesInNode) count = kMaxEntriesInNode;
    for (uint32_t i = 0; i < count; ++i) SwapNodeEntry(p + kNodeHeaderSize + kNodeEntrySize * i);
}

}  // namespace

// Each size matches the bytes its converter swaps, e.g. a control record is 9 words, 36 bytes; an
// unknown kind gives 0.
size_t DiskStructSize(int32_t kind) noexcept {
    switch (kind) {
        case kDiskControlRecord: return 36;
        case kDiskRecordLeader: return 32;
        case kDiskDirectoryEntry:
        case kDiskXrfEntry: return 12;
        case kDiskRootWord: return 4;
        case kDiskNodeHeader: return 16;
        case kDiskNodeEntry: return 12;
        case kDiskPostingBlockHeader: return 20;
        case kDiskPosting: return 16;
        case kDiskBigListDescriptor: return 24;
        case kDiskTermNode: return kTermNodeSize;
        default: return 0;
    }
}

// Swaps in place from big-endian disk order to host order and checks some kinds; false means a
// value is out of range, yet the bytes stay swapped. Unknown kinds are left unchanged and pass.
bool ConvertFromDisk(void* structure, int32_t kind) noexcept {
    auto* p = static_cast<uint8_t*>(structure);
    switch (kind) {
        case kDiskControlRecord: SwapWords(p, 9); return true;
        case kDiskRecordLeader: SwapWords(p, 8); return true;
        case kDiskDirectoryEntry:
        case kDiskXrfEntry: SwapWords(p, 3); return true;
        case kDiskRootWord: SwapWords(p, 1); return true;
        case kDiskNodeHeader: SwapNodeHeader(p); return NodeHeaderOk(p);
        case kDiskNodeEntry: SwapNodeEntry(p); return true;
        case kDiskPostingBlockHeader: {
            SwapWords(p, 5);
            const int32_t w2 = HostWord(p + 8), w3 = HostWord(p + 12), w4 = HostWord(p + 16);
            // Read as signed: the words at 8, 12 and 16 must not be negative, and the one at 12
            // must not exceed the one at 16.
            return w3 <= w4 && w2 >= 0 && w3 >= 0 && w4 >= 0;
        }
        case kDiskPosting:
            SwapWords(p, 4);
            // The first and the last of the four words must not be negative.
            return HostWord(p) >= 0 && HostWord(p + 12) >= 0;
        case kDiskBigListDescriptor: SwapWords(p, 6); return true;
        case kDiskTermNode: {
            SwapNodeHeader(p);
            if (!NodeHeaderOk(p)) return false;
            const uint32_t count = HostHalf(p + 12);
            // The entries must end at or below the lowest key byte.
            if (kNodeHeaderSize + kNodeEntrySize * count > HostHalf(p + 14)) return false;
            SwapNodeEntries(p, count);
            return true;
        }
        default: return true;
    }
}

// The reverse of ConvertFromDisk, with no checks; the structure must be in host order on entry.
void ConvertToDisk(void* structure, int32_t kind) noexcept {
    auto* p = static_cast<uint8_t*>(structure);
    switch (kind) {
        case kDiskControlRecord: SwapWords(p, 9); break;
        case kDiskRecordLeader: SwapWords(p, 8); break;
        case kDiskDirectoryEntry:
        case kDiskXrfEntry: SwapWords(p, 3); break;
        case kDiskRootWord: SwapWords(p, 1); break;
        case kDiskNodeHeader: SwapNodeHeader(p); break;
        case kDiskNodeEntry: SwapNodeEntry(p); break;
        case kDiskPostingBlockHeader: SwapWords(p, 5); break;
        case kDiskPosting: SwapWords(p, 4); break;
        case kDiskBigListDescriptor: SwapWords(p, 6); break;
        case kDiskTermNode:
            // The entries go first because their count is read from the header in host order, and
            // the next line turns the header to disk order.
            SwapNodeEntries(p, HostHalf(p + 12));
            SwapNodeHeader(p);
            break;
        default: break;
    }
}

}  // namespace tolma
