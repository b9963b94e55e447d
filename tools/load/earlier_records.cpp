// The records that an earlier load of an input file wrote, found again.
#include "tools/load/earlier_records.h"

#include <algorithm>
#include <cstring>

namespace tolma_load {
namespace {

constexpr int32_t kRecordDeleted = -603;

// FNV-1a over a field's tag, its text and a separator, field after field.
class TFieldsHasher {
public:
    // The tag goes in as four big-endian bytes, so the hash does not depend on the host's byte
    // order. A zero byte after the text marks where each field's text ends.
    void Add(int32_t tag, const char* text, size_t length) {
        const uint32_t t = static_cast<uint32_t>(tag);
        const unsigned char bytes[4] = {static_cast<unsigned char>(t >> 24), static_cast<unsigned char>(t >> 16),
                                        static_cast<unsigned char>(t >> 8), static_cast<unsigned char>(t)};
        Mix(bytes, sizeof bytes);
        Mix(reinterpret_cast<const unsigned char*>(text), length);
        const unsigned char end = 0;
        Mix(&end, 1);
    }
    uint64_t Value() const noexcept { return Hash_; }

private:
    void Mix(const unsigned char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i) Hash_ = (Hash_ ^ bytes[i]) * 1099511628211ull;
    }
    uint64_t Hash_ = 1469598103934665603ull;
};

}  // namespace

// This uses the same hasher and order as SlotHash, so input fields and a stored record with equal
// tags and texts hash alike.
uint64_t FieldsHash(const std::vector<TInputField>& fields) {
    TFieldsHasher hasher;
    for (const TInputField& f : fields) hasher.Add(f.Tag, f.Text.data(), f.Text.size());
    return hasher.Value();
}

void TEarlierRecords::Begin(TDbSpace* space, int32_t slot, int32_t firstMfn,
                            const std::unordered_map<int64_t, int32_t>& places, int32_t window) {
    Space_ = space;
    Slot_ = slot;
    Expected_ = firstMfn;
    Window_ = window;
    Places_ = places;
    // Dropping the index makes the next Find rebuild it for this window and these records.
    Index_.clear();
    IndexFrom_ = -1;
}

int32_t TEarlierRecords::Noted(int64_t number) const {
    const auto noted = Places_.find(number);
    // A place at or beyond the window gives 0. Match and Find treat 0 as no MFN.
    return noted != Places_.end() && noted->second < Window_ ? noted->second : 0;
}

TStoredMatch TEarlierRecords::Match(const std::vector<TInputField>& fields, int32_t mfn) {
    // MFNs outside 1 to window-1 are not read at all.
    if (mfn <= 0 || mfn >= Window_) return TStoredMatch::Absent;
    const int32_t rc = TolmaRecord(Space_, Slot_, mfn);
    // A record deleted since the earlier load is still compared. Any other failure to read counts
    // as Absent.
    if (rc != 0 && rc != kRecordDeleted) return TStoredMatch::Absent;
    if (SameFields(fields)) return TStoredMatch::Same;
    // A record whose newest version differs can still match through the version read back by
    // TolmaRecordBack, which the header names as its first.
    const int32_t version = TolmaReadVersion(Space_, mfn);
    if (version > 1) {
        const int32_t first = TolmaRecordBack(Space_, Slot_, mfn, version - 1);
        if ((first == 0 || first == kRecordDeleted) && SameFields(fields)) return TStoredMatch::Same;
    }
    return TStoredMatch::Other;
}

int32_t TEarlierRecords::Find(const std::vector<TInputField>& fields, int32_t from) {
    if (from < 1) from = 1;
    if (from >= Window_) return 0;
    // The index is rebuilt only when none exists or when `from` lies below where it starts. If it
    // was built from 50, a Find from 80 reuses it, and lower_bound skips the MFNs below 80. A Find
    // from 30 rebuilds it.
    if (IndexFrom_ < 0 || from < IndexFrom_) MakeIndex(from);
    const auto found = Index_.find(FieldsHash(fields));
    if (found == Index_.end()) return 0;
    const std::vector<int32_t>& mfns = found->second;
    // Each list is ascending because MakeIndex pushes MFNs in increasing order. Match compares the
    // actual fields, so records that merely share a hash are not taken.
    for (auto at = std::lower_bound(mfns.begin(), mfns.end(), from); at != mfns.end(); ++at) {
        if (Match(fields, *at) == TStoredMatch::Same) return *at;
    }
    return 0;
}

bool TEarlierRecords::SameFields(const std::vector<TInputField>& fields) {
    // Fields are compared in order and are indexed from 1 in the slot.
    if (Tolmanfields(Space_, Slot_) != static_cast<int32_t>(fields.size())) return false;
    for (size_t i = 0; i < fields.size(); ++i) {
        const int32_t index = static_cast<int32_t>(i + 1);
        if (Tolmafldtag(Space_, Slot_, index) != fields[i].Tag) return false;
        const char* text = Tolmafield(Space_, Slot_, index, "");
        if (text == nullptr || fields[i].Text != text) return false;
    }
    return true;
}

uint64_t TEarlierRecords::SlotHash() {
    TFieldsHasher hasher;
    const int32_t count = Tolmanfields(Space_, Slot_);
    for (int32_t index = 1; index <= count; ++index) {
        const char* text = Tolmafield(Space_, Slot_, index, "");
        // A field whose text cannot be read hashes as an empty text.
        if (text == nullptr) text = "";
        hasher.Add(Tolmafldtag(Space_, Slot_, index), text, std::strlen(text));
    }
    return hasher.Value();
}

void TEarlierRecords::MakeIndex(int32_t from) {
    Index_.clear();
    IndexFrom_ = from;
    // Every MFN from `from` to the window is read once, so building the index costs one read per
    // record, or two for records that were rewritten.
    for (int32_t mfn = from; mfn < Window_; ++mfn) {
        const int32_t rc = TolmaRecord(Space_, Slot_, mfn);
        if (rc != 0 && rc != kRecordDeleted) continue;
        const uint64_t newest = SlotHash();
        Index_[newest].push_back(mfn);
        const int32_t version = TolmaReadVersion(Space_, mfn);
        if (version <= 1) continue;
        const int32_t first = TolmaRecordBack(Space_, Slot_, mfn, version - 1);
        if (first != 0 && first != kRecordDeleted) continue;
        const uint64_t oldest = SlotHash();
        // The first version is listed under its own hash only when that hash differs from the
        // newest, so no list holds the same MFN twice.
        if (oldest != newest) Index_[oldest].push_back(mfn);
    }
}

}  // namespace tolma_load
