// Key order of the dictionary: UTF-8 texts compared as UTF-16 code units.
#include "engine/foundation/key_order.h"

#include <bit>
#include <cstring>

#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

// Index of the first byte where a and b differ within their first `common`
// bytes; `common` when they agree there. Compares eight bytes at a time.
size_t FirstDifference(const char* a, const char* b, size_t common) noexcept {
    size_t i = 0;
    for (; i + 8 <= common; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x == y) continue;
        const uint64_t diff = x ^ y;
        if constexpr (std::endian::native == std::endian::little) {
            return i + static_cast<size_t>(std::countr_zero(diff)) / 8;
        } else {
            return i + static_cast<size_t>(std::countl_zero(diff)) / 8;
        }
    }
    while (i < common && a[i] == b[i]) ++i;
    return i;
}

// Compares the texts unit by unit; both must start on a character boundary.
int CompareUnits(const char* a, const char* b, size_t la, size_t lb) noexcept {
    TUtf16Reader ra(a, a + la);
    TUtf16Reader rb(b, b + lb);
    for (;;) {
        char16_t ua, ub;
        const bool ha = ra.Next(ua);
        const bool hb = rb.Next(ub);
        if (!ha || !hb) return ha ? 1 : (hb ? -1 : 0);
        if (ua != ub) return ua < ub ? -1 : 1;
    }
}

bool IsContinuationByte(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

namespace {

// Byte k (0-based, in text order) of a head made by KeyHead.
unsigned HeadByte(uint64_t head, size_t k) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<unsigned>(head >> (8 * k)) & 0xFF;
    } else {
        return static_cast<unsigned>(head >> (56 - 8 * k)) & 0xFF;
    }
}

// The order of two texts that agree before byte d and part at d, which is a
// character boundary of both (0, or just after an ASCII byte), when byte d of
// each (ca, cb) decides it: an ASCII byte is a unit below 0x80, any other byte
// starts a unit of 0x80 or above. 0 when both bytes start longer characters.
int OrderAtBoundary(unsigned ca, unsigned cb) noexcept {
    if (ca < 0x80 || cb < 0x80) return ca < cb ? -1 : 1;
    return 0;
}

}  // namespace

int CompareUtf8(const char* a, const char* b, size_t la, size_t lb) noexcept {
    const size_t common = la < lb ? la : lb;
    const size_t d = FirstDifference(a, b, common);
    // The decoder takes only continuation bytes (10xxxxxx) after a lead byte,
    // so any other byte starts a character wherever it stands. The texts
    // agree before d and so share every such start there: the comparison goes
    // on from d when it starts a character (or ends the text) in both, else
    // from the last start before it. Only the character where they part is
    // decoded, however long the common prefix.
    const bool startsAtD = (d == la || !IsContinuationByte(a[d])) && (d == lb || !IsContinuationByte(b[d]));
    size_t start = d;
    if (!startsAtD) {
        while (start > 0 && IsContinuationByte(a[start - 1])) --start;
        if (start > 0) --start;
    }
    if (start == d) {
        // On a boundary the longer text goes on with at least one unit.
        if (d == common) return la < lb ? -1 : (la > lb ? 1 : 0);
        const int c = OrderAtBoundary(static_cast<unsigned char>(a[d]), static_cast<unsigned char>(b[d]));
        if (c != 0) return c;
    }
    return CompareUnits(a + start, b + start, la - start, lb - start);
}

uint64_t KeyHead(std::string_view key) noexcept {
    unsigned char bytes[8] = {};
    // An empty key may have no bytes at all (a null pointer): nothing to copy.
    if (!key.empty()) std::memcpy(bytes, key.data(), key.size() < 8 ? key.size() : 8);
    uint64_t head;
    std::memcpy(&head, bytes, 8);
    return head;
}

int CompareKeyHeads(uint64_t a, size_t la, uint64_t b, size_t lb) noexcept {
    const uint64_t diff = a ^ b;
    if (diff == 0) return 0;
    size_t d;
    if constexpr (std::endian::native == std::endian::little) {
        d = static_cast<size_t>(std::countr_zero(diff)) / 8;
    } else {
        d = static_cast<size_t>(std::countl_zero(diff)) / 8;
    }
    // A difference in the zero padding of the shorter key is no difference.
    if (d >= la || d >= lb) return 0;
    if (d > 0 && HeadByte(a, d - 1) >= 0x80) return 0;
    return OrderAtBoundary(HeadByte(a, d), HeadByte(b, d));
}

}  // namespace tolma
