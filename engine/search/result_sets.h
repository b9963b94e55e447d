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
// Lowers bound to size (a bound of -1 means none).
inline void LowerBound(int32_t& bound, int32_t size) noexcept {
    if (bound == -1 || size < bound) bound = size;
}

}  // namespace tolma
