// Result-set operations of the search units on bit sets (bit i = MFN i + 1):
// OR, AND, AND NOT, emptiness, and conversion from and to ascending MFN lists.
#pragma once
#include <cstdint>

#include "engine/foundation/int_list.h"
#include "engine/foundation/key_lists.h"

namespace tolma {

// Sets never shrink through TBitList::SetCount here, which reallocates: a set
// is cut by lowering its Count, and the bytes beyond Count are cleared by
// SetCount when it grows again.

// Empties a, keeping its memory.
inline void ResetBits(TBitList& a) noexcept { a.Count = 0; }
// a := a copy of b.
void AssignBits(TBitList& a, const TBitList& b);
// a := a OR b. An empty a becomes a copy of b; an empty b changes nothing;
// otherwise the smaller set is enlarged to the larger's size (b too).
void BitsOr(TBitList& a, TBitList& b);
// a := a AND b; the larger set is first shrunk to the smaller's size (b too).
void BitsAnd(TBitList& a, TBitList& b);
// a := a AND NOT b; b is first resized to a's size.
void BitsAndNot(TBitList& a, TBitList& b);
// True when no bit is set; an empty set is then brought to size 0.
bool BitsEmpty(TBitList& a);
// list := the ascending MFNs (bit + 1) of a; zero bytes are skipped whole.
void BitsToMfnList(const TBitList& a, TIntList& list);
// a := the set of the list's MFNs (values below 1 ignored).
void MfnListToBits(const TIntList& list, TBitList& a);
// Calls fn(value) for the value (bit + 1) of every set bit, ascending, until
// fn answers true; answers whether it did.
template <typename Fn>
bool AnySetBit(const TBitList& a, Fn&& fn) {
    const int32_t n = (a.Count + 7) / 8;
    for (int32_t i = 0; i < n; ++i) {
        uint32_t byte = a.Bits[i];
        if (i + 1 == n && a.Count % 8 != 0) byte &= 0xFFu << (8 - a.Count % 8);
        while (byte != 0) {
            const int32_t k = __builtin_clz(byte) - 24;
            if (fn(i * 8 + k + 1)) return true;
            byte &= ~(0x80u >> k);
        }
    }
    return false;
}

// Lowers bound to size (a bound of -1 means none).
inline void LowerBound(int32_t& bound, int32_t size) noexcept {
    if (bound == -1 || size < bound) bound = size;
}

}  // namespace tolma
