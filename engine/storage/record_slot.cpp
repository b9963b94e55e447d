/*
 * Keeps the editable copy of a record in a slot (shelf): a leader, a directory of
 * tag/position/length entries pointing into one Data string, and a Result string per slot. Edits
 * append new text at the end of Data and rewrite the directory, so replaced or removed texts
 * remain as dead bytes until PackShelfData compacts them. Every change ends in RefreshLengths,
 * which keeps FieldCount, Base and RecordLength in step with the directory and Data. Slots are
 * reached through CheckSlot and ShelfAt, which bound a slot by both ShelfCount and the shelves
 * vector.
 */
#include "engine/storage/record_slot.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/foundation/status.h"
#include "engine/storage/master_file.h"

namespace tolma {

namespace {

// A record without fields has its data right after the leader, so Base and RecordLength both equal
// the leader size.
constexpr int32_t kEmptyBase = static_cast<int32_t>(kLeaderSize);

char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Base and RecordLength after a change of the directory or the data.
void RefreshLengths(TShelf& shelf) {
    shelf.Leader.FieldCount = static_cast<int32_t>(shelf.Directory.size());
    // With 3 fields, Base is kLeaderSize + 3 * kDirectoryEntrySize; RecordLength then adds the
    // whole of Data, dead bytes from earlier edits included.
    shelf.Leader.Base = kEmptyBase + static_cast<int32_t>(kDirectoryEntrySize) * shelf.Leader.FieldCount;
    shelf.Leader.RecordLength = shelf.Leader.Base + static_cast<int32_t>(shelf.Data.size());
}

// Value of "^" + code in text, exact code only.
bool FindExactSubfield(std::string_view text, char code, std::string_view& value) {
    // Each caret is tested in turn, and a caret in the last position ends the search. The value
    // runs to the next caret or the end: in "x^aA^bB", code 'b' gives "B".
    size_t at = 0;
    while (true) {
        at = text.find('^', at);
        if (at == std::string_view::npos || at + 1 >= text.size()) return false;
        if (text[at + 1] == code) {
            size_t start = at + 2;
            size_t end = text.find('^', start);
            if (end == std::string_view::npos) end = text.size();
            value = text.substr(start, end - start);
            return true;
        }
        ++at;
    }
}

}  // namespace

void InitShelf(TShelf& shelf, int32_t capacity) {
    shelf.Leader = TRecordLeader{};
    shelf.Directory.clear();
    shelf.Data.clear();
    shelf.Result.clear();
    shelf.OffsetLow = 0;
    shelf.OffsetHigh = 0;
    shelf.XrfFlags = 0;
    // Capacity is only a number the growth checks compare against; Data is not reserved here.
    shelf.Capacity = capacity;
}

void GrowShelf(TShelf& shelf, int32_t extra) {
    // Growth is the fixed shelf step plus the extra length, so a capacity of 32000 with extra 100
    // becomes 64100 when that step is 32000. Past INT32_MAX / 3 this throws std::bad_alloc instead
    // of wrapping.
    int64_t grown = static_cast<int64_t>(shelf.Capacity) + kShelfCapacity + std::max<int64_t>(extra, 0);
    if (grown > INT32_MAX / 3) throw std::bad_alloc();
    shelf.Capacity = static_cast<int32_t>(grown);
    shelf.Data.reserve(static_cast<size_t>(shelf.Capacity));
}

void InsertShelfFields(TShelf& shelf, size_t before, int32_t tag, const std::vector<std::string_view>& texts) {
    std::vector<TDirectoryEntry> entries;
    entries.reserve(texts.size());
    for (const std::string_view text : texts) {
        const int32_t length = static_cast<int32_t>(text.size());
        // The check counts 12 bytes for every directory entry, including those still pending in
        // `entries`.
        const int64_t leaderNeed = kEmptyBase + 12 * (static_cast<int64_t>(shelf.Directory.size() + entries.size()) + 1);
        if (shelf.Capacity <= leaderNeed || shelf.Capacity <= static_cast<int64_t>(shelf.Data.size()) + length)
            GrowShelf(shelf, length);
        entries.push_back({tag, static_cast<int32_t>(shelf.Data.size()), length});
        shelf.Data.append(text);
    }
    // All new entries go in as one block before the 0-based index `before`; a larger index appends
    // them.
    before = std::min(before, shelf.Directory.size());
    shelf.Directory.insert(shelf.Directory.begin() + static_cast<std::ptrdiff_t>(before), entries.begin(), entries.end());
    RefreshLengths(shelf);
}

void RemoveShelfTags(TShelf& shelf, const std::vector<int32_t>& tags) {
    // std::binary_search needs `tags` sorted ascending, or matching tags are missed. The texts of
    // removed fields stay in Data as dead bytes.
    auto removed = [&tags](const TDirectoryEntry& e) { return std::binary_search(tags.begin(), tags.end(), e.Tag); };
    shelf.Directory.erase(std::remove_if(shelf.Directory.begin(), shelf.Directory.end(), removed), shelf.Directory.end());
    RefreshLengths(shelf);
}

void PackShelfData(TShelf& shelf) {
    size_t live = 0;
    for (const TDirectoryEntry& e : shelf.Directory) live += ClampedFieldText(shelf.Data, e).size();
    // Packing happens only when dead bytes outnumber live ones. With 100 bytes of Data and 40
    // live, 60 > 40 and it packs; with 50 live it does not.
    if (shelf.Data.size() - live <= live) {
        RefreshLengths(shelf);
        return;
    }
    std::string packed;
    packed.reserve(shelf.Data.capacity());
    for (TDirectoryEntry& e : shelf.Directory) {
        // Texts are copied in directory order and positions are rewritten. Clamping shrinks a
        // damaged entry to the bytes that actually lie in Data.
        const std::string_view text = ClampedFieldText(shelf.Data, e);
        e.Position = static_cast<int32_t>(packed.size());
        e.Length = static_cast<int32_t>(text.size());
        packed.append(text);
    }
    shelf.Data = std::move(packed);
    RefreshLengths(shelf);
}

std::string_view FieldText(const TShelf& shelf, int32_t index) {
    // Index is 1-based; anything outside 1 .. field count gives an empty view.
    if (index < 1 || index > static_cast<int32_t>(shelf.Directory.size())) return {};
    return ClampedFieldText(shelf.Data, shelf.Directory[static_cast<size_t>(index - 1)]);
}

bool FindSubfield(std::string_view text, char code, std::string_view& value) {
    value = {};
    // '*' stands for the text before the first caret. It fails when there is no caret, unlike
    // SlotField's "^*", which then takes the whole text.
    if (code == '*') {
        size_t caret = text.find('^');
        if (caret == std::string_view::npos) return false;
        value = text.substr(0, caret);
        return true;
    }
    char upper = AsciiUpper(code);
    if (FindExactSubfield(text, upper, value)) return true;
    char lower = AsciiLower(code);
    if (lower != upper && FindExactSubfield(text, lower, value)) return true;
    value = {};
    return false;
}

int32_t ExtractSubfield(std::string_view text, std::string& destination, char code) {
    std::string_view value;
    if (!FindSubfield(text, code, value)) return kFail;
    destination.assign(value);
    return kOk;
}

TShelf* ShelfAt(TDbSpace& space, int32_t slot) {
    if (space.MasterFile == nullptr) return nullptr;
    // Answers null without a master file, or when the slot lies outside either ShelfCount or the
    // shelves vector.
    if (slot < 0 || slot >= space.ShelfCount) return nullptr;
    auto& shelves = space.MasterFile->Shelves;
    if (static_cast<size_t>(slot) >= shelves.size()) return nullptr;
    return &shelves[static_cast<size_t>(slot)];
}

int32_t CheckSlot(const TDbSpace& space, int32_t slot) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    if (slot < 0 || slot >= space.ShelfCount ||
        static_cast<size_t>(slot) >= space.MasterFile->Shelves.size())
        return kBadSlot;
    return kOk;
}

