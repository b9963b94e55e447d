// The records that an earlier load of an input file wrote, found again in the
// database when the file is loaded again: each record of the file is compared
// with the one stored where that load put it (its place noted in the progress
// record, else the MFN after the record before), and else looked for among
// the records stored since that load began, by a hash of their fields made
// once when first needed. Reached through the library's exported calls.
#pragma once
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "include/tolma64.h"
#include "tools/load/record_input.h"

namespace tolma_load {

enum class TStoredMatch {
    Absent,  // no record there (or beyond the earlier loads' records)
    Other,   // another record
    Same,    // this one as a load wrote it
};

class TEarlierRecords {
public:
    // The file's earlier loads wrote its records from firstMfn on, each at
    // the MFN after the record before unless places notes it (record number
    // -> MFN); window: the database's next MFN before this load writes any
    // of the file's records (the earlier loads' records all lie below it).
    // Records are read into slot of space.
    void Begin(TDbSpace* space, int32_t slot, int32_t firstMfn, const std::unordered_map<int64_t, int32_t>& places,
               int32_t window);

    // Where the earlier loads' next record lies when it follows the last one
    // found; the MFNs from there to the window, which those loads may have
    // written.
    int32_t Expected() const noexcept { return Expected_; }
    int32_t Room() const noexcept { return Expected_ < Window_ ? Window_ - Expected_ : 0; }
    // The record that follows lies at mfn: the next one is looked for after it.
    void Found(int32_t mfn) noexcept { Expected_ = mfn + 1; }

    // The place noted for the file's record `number`, when it lies below the
    // window; 0 otherwise.
    int32_t Noted(int64_t number) const;
    // Whether the record stored under mfn is this one as a load wrote it: its
    // newest version, or its first one when others rewrote it since (a record
    // deleted since counts as there).
    TStoredMatch Match(const std::vector<TInputField>& fields, int32_t mfn);
    // The first MFN from `from` on, below the window, that holds the record as
    // a load wrote it; 0 when none does.
    int32_t Find(const std::vector<TInputField>& fields, int32_t from);

private:
    bool SameFields(const std::vector<TInputField>& fields);
    uint64_t SlotHash();
    void MakeIndex(int32_t from);

    TDbSpace* Space_ = nullptr;
    int32_t Slot_ = 0;
    int32_t Expected_ = 0;
    int32_t Window_ = 0;
    std::unordered_map<int64_t, int32_t> Places_;
    // Hash of the fields -> the MFNs from IndexFrom_ on whose newest or
    // first version has them, ascending; made at the first Find.
    std::unordered_map<uint64_t, std::vector<int32_t>> Index_;
    int32_t IndexFrom_ = -1;
};

// The hash of a record's fields (tags and texts, in order) by which the
// records stored since an earlier load are looked up.
uint64_t FieldsHash(const std::vector<TInputField>& fields);

}  // namespace tolma_load
