// TPList: the library's growable list of owned NUL-terminated byte texts, each
// with a signed 32-bit value; sortable and searchable by byte order or by the
// dictionary key order, loaded from a file or a text block. The engine and the
// gateway link this same class, so its layout is shared by both.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "engine/foundation/int_list.h"

// One item: the caller's value, an owned text (null only after Put(i, null))
// and an object the caller attaches (never owned, never freed by the list).
struct TPListItem {
    int32_t Value;
    char* Text;
    void* Object;
};

// Fields are public for fast reading; change the list only through the methods.
// Invariant: 0 <= Count <= Capacity; items from Count up own nothing.
class TPList {
public:
    static constexpr int32_t kDefaultDelta = 1000;

    // Room for 1000 items, Delta 1000, Count 0. Throws std::bad_alloc.
    TPList();
    // Frees the texts of items 0 .. Count-1, then the array.
    ~TPList();
    TPList(const TPList&) = delete;
    TPList& operator=(const TPList&) = delete;

    // Appends a copy of text (null or empty gives an empty text) with value 0,
    // growing by Delta items when full. 0, or -1 when memory cannot be obtained
    // (the list is then unchanged).
    int32_t Add(const char* text) noexcept;
    // The same for a counted string: all its bytes are copied, then a NUL.
    int32_t AddString(std::string_view text) noexcept;
    // Add, then sets the new item's value (0 included). 0 or -1 as Add.
    int32_t AddWithValue(const char* text, int32_t value) noexcept;
    // Add, then attaches object (not owned) to the new item. 0 or -1 as Add.
    int32_t AddWithObject(const char* text, void* object) noexcept;
    // The object attached to the item; null outside 0 .. Count-1.
    void* GetObject(int32_t index) const noexcept {
        return index >= 0 && index < Count ? Items[index].Object : nullptr;
    }
    // Inserts a copy of text (null taken as empty) with value 0 at index
    // 0 .. Count; -1 for any other index. Growth failure throws std::bad_alloc.
    int32_t Insert(int32_t index, const char* text);
    // Frees the item's text and closes the gap; -1 outside 0 .. Count-1.
    int32_t Delete(int32_t index) noexcept;
    // The item's text, valid until the item is changed or deleted; "" for an
    // item whose text was removed; null outside 0 .. Count-1.
    const char* Get(int32_t index) const noexcept {
        if (index < 0 || index >= Count) return nullptr;
        return Items[index].Text != nullptr ? Items[index].Text : "";
    }
    // Outside 0 .. Count-1 nothing. With text: replaces the text by a copy, the
    // value stays. With null: frees the text, the item becomes (0, no text).
    // Throws std::bad_alloc when the copy cannot be made (the item is unchanged).
    void Put(int32_t index, const char* text);
    // The value; 0 outside 0 .. Count-1.
    int32_t GetValue(int32_t index) const noexcept {
        return index >= 0 && index < Count ? Items[index].Value : 0;
    }
    // Sets the value; nothing outside 0 .. Count-1 and nothing when value is 0.
    void SetValue(int32_t index, int32_t value) noexcept {
        if (index >= 0 && index < Count && value != 0) Items[index].Value = value;
    }
    // First item whose text equals text byte for byte (items without text are
    // skipped); -1 when none or when text is null.
    int32_t IndexOf(const char* text) const noexcept;
    // Bisection by byte order over a list sorted by Sort. Null text: false,
    // index -1. Otherwise index = the equal item met first, or the insertion point.
    bool Find(const char* text, int32_t& index) const noexcept;
    // The same bisection by the dictionary key order (CompareUtf8).
    bool FindUtf8(const char* text, int32_t& index) const noexcept;
    // Quicksort by byte order (unsigned bytes, a prefix first); values travel with
    // their texts; not stable.
    void Sort() noexcept;
    // Quicksort by (text in byte order, then the posting at index Value of
    // postings, the zero posting when Value is outside it or postings is null).
    void SortWithPostings(const TIfpPostingList* postings) noexcept;
    // Reallocates to exactly n items when n >= Count and n != Capacity.
    // Throws std::bad_alloc.
    void SetCapacity(int32_t n);
    // Frees the texts of items 0 .. Count-1, zeroes them; Count = 0.
    void Clear() noexcept;
    // Appends a (text, value, object) copy of every item of other (other may be this
    // list); nothing when other is null. Throws std::bad_alloc.
    void AddList(const TPList* other);
    // Clear, then AddList(other); nothing when other is null; assigning a list
    // to itself leaves it unchanged. Throws std::bad_alloc.
    void Assign(const TPList* other);
    // Clear, then one item per line of the file (read whole through
    // LoadWholeFile; a NUL byte ends the text). A missing or unreadable file
    // leaves the list empty; nothing is reported. Throws std::bad_alloc.
    void LoadFromFile(const char* fileName);
    // Clear, then one item per line of text (null: nothing added). Lines end at
    // CR LF, lone CR or lone LF; a final line ending adds no empty item.
    // Throws std::bad_alloc.
    void SetText(const char* text);
    // The same for a counted text (stops at a NUL byte inside it, too).
    void SetText(std::string_view text);
    // A new block: every text followed by CR LF, then a NUL. The caller owns it
    // and releases it with FreeText. Throws std::bad_alloc.
    char* GetText() const;
    // Releases a block of GetText (null allowed).
    static void FreeText(char* block) noexcept;

    TPListItem* Items = nullptr;
    int32_t Capacity = 0;
    int32_t Count = 0;
    int32_t Delta = kDefaultDelta;

private:
    bool GrowBy(int32_t step) noexcept;
    void AppendLines(const char* p, const char* end);
};

namespace tolma {

// Sorts a list of strings with attached objects by the objects, each taken as
// a signed 32-bit number, ascending; equal numbers keep their order (the result
// of an exchange sort of neighbours). objectOf(item) answers the object.
template <class Container, class ObjectOf>
void SortStringsByObject(Container& items, ObjectOf objectOf) {
    std::stable_sort(items.begin(), items.end(), [&](const auto& a, const auto& b) {
        return static_cast<int32_t>(objectOf(a)) < static_cast<int32_t>(objectOf(b));
    });
}

}  // namespace tolma