int32_t SlotNewRecord(TDbSpace& space, int32_t slot) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    TShelf& shelf = *ShelfAt(space, slot);
    // Resets the slot to an empty current record of version 1. Clearing XrfFlags drops any lock
    // flag, so this slot no longer counts as holding the record's lock. The offsets and Capacity
    // are kept.
    shelf.Leader = TRecordLeader{};
    shelf.Leader.RecordLength = kEmptyBase;
    shelf.Leader.Base = kEmptyBase;
    shelf.Leader.Version = 1;
    shelf.Leader.Status = REC_CURRENT;
    shelf.Directory.clear();
    shelf.Data.clear();
    shelf.XrfFlags = 0;
    return kOk;
}

int32_t SlotMfn(TDbSpace& space, int32_t slot) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    TShelf* shelf = ShelfAt(space, slot);
    // A bad slot answers 0, not -102.
    return shelf ? shelf->Leader.Mfn : 0;
}

int32_t SlotChangeMfn(TDbSpace& space, int32_t slot, int32_t mfn) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    ShelfAt(space, slot)->Leader.Mfn = mfn;
    return kOk;
}

int32_t SlotFieldCount(TDbSpace& space, int32_t slot) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    TShelf* shelf = ShelfAt(space, slot);
    return shelf ? static_cast<int32_t>(shelf->Directory.size()) : 0;
}

