// Result-set operations on bit sets, a byte at a time.
#include "engine/search/result_sets.h"

#include <cstring>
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

// Brings a to size n: cut by lowering Count, grown by SetCount.
void Resize(TBitList& a, int32_t n) {
    if (n < a.Count) a.Count = n;
    else if (n > a.Count) a.SetCount(n);
}

// Eight bytes of a set as one number, the first byte most significant.
uint64_t LoadWord(const uint8_t* p) noexcept {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return __builtin_bswap64(w);
}

}  // namespace

void AssignBits(TBitList& a, const TBitList& b) {
    if (&a == &b) return;
    Resize(a, b.Count);
    std::memcpy(a.Bits, b.Bits, static_cast<size_t>(BytesOf(b)));
}

void BitsOr(TBitList& a, TBitList& b) {
    if (a.Count == 0) {
        AssignBits(a, b);
        return;
    }
    if (b.Count == 0) return;
    if (a.Count < b.Count) a.SetCount(b.Count);
    else if (b.Count < a.Count) b.SetCount(a.Count);
    const int32_t n = BytesOf(a);
    for (int32_t i = 0; i < n; ++i) a.Bits[i] |= b.Bits[i];
}

void BitsAnd(TBitList& a, TBitList& b) {
    if (a.Count > b.Count) Resize(a, b.Count);
    else if (b.Count > a.Count) Resize(b, a.Count);
    const int32_t n = BytesOf(a);
    for (int32_t i = 0; i < n; ++i) a.Bits[i] &= b.Bits[i];
}

void BitsAndNot(TBitList& a, TBitList& b) {
    Resize(b, a.Count);
    const int32_t n = BytesOf(a);
    for (int32_t i = 0; i < n; ++i) a.Bits[i] &= static_cast<uint8_t>(~b.Bits[i]);
}

bool BitsEmpty(TBitList& a) {
    const int32_t n = BytesOf(a);
    if (n > 0) {
        int32_t i = 0;
        for (; i + 8 <= n - 1; i += 8) {
            if (LoadWord(a.Bits + i) != 0) return false;
        }
        for (; i + 1 < n; ++i) {
            if (a.Bits[i] != 0) return false;
        }
        if ((a.Bits[n - 1] & LastByteMask(a)) != 0) return false;
    }
    ResetBits(a);
    return true;
}

void BitsToMfnList(const TBitList& a, TIntList& list) {
    list.Clear();
    const int32_t n = BytesOf(a);
    if (n == 0) return;
    // The last byte's bits beyond Count are not kept clean: mask them off in a copy.
    const uint8_t lastByte = static_cast<uint8_t>(a.Bits[n - 1] & LastByteMask(a));
    auto byteAt = [&](int32_t i) { return i + 1 == n ? lastByte : a.Bits[i]; };
    // Eight bytes at a time, read most significant first: bit k of the word
    // from the top is bit i * 8 + k of the set.
    int32_t i = 0;
    for (; i + 8 <= n - 1; i += 8) {
        uint64_t word = LoadWord(a.Bits + i);
        while (word != 0) {
            const int32_t k = __builtin_clzll(word);
            if (list.Add(i * 8 + k + 1) != 0) throw std::bad_alloc();
            word &= ~(uint64_t{1} << (63 - k));
        }
    }
    for (; i < n; ++i) {
        uint32_t byte = byteAt(i);
        while (byte != 0) {
            const int32_t k = __builtin_clz(byte) - 24;
            if (list.Add(i * 8 + k + 1) != 0) throw std::bad_alloc();
            byte &= ~(0x80u >> k);
        }
    }
}

void MfnListToBits(const TIntList& list, TBitList& a) {
    ResetBits(a);
    for (int32_t i = 0; i < list.Count; ++i) {
        if (list.Items[i] >= 1) a.SetBit(list.Items[i] - 1, true);
    }
}

}  // namespace tolma
