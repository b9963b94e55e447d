// The text list TPList.
#include "engine/foundation/text_list.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/foundation/file_ops.h"
#include "engine/foundation/key_order.h"

namespace {

// Copies len bytes of text and a NUL into a new block; null on exhaustion.
char* CopyText(const char* text, size_t len) noexcept {
    // Always adds room for the NUL, so an empty text still owns a one-byte block.
    char* copy = static_cast<char*>(std::malloc(len + 1));
    if (copy == nullptr) return nullptr;
    // An empty view may carry a null data pointer, so memcpy is called only for real bytes.
    if (len != 0) std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

// Items whose text was removed by Put(i, null) compare and print as "".
inline const char* TextOf(const TPListItem& item) noexcept {
    return item.Text != nullptr ? item.Text : "";
}

// Byte order: unsigned bytes, a prefix first (strcmp compares unsigned bytes).
inline int CompareBytes(const char* a, const char* b) noexcept {
    // Normalized to -1, 0 or 1 so both compare functions give Bisect the same scale.
    const int c = std::strcmp(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Lengths are measured on every call because CompareUtf8 takes counted texts.
inline int CompareKeys(const char* a, const char* b) noexcept {
    return tolma::CompareUtf8(a, b, std::strlen(a), std::strlen(b));
}

// Quicksort over items lo .. hi with the middle item as pivot, recursion on the
// left part and a loop on the right; less(a, b) is true when a sorts before b.
template <class Less>
void QuickSortItems(TPListItem* items, int32_t lo, int32_t hi, const Less& less) noexcept {
    while (lo < hi) {
        int32_t i = lo, j = hi;
        // The pivot is copied by value because the swaps below move items through its slot. After
        // the partition, lo .. j holds items not after the pivot and i .. hi items not before it.
        const TPListItem pivot = items[lo + (hi - lo) / 2];
        while (i <= j) {
            while (less(items[i], pivot)) ++i;
            while (less(pivot, items[j])) --j;
            if (i <= j) {
                const TPListItem t = items[i];
                items[i] = items[j];
                items[j] = t;
                ++i;
                --j;
            }
        }
        // Recursing only on the left part and looping on the right keeps the call depth below the
        // loop's work.
        if (lo < j) QuickSortItems(items, lo, j, less);
        lo = i;
    }
}

// Finds the first equal item, like a lower bound. Example: for "a","b","b","c", searching "b"
// gives index 1 and true, and searching "bb" gives 3 and false. The answer is meaningful only when
// the items are in compare's order.
template <class Compare>
bool Bisect(const TPListItem* items, int32_t count, const char* text, int32_t& index,
            const Compare& compare) noexcept {
    index = -1;
    if (text == nullptr) return false;
    bool found = false;
    int32_t lo = 0, hi = count - 1;
    while (lo <= hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        const int c = compare(TextOf(items[mid]), text);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            // On a match the search keeps going left; lo = mid remembers the match, and hi = mid -
            // 1 still ends the loop.
            if (c == 0) {
                found = true;
                lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

}  // namespace

TPList::TPList() {
    // Items from Count up are never read, so the room is not zeroed: a list
    // that stays short touches one page of it instead of six (a context
    // makes seven lists, and a program started per request pays each page).
    Items = static_cast<TPListItem*>(std::malloc(sizeof(TPListItem) * kDefaultDelta));
    if (Items == nullptr) throw std::bad_alloc();
    Capacity = kDefaultDelta;
}

TPList::~TPList() {
    for (int32_t i = 0; i < Count; ++i) std::free(Items[i].Text);
    std::free(Items);
}

bool TPList::GrowBy(int32_t step) noexcept {
    // A zero or negative Delta falls back to 1000. Example: Capacity 1000 grows to 2000.
    if (step < 1) step = kDefaultDelta;
    const int64_t next = int64_t{Capacity} + step;
    // Past INT32_MAX items the growth fails and Add answers -1.
    if (next > INT32_MAX) return false;
    auto* grown = static_cast<TPListItem*>(std::realloc(Items, sizeof(TPListItem) * static_cast<size_t>(next)));
    if (grown == nullptr) return false;
    // The new room is zeroed to keep the rule that items from Count up own nothing.
    std::memset(grown + Capacity, 0, sizeof(TPListItem) * static_cast<size_t>(next - Capacity));
    Items = grown;
    Capacity = static_cast<int32_t>(next);
    return true;
}

int32_t TPList::AddString(std::string_view text) noexcept {
    // Growth happens before the copy, so a failed copy leaves Count and the items unchanged,
    // though Capacity may already be larger.
    if (Count == Capacity && !GrowBy(Delta)) return -1;
    char* copy = CopyText(text.data(), text.size());
    if (copy == nullptr) return -1;
    Items[Count] = TPListItem{0, copy, nullptr};
    ++Count;
    return 0;
}

int32_t TPList::Add(const char* text) noexcept {
    return AddString(text != nullptr ? std::string_view(text) : std::string_view());
}

int32_t TPList::AddWithValue(const char* text, int32_t value) noexcept {
    if (Add(text) != 0) return -1;
    // Add has just appended, so Count - 1 is the new item.
    Items[Count - 1].Value = value;
    return 0;
}

int32_t TPList::AddWithObject(const char* text, void* object) noexcept {
    if (Add(text) != 0) return -1;
    Items[Count - 1].Object = object;
    return 0;
}

int32_t TPList::Insert(int32_t index, const char* text) {
    if (index < 0 || index > Count) return -1;
    // Unlike Add, growth here goes through SetCapacity, which throws instead of answering -1.
    if (Count == Capacity) SetCapacity(Capacity + (Delta > 0 ? Delta : kDefaultDelta));
    char* copy = CopyText(text != nullptr ? text : "", text != nullptr ? std::strlen(text) : 0);
    if (copy == nullptr) throw std::bad_alloc();
    // For index == Count nothing moves, and the call appends.
    std::memmove(Items + index + 1, Items + index, sizeof(TPListItem) * static_cast<size_t>(Count - index));
    Items[index] = TPListItem{0, copy, nullptr};
    ++Count;
    return 0;
}

int32_t TPList::Delete(int32_t index) noexcept {
    if (index < 0 || index >= Count) return -1;
    std::free(Items[index].Text);
    std::memmove(Items + index, Items + index + 1, sizeof(TPListItem) * static_cast<size_t>(Count - index - 1));
    --Count;
    // The vacated last slot is zeroed so it owns nothing.
    Items[Count] = TPListItem{0, nullptr, nullptr};
    return 0;
}

void TPList::Put(int32_t index, const char* text) {
    if (index < 0 || index >= Count) return;
    if (text == nullptr) {
        std::free(Items[index].Text);
        Items[index] = TPListItem{0, nullptr, nullptr};
        return;
    }
    // The copy is made before the old text is freed, so a failed copy leaves the item unchanged.
    char* copy = CopyText(text, std::strlen(text));
    if (copy == nullptr) throw std::bad_alloc();
    std::free(Items[index].Text);
    Items[index].Text = copy;
}

int32_t TPList::IndexOf(const char* text) const noexcept {
    if (text == nullptr) return -1;
    for (int32_t i = 0; i < Count; ++i)
        if (Items[i].Text != nullptr && std::strcmp(Items[i].Text, text) == 0) return i;
    return -1;
}

bool TPList::Find(const char* text, int32_t& index) const noexcept {
    return Bisect(Items, Count, text, index, CompareBytes);
}

bool TPList::FindUtf8(const char* text, int32_t& index) const noexcept {
    return Bisect(Items, Count, text, index, CompareKeys);
}

void TPList::Sort() noexcept {
    if (Count <= 1) return;
    QuickSortItems(Items, 0, Count - 1, [](const TPListItem& a, const TPListItem& b) {
        return std::strcmp(TextOf(a), TextOf(b)) < 0;
    });
}

void TPList::SortWithPostings(const TIfpPostingList* postings) noexcept {
    if (Count <= 1) return;
    // p starts as the zero posting and stays so when postings is null.
    auto postingOf = [postings](const TPListItem& item) {
        tolma::TPosting p{0, 0, 0, 0};
        if (postings != nullptr) postings->Get(item.Value, p);
        return p;
    };
    QuickSortItems(Items, 0, Count - 1, [&](const TPListItem& a, const TPListItem& b) {
        const int c = std::strcmp(TextOf(a), TextOf(b));
        if (c != 0) return c < 0;
        // Equal texts are ordered by their postings.
        return tolma::ComparePostings(postingOf(a), postingOf(b)) < 0;
    });
}

void TPList::SetCapacity(int32_t n) {
    if (n < Count || n == Capacity) return;
    // At least one item is always kept allocated, so SetCapacity(0) on an empty list still leaves
    // a valid block.
    auto* resized = static_cast<TPListItem*>(std::realloc(Items, sizeof(TPListItem) * static_cast<size_t>(n > 0 ? n : 1)));
    if (resized == nullptr) throw std::bad_alloc();
    if (n > Capacity) std::memset(resized + Capacity, 0, sizeof(TPListItem) * static_cast<size_t>(n - Capacity));
    Items = resized;
    Capacity = n;
}

void TPList::Clear() noexcept {
    for (int32_t i = 0; i < Count; ++i) {
        std::free(Items[i].Text);
        Items[i] = TPListItem{0, nullptr, nullptr};
    }
    Count = 0;
}

void TPList::AddList(const TPList* other) {
    if (other == nullptr) return;
    const int32_t n = other->Count;  // read once: adding a list to itself doubles it
    for (int32_t i = 0; i < n; ++i) {
        // Read the source item anew each time: growth may move our own array.
        const TPListItem item = other->Items[i];
        // AddWithValue copies the text, and its -1 becomes a throw here. Items already appended
        // stay in the list.
        if (AddWithValue(TextOf(item), item.Value) != 0) throw std::bad_alloc();
        Items[Count - 1].Object = item.Object;
        // An item without text in the source becomes the same in the copy, instead of the "" block
        // that Add made.
        if (item.Text == nullptr) {
            // Keep an item without text as it was.
            std::free(Items[Count - 1].Text);
            Items[Count - 1].Text = nullptr;
        }
    }
}

void TPList::Assign(const TPList* other) {
    // A list is not assigned to itself because Clear would first free the source items.
    if (other == nullptr || other == this) return;
    Clear();
    AddList(other);
}

void TPList::AppendLines(const char* p, const char* end) {
    // Example: "a\r\nb\rc\n" gives "a","b","c", and "a\n\nb" gives "a","","b". A NUL byte ends the
    // text even before end.
    while (p < end && *p != '\0') {
        const char* start = p;
        while (p < end && *p != '\r' && *p != '\n' && *p != '\0') ++p;
        if (AddString(std::string_view(start, static_cast<size_t>(p - start))) != 0) throw std::bad_alloc();
        // CR followed by LF is consumed as one line ending; LF followed by CR counts as two.
        if (p < end && *p == '\r') ++p;
        if (p < end && *p == '\n') ++p;
    }
}

void TPList::LoadFromFile(const char* fileName) {
    Clear();
    if (fileName == nullptr) return;
    int64_t size = 0;
    // block owns the loaded bytes and size receives their count; a failed load leaves the list
    // empty after Clear.
    const tolma::TWholeFile block(tolma::LoadWholeFile(fileName, &size));
    if (!block) return;
    AppendLines(block.get(), block.get() + size);
}

void TPList::SetText(const char* text) {
    Clear();
    if (text != nullptr) AppendLines(text, text + std::strlen(text));
}

void TPList::SetText(std::string_view text) {
    Clear();
    AppendLines(text.data(), text.data() + text.size());
}

char* TPList::GetText() const {
    // Starts at 1 for the closing NUL and adds two bytes per item for CR LF. Example: items "ab"
    // and "" need 1 + 4 + 2 = 7 bytes.
    size_t total = 1;
    for (int32_t i = 0; i < Count; ++i) total += std::strlen(TextOf(Items[i])) + 2;
    char* block = static_cast<char*>(std::malloc(total));
    if (block == nullptr) throw std::bad_alloc();
    char* out = block;
    for (int32_t i = 0; i < Count; ++i) {
        const char* text = TextOf(Items[i]);
        const size_t len = std::strlen(text);
        std::memcpy(out, text, len);
        out += len;
        *out++ = '\r';
        *out++ = '\n';
    }
    *out = '\0';
    return block;
}

// The block comes from malloc in GetText, so it goes back through free.
void TPList::FreeText(char* block) noexcept { std::free(block); }
