// Result-set operations on bit sets, a byte at a time.
#include "engine/search/result_sets.h"

#include <new>

namespace tolma {

namespace {

int32_t BytesOf(const TBitList& a) noexcept { return (a.Count + 7) / 8; }

// Bits from Count up to the end of its last byte are not kept clean by the
// bit list; combining and reading mask them off.
uint8_t LastByteMask(const TBitList& a) noexcept {
    const int32_t used = a.Count % 8;
    return used == 0 ? 0xFF : static_cast<uint8_t>(0xFF << (8 - used));
}

}  // namespace

void BitsOr(TBitList& a, TBitList& b) {
    if (a.Count == 0) {
        a.Assign(b);
        return;
    }
    if (b.Count == 0) return;
    if (a.Count < b.Count) a.SetCount(b.Count);
    else if (b.Count < a.Count) b.SetCount(a.Count);
    const int32_t n = BytesOf(a);
    for (int32_t i = 0; i < n; ++i) a.Bits[i] |= b.Bits[i];
}

void BitsAnd(TBitList& a, TBitList& b) {
    if (a.Count > b.Count) a.SetCount(b.Count);
    else if (b.Count > a.Count) b.SetCount(a.Count);
    const int32_t n = BytesOf(a);
    for (int32_t i = 0; i < n; ++i) a.Bits[i] &= b.Bits[i];
}

void BitsAndNot(TBitList& a, TBitList& b) {
    b.SetCount(a.Count);
    const int32_t n = BytesOf(a);
    for (int32_t i = 0; i < n; ++i) a.Bits[i] &= static_cast<uint8_t>(~b.Bits[i]);
}

bool BitsEmpty(TBitList& a) {
    const int32_t n = BytesOf(a);
    if (n > 0) {
        for (int32_t i = 0; i + 1 < n; ++i) {
            if (a.Bits[i] != 0) return false;
        }
        if ((a.Bits[n - 1] & LastByteMask(a)) != 0) return false;
    }
    a.SetCount(0);
    return true;
}

void BitsToMfnList(const TBitList& a, TIntList& list) {
    list.Clear();
    const int32_t n = BytesOf(a);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t byte = a.Bits[i];
        if (i + 1 == n) byte &= LastByteMask(a);
        if (byte == 0) continue;
        for (int32_t bit = 0; bit < 8; ++bit) {
            if ((byte & (0x80u >> bit)) != 0 && list.Add(i * 8 + bit + 1) != 0) throw std::bad_alloc();
        }
    }
}

void MfnListToBits(const TIntList& list, TBitList& a) {
    a.SetCount(0);
    for (int32_t i = 0; i < list.Count; ++i) {
        if (list.Items[i] >= 1) a.SetBit(list.Items[i] - 1, true);
    }
}

}  // namespace tolma