int32_t SlotFieldTag(TDbSpace& space, int32_t slot, int32_t index) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    TShelf* shelf = ShelfAt(space, slot);
    if (!shelf || index < 1 || index > static_cast<int32_t>(shelf->Directory.size())) return 0;
    return shelf->Directory[static_cast<size_t>(index - 1)].Tag;
}

int32_t SlotOccurrences(TDbSpace& space, int32_t slot, int32_t tag) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    TShelf* shelf = ShelfAt(space, slot);
    if (!shelf) return 0;
    int32_t count = 0;
    for (const TDirectoryEntry& e : shelf->Directory)
        if (e.Tag == tag) ++count;
    return count;
}

int32_t SlotFieldIndex(TDbSpace& space, int32_t slot, int32_t tag, int32_t occurrence) {
    if (space.MasterFile == nullptr) return kNoMasterFile;
    TShelf* shelf = ShelfAt(space, slot);
    if (!shelf || occurrence < 1) return 0;
    int32_t count = 0;
    for (size_t i = 0; i < shelf->Directory.size(); ++i) {
        // Counts occurrences of the tag in directory order and returns the 1-based index of the
        // requested one. It answers 0 when the tag occurs fewer times.
        if (shelf->Directory[i].Tag == tag && ++count == occurrence) return static_cast<int32_t>(i + 1);
    }
    return 0;
}

const char* SlotField(TDbSpace& space, int32_t slot, int32_t index, const char* subfields) {
    TShelf* shelf = ShelfAt(space, slot);
    if (!shelf) return nullptr;
    // The returned pointer points into the slot's Result, which the next SlotField on the same
    // slot overwrites. A bad slot gives nullptr and a bad index gives "".
    std::string& result = shelf->Result;
    result.clear();
    if (index < 1 || index > static_cast<int32_t>(shelf->Directory.size())) return result.c_str();
    std::string_view text = FieldText(*shelf, index);
    if (subfields == nullptr || subfields[0] == '\0') {
        result.assign(text);
    } else if (subfields[0] == '^' && subfields[1] == '*') {
        // std::min with npos takes the whole text when it has no caret.
        result.assign(text.substr(0, std::min(text.find('^'), text.size())));
    } else {
        // Each code in the list adds its subfield's value in list order, and missing codes add
        // nothing: "ab" on "^bB^aA" gives "AB".
        for (const char* c = subfields; *c != '\0'; ++c) {
            std::string_view value;
            // FindSubfield tries the upper-case code before the lower-case one.
            if (FindSubfield(text, *c, value)) result.append(value);
        }
    }
    return result.c_str();
}

