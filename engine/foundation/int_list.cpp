// Integer lists, posting lists and the owning list of integer lists.
#include "engine/foundation/int_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Reallocates a malloc'ed array to n items; null on failure (array untouched).
template <class T>
T* ResizeArray(T* items, int32_t n) noexcept {
    // A count of zero or less still asks for one item, so realloc is never called with zero bytes.
    const size_t bytes = static_cast<size_t>(n > 0 ? n : 1) * sizeof(T);
    return static_cast<T*>(std::realloc(items, bytes));
}

}  // namespace

// ---- TIntList ---------------------------------------------------------------

TIntList::TIntList() {
    Items = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * kDefaultDelta));
    if (Items == nullptr) throw std::bad_alloc();
    Capacity = kDefaultDelta;
}

TIntList::~TIntList() { std::free(Items); }

bool TIntList::Grow(int32_t newCapacity) noexcept {
    // Shrinking below Count would drop live items. When realloc fails, the old block stays valid,
    // so Items and Capacity are left as they were.
    if (newCapacity < Count) return false;
    int32_t* grown = ResizeArray(Items, newCapacity);
    if (grown == nullptr) return false;
    Items = grown;
    Capacity = newCapacity;
    return true;
}

int32_t TIntList::Add(int32_t value) noexcept {
    if (Count == Capacity) {
        // The sum is taken in 64 bits so that a Capacity near INT32_MAX cannot wrap. A Delta of
        // zero or less falls back to 1000; for example, Capacity 1000 with Delta 1000 grows to
        // 2000.
        const int64_t next = int64_t{Capacity} + (Delta > 0 ? Delta : kDefaultDelta);
        if (next > INT32_MAX || !Grow(static_cast<int32_t>(next))) return -1;
    }
    Items[Count++] = value;
    return 0;
}

int32_t TIntList::Insert(int32_t index, int32_t value) {
    if (index < 0 || index > Count) return -1;
    if (Count == Capacity) {
        const int64_t next = int64_t{Capacity} + (Delta > 0 ? Delta : kDefaultDelta);
        // Unlike Add, which answers -1, a failed growth here throws.
        if (next > INT32_MAX || !Grow(static_cast<int32_t>(next))) throw std::bad_alloc();
    }
    // The ranges overlap, so memmove shifts the Count-index items up one slot. An index equal to
    // Count moves zero bytes and appends.
    std::memmove(Items + index + 1, Items + index, sizeof(int32_t) * static_cast<size_t>(Count - index));
    Items[index] = value;
    ++Count;
    return 0;
}

int32_t TIntList::Delete(int32_t index) noexcept {
    if (index < 0 || index >= Count) return -1;
    // Count-index-1 items shift down over the removed one. Deleting the last item moves nothing.
    std::memmove(Items + index, Items + index + 1, sizeof(int32_t) * static_cast<size_t>(Count - index - 1));
    --Count;
    return 0;
}

int32_t TIntList::IndexOf(int32_t value) const noexcept {
    for (int32_t i = 0; i < Count; ++i)
        if (Items[i] == value) return i;
    return -1;
}

