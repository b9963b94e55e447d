// Record slots (TShelf) of an open master file and the field API: records are
// read into, edited in and written from numbered slots of a context. This unit
// owns the slot's memory layout, every field operation and subfield extraction.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/record_codec.h"
#include "include/tolma64.h"

namespace tolma {

constexpr int32_t kShelfCapacity = 32000;  // capacity of a new slot and growth step

// One record slot. Leader and directory are in host order with the global MFN.
// Invariants: Leader.FieldCount == Directory.size(), Leader.Base == 32 + 12 *
// FieldCount, every entry addresses text inside Data (readers clamp anyway),
// RecordLength == Base + Data.size() for a record built or edited here. Field
// texts in Data need not be in directory order; the writer packs them.
// Capacity is the slot's logical capacity: it grows by 32000 plus the new text
// length whenever a leader area, data area or record read needs more room.
struct TShelf {
    TRecordLeader Leader{};
    std::vector<TDirectoryEntry> Directory;
    std::string Data;      // the field data
    std::string Result;    // result text of the last Tolmafield call
    int32_t OffsetLow = 0; // offset of the newest version as last read or written
    int32_t OffsetHigh = 0;
    int32_t XrfFlags = 0;  // cross-reference flags as last read or written
    int32_t Capacity = kShelfCapacity;
};

// A fresh slot of the given capacity: all-zero leader, no fields, empty texts.
void InitShelf(TShelf& shelf, int32_t capacity);

// Grows Capacity by 32000 + extra, keeping leader, directory, data and the
// result text (a caller may pass the result text back as a new field text).
// Throws std::bad_alloc when memory runs out.
void GrowShelf(TShelf& shelf, int32_t extra);

// Text of field `index` (1-based). Empty for an index outside 1..FieldCount.
// Position and Length are clamped to the data, so a damaged entry never reads
// outside it. Valid until the slot changes.
std::string_view FieldText(const TShelf& shelf, int32_t index);

// The value of the first subfield with `code` in `text` ("^" + code + value up
// to the next "^" or the end). Code '*' is the text before the first "^".
// For a..z the upper-case code is looked for first, then the lower-case one.
// Returns false (and an empty value) when the subfield is absent.
bool FindSubfield(std::string_view text, char code, std::string_view& value);

// The slot operation's view of the subfield search: copies the value into
// `destination`. Answers 0, or -1 when the subfield is absent.
int32_t ExtractSubfield(std::string_view text, std::string& destination, char code);

// Inserts fields of one tag before entry `before` (0-based; at the end when
// it is beyond the last entry), their texts in the order given, each as
// SlotAddField adds one (the capacity grown alike). Texts are taken as they
// are (the caller leaves out empty ones). Throws std::bad_alloc.
void InsertShelfFields(TShelf& shelf, size_t before, int32_t tag, const std::vector<std::string_view>& texts);

// Removes every entry whose tag is in tags (ascending) in one pass; their
// texts stay in the data until PackShelfData.
void RemoveShelfTags(TShelf& shelf, const std::vector<int32_t>& tags);

// Brings the leader's lengths up to the directory and the data, packing the
// data first (the texts in directory order) when the texts no entry
// addresses outweigh the others.
void PackShelfData(TShelf& shelf);

// ---- Operations on (context, slot) ----------------------------------------
// Unless stated otherwise: -400 when the context has no master file, -102 for a
// slot outside 0 .. ShelfCount - 1 (a negative slot included); an allocation
// failure inside an operation answers -400. Nothing here touches a file.

// The slot, or nullptr when the context has no master file or the slot is bad.
TShelf* ShelfAt(TDbSpace& space, int32_t slot);
// 0 when the slot is usable, else -400 or -102.
int32_t CheckSlot(const TDbSpace& space, int32_t slot);

// Empty new record: Mfn 0, RecordLength 32, Base 32, no fields, Version 1,
// Status REC_CURRENT, XrfFlags 0 (the slot's offset is kept). Answers 0.
int32_t SlotNewRecord(TDbSpace& space, int32_t slot);
// The leader's Mfn; 0 for a bad slot; -400 without a master file.
int32_t SlotMfn(TDbSpace& space, int32_t slot);
// Sets the leader's Mfn. Answers 0.
int32_t SlotChangeMfn(TDbSpace& space, int32_t slot, int32_t mfn);
// FieldCount; 0 for a bad slot.
int32_t SlotFieldCount(TDbSpace& space, int32_t slot);
// Tag of entry `index`; 0 for an index outside 1..FieldCount or a bad slot.
int32_t SlotFieldTag(TDbSpace& space, int32_t slot, int32_t index);
// Number of entries with `tag`; 0 for a bad slot.
int32_t SlotOccurrences(TDbSpace& space, int32_t slot, int32_t tag);
// Index of the occurrence-th entry (from 1) with `tag`; 0 when there is none
// or for a bad slot.
int32_t SlotFieldIndex(TDbSpace& space, int32_t slot, int32_t tag, int32_t occurrence);
// The field text (subfields nil or empty), the text before the first "^" (subfields
// beginning "^*"), or the values of the subfields named by the characters of
// the subfields, one after the other. The returned text is owned by the slot and
// stays valid until the next operation on the slot; it has no length limit.
// nullptr without a master file or for a bad slot; "" for a bad index.
const char* SlotField(TDbSpace& space, int32_t slot, int32_t index, const char* subfields);
// Adds a field (tag, text): before entry `position` when 1 <= position <=
// FieldCount, else at the end. -200 for a nil or empty text or a tag below 1.
int32_t SlotAddField(TDbSpace& space, int32_t slot, int32_t tag, int32_t position, const char* text);
// Replaces the text of field `index` (its new text moves to the end of the data,
// unless it has the old length); a nil or empty text deletes the field.
// -200 for an index outside 1..FieldCount.
int32_t SlotReplaceField(TDbSpace& space, int32_t slot, int32_t index, const char* text);
// Removes every field; Mfn, Version, Status and the back pointer stay. Answers 0.
int32_t SlotEmptyFields(TDbSpace& space, int32_t slot);

}  // namespace tolma