int32_t SlotAddField(TDbSpace& space, int32_t slot, int32_t tag, int32_t position, const char* text) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    // Empty text or a tag below 1 is rejected before the slot is touched.
    if (text == nullptr || tag < 1 || text[0] == '\0') return kBadField;
    TShelf& shelf = *ShelfAt(space, slot);
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(INT32_MAX / 4)) return kBadField;
    const int32_t textLength = static_cast<int32_t>(length);
    const int64_t leaderNeed = kEmptyBase + 12 * (static_cast<int64_t>(shelf.Directory.size()) + 1);
    if (shelf.Capacity <= leaderNeed ||
        shelf.Capacity <= static_cast<int64_t>(shelf.Data.size()) + textLength)
        GrowShelf(shelf, textLength);
    TDirectoryEntry entry{tag, static_cast<int32_t>(shelf.Data.size()), textLength};
    const int32_t count = static_cast<int32_t>(shelf.Directory.size());
    // A position from 1 to the field count inserts before that field; 0, a negative position or
    // one beyond the count appends. The text always goes to the end of Data.
    if (position >= 1 && position <= count)
        shelf.Directory.insert(shelf.Directory.begin() + (position - 1), entry);
    else
        shelf.Directory.push_back(entry);
    shelf.Data.append(text, length);
    RefreshLengths(shelf);
    return kOk;
}

int32_t SlotReplaceField(TDbSpace& space, int32_t slot, int32_t index, const char* text) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    TShelf& shelf = *ShelfAt(space, slot);
    if (index < 1 || index > static_cast<int32_t>(shelf.Directory.size())) return kBadField;
    TDirectoryEntry& entry = shelf.Directory[static_cast<size_t>(index - 1)];
    // The old text as it lies in the data (clamped, so a damaged entry is safe).
    std::string_view old = FieldText(shelf, index);
    const int32_t oldPos = old.empty() ? 0 : entry.Position;
    const int32_t oldLength = static_cast<int32_t>(old.size());
    const size_t newSize = text ? std::strlen(text) : 0;
    if (newSize > static_cast<size_t>(INT32_MAX / 4)) return kBadField;
    const int32_t newLength = static_cast<int32_t>(newSize);

    // Overwrites in place only when the lengths match and the entry's stored Length was not
    // clamped, so positions stay valid.
    if (text != nullptr && newLength == oldLength && entry.Length == oldLength) {
        if (newLength > 0) shelf.Data.replace(static_cast<size_t>(oldPos), static_cast<size_t>(oldLength), text, newSize);
        return kOk;
    }
    if (text != nullptr &&
        shelf.Capacity <= static_cast<int64_t>(shelf.Data.size()) - oldLength + newLength)
        GrowShelf(shelf, newLength);

    // Remove the old text and move the texts behind it down.
    if (oldLength > 0) {
        // Erasing shifts every text behind the old one down. Example: fields at 0 (length 5) and 5
        // (length 3); replacing the first with 7 bytes moves the second to 0 and appends the first
        // at 3 with length 7.
        shelf.Data.erase(static_cast<size_t>(oldPos), static_cast<size_t>(oldLength));
        const int32_t end = oldPos + oldLength;
        for (TDirectoryEntry& e : shelf.Directory)
            if (e.Position >= end) e.Position -= oldLength;
    }
    TDirectoryEntry& target = shelf.Directory[static_cast<size_t>(index - 1)];
    if (newLength > 0) {
        target.Position = static_cast<int32_t>(shelf.Data.size());
        target.Length = newLength;
        shelf.Data.append(text, newSize);
    } else {
        // A null or empty text removes the field from the directory entirely.
        shelf.Directory.erase(shelf.Directory.begin() + (index - 1));
    }
    RefreshLengths(shelf);
    return kOk;
}

int32_t SlotEmptyFields(TDbSpace& space, int32_t slot) {
    if (int32_t rc = CheckSlot(space, slot); rc != kOk) return rc;
    TShelf& shelf = *ShelfAt(space, slot);
    // Only the fields go; Mfn, Version, Status and XrfFlags are kept.
    shelf.Directory.clear();
    shelf.Data.clear();
    shelf.Leader.RecordLength = kEmptyBase;
    shelf.Leader.Base = kEmptyBase;
    shelf.Leader.FieldCount = 0;
    return kOk;
}

}  // namespace tolma
