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

}  // namespace

int CompareUtf8(const char* a, const char* b, size_t la, size_t lb) noexcept {
    const size_t common = la < lb ? la : lb;
    const size_t d = FirstDifference(a, b, common);
    // A byte below 0x80 always decodes on its own, so the texts share a
    // character boundary at the start and just after every common ASCII byte:
    // the comparison goes on from the last such boundary before they part.
    size_t start = d;
    while (start > 0 && static_cast<unsigned char>(a[start - 1]) >= 0x80) --start;
    if (start == d) {
        // They part on a boundary. The longer text goes on with at least one
        // unit; an ASCII byte is a unit below 0x80, and any other byte starts a
        // unit of 0x80 or above.
        if (d == common) return la < lb ? -1 : (la > lb ? 1 : 0);
        const auto ca = static_cast<unsigned char>(a[d]);
        const auto cb = static_cast<unsigned char>(b[d]);
        if (ca < 0x80 || cb < 0x80) return ca < cb ? -1 : 1;
    }
    return CompareUnits(a + start, b + start, la - start, lb - start);
}

}  // namespace tolma
