// Growable lists of 32-bit integers (TIntList) and of postings with a value
// (TIfpPostingList), plus TOwnedIntLists, an owning list of integer lists.
// The classes are global because the public header names them; they grow in
// fixed steps of 1000 items, never by doubling, and take no locks.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/posting.h"

// List of signed 32-bit integers: MFN lists, search results, posting tuples.
// Fields are public for fast reading (Items[0 .. Count-1]); change the list only
// through the methods. Invariant: 0 <= Count <= Capacity.
class TIntList {
public:
    static constexpr int32_t kDefaultDelta = 1000;

    // Allocates Delta = 1000 slots (not zeroed); Count = 0. Throws std::bad_alloc.
    TIntList();
    ~TIntList();
    TIntList(const TIntList&) = delete;
    TIntList& operator=(const TIntList&) = delete;

    // Appends value, first growing by Delta slots when full. Answers 0, or -1
    // when memory cannot be obtained (the list is then unchanged).
    int32_t Add(int32_t value) noexcept;
    // Inserts value at index 0 .. Count (Count appends); -1 and no change for any
    // other index. Growth failure throws std::bad_alloc.
    int32_t Insert(int32_t index, int32_t value);
    // Removes the item at index 0 .. Count-1; -1 for any other index.
    int32_t Delete(int32_t index) noexcept;
    // The item at index; -1 outside 0 .. Count-1.
    int32_t Get(int32_t index) const noexcept {
        return index >= 0 && index < Count ? Items[index] : -1;
    }
    // Replaces the item at index; ignored outside 0 .. Count-1.
    void Put(int32_t index, int32_t value) noexcept {
        if (index >= 0 && index < Count) Items[index] = value;
    }
    // First index whose item equals value; -1 when none.
    int32_t IndexOf(int32_t value) const noexcept;
    // Bisection over a sorted list: order 1 ascending, any other value
    // descending. Answers true when an equal item was met, index = its position;
    // otherwise false and index = the position where value would be inserted.
    // With duplicates the equal item found need not be the first of them.
    bool Find(int32_t value, int32_t& index, int32_t order) const noexcept;
    // Quicksort in place (middle pivot, not stable): 1 ascending, 0 descending
    // (any value other than 1 sorts descending).
    void Sort(int32_t order) noexcept;
    // Reallocates to exactly n slots when n >= Count and n != Capacity.
    // Throws std::bad_alloc when the memory cannot be obtained.
    void SetCapacity(int32_t n);
    // Zeroes every allocated slot; Count = 0; Capacity stays.
    void Clear() noexcept;
    // Appends every item of other in order (other may be this list: it is then
    // doubled); nothing when other is null. Throws std::bad_alloc on exhaustion.
    void AddList(const TIntList* other);
    // Clear, then AddList(other); nothing at all when other is null; assigning a
    // list to itself leaves it unchanged.
    void Assign(const TIntList* other);

    int32_t* Items = nullptr;
    int32_t Capacity = 0;
    int32_t Count = 0;
    int32_t Delta = kDefaultDelta;

private:
    bool Grow(int32_t newCapacity) noexcept;
};

// One item of a TIfpPostingList: a posting and the caller's value.
struct TIfpPostingItem {
    tolma::TPosting Posting;
    int32_t Value;
};

// List of postings, each with a 32-bit value; actualization collects the
// postings of a record version here and refers to them by index.
class TIfpPostingList {
public:
    static constexpr int32_t kDelta = 1000;

    // Allocates 1000 zeroed items; Count = 0. Throws std::bad_alloc.
    TIfpPostingList();
    ~TIfpPostingList();
    TIfpPostingList(const TIfpPostingList&) = delete;
    TIfpPostingList& operator=(const TIfpPostingList&) = delete;

    // Appends the posting; its value is not set (whatever the slot held, 0 for
    // a slot never used); grows by 1000 zeroed items when full. 0, or -1 when
    // memory cannot be obtained.
    int32_t Add(const tolma::TPosting& posting) noexcept;
    // Add, then stores value in the new item. 0 or -1 as Add.
    int32_t AddWithValue(const tolma::TPosting& posting, int32_t value) noexcept;
    // Grows the items at once to at least n (zeroed), for a caller that knows
    // how many it will add. 0, or -1 when memory cannot be obtained (nothing
    // changes).
    int32_t Reserve(int32_t n) noexcept;
    // Copies the posting of item index; four zeros outside 0 .. Count-1.
    void Get(int32_t index, tolma::TPosting& posting) const noexcept {
        if (index >= 0 && index < Count) posting = Items[index].Posting;
        else posting = tolma::TPosting{0, 0, 0, 0};
    }
    // The value of item index; 0 outside 0 .. Count-1.
    int32_t GetValue(int32_t index) const noexcept {
        return index >= 0 && index < Count ? Items[index].Value : 0;
    }
    // Count = 0; items and Capacity stay as they are.
    void Clear() noexcept { Count = 0; }

    TIfpPostingItem* Items = nullptr;
    int32_t Capacity = 0;
    int32_t Count = 0;
};

// Owning list of integer lists (a TIntList cannot hold pointers on 64-bit
// hosts). The context keeps one line-index list per .IFS tag in it.
class TOwnedIntLists {
public:
    TOwnedIntLists() = default;
    ~TOwnedIntLists() { Clear(); }
    TOwnedIntLists(const TOwnedIntLists&) = delete;
    TOwnedIntLists& operator=(const TOwnedIntLists&) = delete;

    int32_t Count() const noexcept { return static_cast<int32_t>(Lists_.size()); }
    // The list at index (still owned here); null outside 0 .. Count()-1.
    TIntList* Get(int32_t index) const noexcept {
        return index >= 0 && index < Count() ? Lists_[static_cast<size_t>(index)] : nullptr;
    }
    // Takes ownership of list (null is stored as an empty entry) and answers its
    // index. When the entry cannot be stored the list is freed and -1 answered.
    int32_t Add(TIntList* list) noexcept;
    // Frees every list; Count() = 0.
    void Clear() noexcept;

private:
    std::vector<TIntList*> Lists_;
};
