// Bit list, key list and integer matrix of the search units.
#include "engine/foundation/key_lists.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tolma {
namespace {

// Bytes needed to hold the given number of bits, rounded up (9 bits give 2 bytes); 0 for a count
// of zero or below.
inline size_t BytesFor(int32_t bits) noexcept {
    return bits <= 0 ? 0 : (static_cast<size_t>(bits) + 7) / 8;
}

// Allocates one byte more than BytesFor asks, so even zero bits get a non-null block; calloc
// leaves every byte zero, and a failed allocation throws std::bad_alloc instead of returning null.
uint8_t* ZeroBlock(int32_t capacityBits) {
    auto* block = static_cast<uint8_t*>(std::calloc(BytesFor(capacityBits) + 1, 1));
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

// ---- TBitList ----------------------------------------------------------------

TBitList::TBitList(int32_t size) {
    if (size < 1) size = kDefaultSize;
    // Rounds up to the next multiple of 8 strictly above size: 40000 gives (5000 + 1) * 8 = 40008,
    // and 8 gives 16.
    const int64_t step = (int64_t{size} / 8 + 1) * 8;
    if (step > INT32_MAX) throw std::bad_alloc();  // no bit count could reach it
    Step = static_cast<int32_t>(step);
    Bits = ZeroBlock(Step);
    Capacity = Step;
}

TBitList::~TBitList() { std::free(Bits); }

// Works in three phases: single bits up to a byte boundary, whole bytes by memset, then the
// trailing bits. With from 5 and to 30, it clears bits 5..7, then bytes 1 and 2 (bits 8..23), then
// bits 24..29.
void TBitList::ClearRange(int32_t from, int32_t to) noexcept {
    // Clears bits from .. to-1 (all inside Capacity).
    while (from < to && (from & 7) != 0) {
        Bits[from >> 3] &= static_cast<uint8_t>(~(0x80u >> (from & 7)));
        ++from;
    }
    if (from + 8 <= to) {
        const int32_t whole = (to - from) / 8;
        std::memset(Bits + (from >> 3), 0, static_cast<size_t>(whole));
        from += whole * 8;
    }
    while (from < to) {
        Bits[from >> 3] &= static_cast<uint8_t>(~(0x80u >> (from & 7)));
        ++from;
    }
}

void TBitList::Grow(int32_t n) {
    if (Capacity >= n) return;
    // The next multiple of Step strictly above n: with Step 40008, n 40009 gives 80016.
    const int64_t capacity = (int64_t{n} / Step + 1) * Step;
    if (capacity > INT32_MAX) throw std::bad_alloc();
    uint8_t* block = ZeroBlock(static_cast<int32_t>(capacity));
    // Only the bytes under Count are carried over, so every bit from there to the new Capacity
    // starts zero.
    std::memcpy(block, Bits, BytesFor(Count));
    std::free(Bits);
    Bits = block;
    Capacity = static_cast<int32_t>(capacity);
}

void TBitList::SetCount(int32_t n) {
    if (n < 0) n = 0;
    if (n > Capacity) {
        Grow(n);
    } else if (n < Count) {
        // Capacity is kept, but bytes past the first ceil(n / 8) come back zero.
        uint8_t* block = ZeroBlock(Capacity);
        std::memcpy(block, Bits, BytesFor(n));
        std::free(Bits);
        Bits = block;
    }
    // Bits that become live start cleared: a bit of an earlier, longer set kept
    // in the last byte must not come back as a hit.
    if (n > Count) ClearRange(Count, n);
    Count = n;
}

void TBitList::SetBit(int32_t i, bool value) {
    if (i < 0) return;
    if (i >= Count) {
        // i + 1 would overflow int32_t here.
        if (i == INT32_MAX) throw std::bad_alloc();
        SetCount(i + 1);
    }
    // Bit 0 is the high bit of byte 0: i = 10 lands in byte 1 under the mask 0x80 >> 2 = 0x20.
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (i & 7));
    if (value) Bits[i >> 3] |= mask;
    else Bits[i >> 3] &= static_cast<uint8_t>(~mask);
}

void TBitList::Assign(const TBitList& other) {
    if (&other == this) return;
    SetCount(other.Count);
    // SetCount has already made Count equal other.Count, so this copies ceil(Count / 8) bytes,
    // including the other's stray bits in its last byte.
    std::memcpy(Bits, other.Bits, BytesFor(Count));
}

// ---- TExtList ----------------------------------------------------------------

TExtList::TExtList(int32_t delta) {
    Delta = delta < 1 ? kEngineDelta : delta;
    Items = static_cast<TExtItem*>(std::malloc(sizeof(TExtItem) * static_cast<size_t>(Delta)));
    if (Items == nullptr) throw std::bad_alloc();
    Capacity = Delta;
}

TExtList::~TExtList() { std::free(Items); }

int32_t TExtList::Add(const TExtItem& item) noexcept {
    if (Count == Capacity) {
        // Grows by Delta each time (1000 to 2000). On a failed realloc, Items still points at the
        // old block, so the list stays as it was.
        const int64_t next = int64_t{Capacity} + Delta;
        if (next > INT32_MAX) return -1;
        auto* grown = static_cast<TExtItem*>(std::realloc(Items, sizeof(TExtItem) * static_cast<size_t>(next)));
        if (grown == nullptr) return -1;
        Items = grown;
        Capacity = static_cast<int32_t>(next);
    }
    Items[Count++] = item;
    return 0;
}

namespace {

template <bool Ascending>
void QuickSortKeys(TExtItem* items, int32_t lo, int32_t hi) noexcept {
    // Partitions around a middle pivot, recurses on the left part and loops on the right part.
    while (lo < hi) {
        int32_t i = lo, j = hi;
        // The pivot key is copied because the swaps below move the item it came from.
        const long double pivot = items[lo + (hi - lo) / 2].Key;
        while (i <= j) {
            if constexpr (Ascending) {
                while (pivot > items[i].Key) ++i;
                while (pivot < items[j].Key) --j;
            } else {
                while (pivot < items[i].Key) ++i;
                while (pivot > items[j].Key) --j;
            }
            if (i <= j) {
                const TExtItem t = items[i];
                items[i] = items[j];
                items[j] = t;
                ++i;
                --j;
            }
        }
        if (lo < j) QuickSortKeys<Ascending>(items, lo, j);
        lo = i;
    }
}

}  // namespace

void TExtList::Sort(int32_t order) noexcept {
    if (Count <= 1) return;
    if (order == 1) QuickSortKeys<true>(Items, 0, Count - 1);
    else QuickSortKeys<false>(Items, 0, Count - 1);
}

void TExtList::Clear() noexcept {
    // Zeroes the whole allocation, items past Count included.
    std::memset(static_cast<void*>(Items), 0, sizeof(TExtItem) * static_cast<size_t>(Capacity));
    Count = 0;
}

// ---- TIntMatrix --------------------------------------------------------------

TIntMatrix::TIntMatrix(int32_t rows, int32_t cols) {
    Rows = rows > 0 ? rows : 0;
    Cols = cols > 0 ? cols : 0;
    // The product is taken in size_t so that two large int32_t sizes cannot overflow.
    const size_t cells = static_cast<size_t>(Rows) * static_cast<size_t>(Cols);
    // At least one cell is allocated, so a matrix with a zero side still has a table; Cell's
    // bounds check rejects every index into it.
    Table_ = static_cast<intptr_t*>(std::calloc(cells > 0 ? cells : 1, sizeof(intptr_t)));
    if (Table_ == nullptr) throw std::bad_alloc();
}

TIntMatrix::~TIntMatrix() { std::free(Table_); }

void TIntMatrix::Error() { throw EMatrixError(); }

}  // namespace tolma