bool TIntList::Find(int32_t value, int32_t& index, int32_t order) const noexcept {
    bool found = false;
    int32_t lo = 0, hi = Count - 1;
    while (lo <= hi) {
        // Written this way, the midpoint cannot overflow as (lo+hi)/2 could.
        const int32_t mid = lo + (hi - lo) / 2;
        const int32_t item = Items[mid];
        const bool before = order == 1 ? item < value : item > value;
        if (before) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (item == value) {
                found = true;
                // Setting lo to mid makes lo exceed hi, which is mid-1, so the search stops at the
                // first equal item it meets. For example, in ascending [1,3,3,5] with value 3, mid
                // 1 matches and index is 1. For value 4, lo moves to 2, then to 3, and item 5 ends
                // the search with index 3.
                lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

namespace {

// Quicksort with the middle item as pivot; recursion on the left part, loop on
// the right, as the list has always been sorted (the order of equal items
// follows from it).
template <bool Ascending>
void QuickSortInts(int32_t* items, int32_t lo, int32_t hi) noexcept {
    // Only the left part recurses; the right part is handled by moving lo, which turns that half
    // into a loop.
    while (lo < hi) {
        int32_t i = lo, j = hi;
        const int32_t pivot = items[lo + (hi - lo) / 2];
        while (i <= j) {
            if constexpr (Ascending) {
                while (items[i] < pivot) ++i;
                while (pivot < items[j]) --j;
            } else {
                while (items[i] > pivot) ++i;
                while (pivot > items[j]) --j;
            }
            // Both indices move after the swap so that each scan makes progress even when items
            // equal the pivot.
            if (i <= j) {
                const int32_t t = items[i];
                items[i] = items[j];
                items[j] = t;
                ++i;
                --j;
            }
        }
        if (lo < j) QuickSortInts<Ascending>(items, lo, j);
        lo = i;
    }
}

}  // namespace

void TIntList::Sort(int32_t order) noexcept {
    if (Count <= 0) return;
    if (order == 1) QuickSortInts<true>(Items, 0, Count - 1);
    else QuickSortInts<false>(Items, 0, Count - 1);
}

void TIntList::SetCapacity(int32_t n) {
    if (n < Count || n == Capacity) return;
    if (!Grow(n)) throw std::bad_alloc();
}

void TIntList::Clear() noexcept {
    // Every slot up to Capacity is zeroed, not only the first Count.
    if (Items != nullptr) std::memset(Items, 0, sizeof(int32_t) * static_cast<size_t>(Capacity));
    Count = 0;
}

void TIntList::AddList(const TIntList* other) {
    if (other == nullptr) return;
    const int32_t n = other->Count;  // read once: adding a list to itself doubles it
    if (n == 0) return;
    const int64_t needed = int64_t{Count} + n;
    if (needed > INT32_MAX) throw std::bad_alloc();
    if (needed > Capacity) {
        // Grow in whole steps of Delta, once.
        const int64_t step = Delta > 0 ? Delta : kDefaultDelta;
        // The target rounds up to a whole step above Capacity. For example, with Capacity 1000,
        // Count 900, n 350 and step 1000, needed is 1250 and the target is 1000 + 1*1000 = 2000.
        int64_t target = Capacity + ((needed - Capacity + step - 1) / step) * step;
        // When rounding up would pass INT32_MAX, the exact size needed is used instead.
        if (target > INT32_MAX) target = needed;
        if (!Grow(static_cast<int32_t>(target))) throw std::bad_alloc();
    }
    // other->Items may be our own (just reallocated) array: read it only now.
    std::memmove(Items + Count, other->Items, sizeof(int32_t) * static_cast<size_t>(n));
    Count += n;
}

void TIntList::Assign(const TIntList* other) {
    // The self check matters because Clear would empty other before AddList could read it.
    if (other == nullptr || other == this) return;
    Clear();
    AddList(other);
}

// ---- TIfpPostingList ----------------------------------------------------------

TIfpPostingList::TIfpPostingList() {
    // calloc zeroes the items, so GetValue answers 0 for a slot whose value was never set.
    Items = static_cast<TIfpPostingItem*>(std::calloc(kDelta, sizeof(TIfpPostingItem)));
    if (Items == nullptr) throw std::bad_alloc();
    Capacity = kDelta;
}

TIfpPostingList::~TIfpPostingList() { std::free(Items); }

int32_t TIfpPostingList::Add(const tolma::TPosting& posting) noexcept {
    if (Count == Capacity) {
        const int64_t next = int64_t{Capacity} + kDelta;
        if (next > INT32_MAX) return -1;
        TIfpPostingItem* grown = ResizeArray(Items, static_cast<int32_t>(next));
        if (grown == nullptr) return -1;
        // New items start zeroed, so the value of an item added without one is 0.
        std::memset(static_cast<void*>(grown + Capacity), 0, sizeof(TIfpPostingItem) * kDelta);
        Items = grown;
        Capacity = static_cast<int32_t>(next);
    }
    Items[Count++].Posting = posting;
    return 0;
}

int32_t TIfpPostingList::Reserve(int32_t n) noexcept {
    if (n <= Capacity) return 0;
    TIfpPostingItem* grown = ResizeArray(Items, n);
    if (grown == nullptr) return -1;
    // Only the slots beyond the old Capacity are zeroed; the existing items keep their contents.
    std::memset(static_cast<void*>(grown + Capacity), 0, sizeof(TIfpPostingItem) * static_cast<size_t>(n - Capacity));
    Items = grown;
    Capacity = n;
    return 0;
}

int32_t TIfpPostingList::AddWithValue(const tolma::TPosting& posting, int32_t value) noexcept {
    if (Add(posting) != 0) return -1;
    // After a successful Add, Count-1 is the slot it just filled.
    Items[Count - 1].Value = value;
    return 0;
}

// ---- TOwnedIntLists -----------------------------------------------------------

int32_t TOwnedIntLists::Add(TIntList* list) noexcept {
    try {
        Lists_.push_back(list);
    } catch (...) {
        // Ownership passes either way: on failure the list is freed here, so the caller must not
        // use it after a -1.
        delete list;
        return -1;
    }
    return Count() - 1;
}

void TOwnedIntLists::Clear() noexcept {
    // Deleting a null entry does nothing, so empty entries need no check.
    for (TIntList* list : Lists_) delete list;
    Lists_.clear();
}
