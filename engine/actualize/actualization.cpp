// Actualization of a record: version chain, term sets, difference, marks.
#include "engine/actualize/actualization.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/actualize/update_context.h"
#include "engine/foundation/file_access.h"
#include "engine/foundation/key_order.h"
#include "engine/foundation/status.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/master_file.h"
#include "engine/storage/posting_reader.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/record_locks.h"
#include "engine/storage/record_reader.h"
#include "engine/storage/record_slot.h"
#include "engine/storage/term_insertion.h"

namespace tolma {
namespace {

struct TVersionRef {
    int64_t Offset;
    int32_t Status;
};

// The versions of a record from the current one back to the last actualized
// one (included when there is one).
struct TVersionChain {
    TRecordLocation Where;
    TXrfEntry Entry{};
    std::vector<TVersionRef> Versions;  // [0] the current version
    bool HasActualized = false;         // Versions.back() is the last actualized version

    int32_t Older() const noexcept { return static_cast<int32_t>(Versions.size()) - 1; }
};

int32_t WalkVersionChain(TDbSpace& update, int32_t mfn, TVersionChain& chain) {
    if (int32_t rc = LocateRecordEntry(update, mfn, chain.Where, chain.Entry); rc != kOk) {
        return rc == kMfnOutOfRange ? kMfnOutOfRange : kRecordAbsent;
    }
    if (chain.Entry.Flags & XRF_ABSENT) return kRecordAbsent;
    int64_t offset = JoinOffset(chain.Entry.OffsetLow, chain.Entry.OffsetHigh);
    for (;;) {
        TRecordLeader leader;
        if (ReadVersionLeader(chain.Where.MstHandle, offset, chain.Where.Local, leader) != kOk) {
            return kActualizeStopped;
        }
        chain.Versions.push_back({offset, leader.Status});
        if (chain.Versions.size() > 1 && (leader.Status & REC_NOT_ACTUALIZED) == 0) {
            chain.HasActualized = true;
            return kOk;
        }
        const int64_t back = JoinOffset(leader.BackOffsetLow, leader.BackOffsetHigh);
        if (back <= 0) return kOk;
        // Versions are appended, so an older one lies at a lower offset.
        if (back >= offset) return kActualizeStopped;
        offset = back;
    }
}

bool WriteWordAt(int handle, int64_t offset, int32_t value) {
    uint8_t bytes[4];
    EncodeWord(value, bytes);
    return DbFileWrite(handle, offset, bytes, sizeof bytes) == static_cast<int64_t>(sizeof bytes);
}

bool WriteXrfFlags(TDbSpace& update, const TVersionChain& chain, int32_t flags) {
    TPartWriter* writer = nullptr;
    if (OpenPartWriter(update, chain.Where.Part, false, writer) != kOk) return false;
    TXrfEntry entry = chain.Entry;
    entry.Flags = flags;
    uint8_t bytes[kXrfEntrySize];
    EncodeXrfEntry(entry, bytes);
    return DbFileWrite(writer->Xrf, static_cast<int64_t>(chain.Where.Local - 1) * kXrfEntrySize, bytes,
                       sizeof bytes) == static_cast<int64_t>(sizeof bytes);
}

// Moves the marks once the inverted file holds the current version's
// postings: the current version is the actualized one (the commit point),
// then the previously actualized version and the record's entry follow.
bool MarkActualized(TDbSpace& update, const TVersionChain& chain) {
    TPartWriter* writer = nullptr;
    if (OpenPartWriter(update, chain.Where.Part, true, writer) != kOk) return false;
    const TVersionRef& current = chain.Versions.front();
    if (!WriteWordAt(writer->Mst, current.Offset + kLeaderStatusOffset, current.Status & ~REC_NOT_ACTUALIZED)) {
        return false;
    }
    if (chain.HasActualized) {
        // The new mark is on disk before the old one goes: a power loss
        // never leaves the record without an actualized version.
        if (!SyncBeforeLink(writer->Mst)) return false;
        const TVersionRef& old = chain.Versions.back();
        if (!WriteWordAt(writer->Mst, old.Offset + kLeaderStatusOffset, old.Status | REC_NOT_ACTUALIZED)) {
            return false;
        }
    }
    return (chain.Entry.Flags & XRF_NOT_ACTUALIZED) == 0 ||
           WriteXrfFlags(update, chain, chain.Entry.Flags & ~XRF_NOT_ACTUALIZED);
}

// Fills NewTerms with the current version's terms and OldTerms with those of
// every older version of the chain (posting value k for the k-th older one).
int32_t CollectTermSets(TDbSpace& space, int32_t slot, int32_t mfn, bool currentDeleted,
                        const TVersionChain& chain, TUpdateContext& uc) {
    const bool tagMap = space.IfsTags != nullptr && space.IfsTags->Count > 0;
    const int32_t oldSlot = tagMap ? slot + 2 : (space.ShelfCount > slot + 1 ? slot + 1 : slot);
    const int32_t older = chain.Older();
    int32_t preloaded = 0;  // older version already in oldSlot
    if (tagMap) {
        bool reduce = false;
        if (older == 1 && chain.HasActualized && !currentDeleted &&
            ReadOlderVersionIntoSlot(space, oldSlot, mfn, 1) == kOk) {
            preloaded = 1;
            reduce = true;
        }
        if (reduce) {
            ReduceFstToChangedTags(space, slot, oldSlot);
        } else {
            space.FstFormats->Assign(space.FstAllFormats);
            space.FstMethods->Assign(space.FstAllMethods);
        }
    }
    if (!currentDeleted) GenerateRecordTerms(space, slot, uc.NewTerms, uc.TermPostings, 0, uc.Work);
    for (int32_t k = 1; k <= older; ++k) {
        const int32_t rc = k == preloaded ? kOk : ReadOlderVersionIntoSlot(space, oldSlot, mfn, k);
        if (rc == kRecordDeleted) continue;  // a deleted version has no terms
        if (rc != kOk) return kActualizeStopped;
        GenerateRecordTerms(space, oldSlot, uc.OldTerms, uc.TermPostings, k, uc.Work);
    }
    return kOk;
}

// Walks the merged, sorted term sets in runs of equal (term, posting); older
// versions carry the values 1 .. older. Each run that differs between the
// versions is set to the current version's count. Without an actualized
// version the inverted file's baseline is empty, so every run counts as
// changed.
int32_t ApplyDifference(TUpdateContext& uc, int32_t older, bool emptyBaseline) {
    TPList& all = uc.NewTerms;
    all.AddList(&uc.OldTerms);
    if (all.Count == 0) return kOk;
    all.SortWithPostings(&uc.TermPostings);
    std::vector<int32_t> counts(static_cast<size_t>(older) + 1);
    int32_t i = 0;
    while (i < all.Count) {
        TPosting p;
        uc.TermPostings.Get(all.GetValue(i), p);
        const char* term = all.Get(i);
        std::fill(counts.begin(), counts.end(), 0);
        int32_t j = i;
        for (; j < all.Count; ++j) {
            TPosting q;
            uc.TermPostings.Get(all.GetValue(j), q);
            if (std::strcmp(all.Get(j), term) != 0 || !(q == p)) break;
            const int32_t version = uc.TermPostings.GetValue(all.GetValue(j));
            if (version >= 0 && version <= older) ++counts[static_cast<size_t>(version)];
        }
        bool changed = emptyBaseline;
        for (int32_t v = 1; v <= older && !changed; ++v) changed = counts[static_cast<size_t>(v)] != counts[0];
        if (changed && SetPostingCount(uc.Space(), term, p, counts[0]) != kOk) return kActualizeStopped;
        i = j;
    }
    return kOk;
}

// The posting just before p in posting order; false for the zero posting.
bool PreviousPosting(TPosting& p) noexcept {
    uint32_t* words[4] = {&p.Position, &p.Occurrence, &p.Tag, &p.Mfn};
    for (uint32_t* w : words) {
        if (*w != 0) {
            --*w;
            return true;
        }
        *w = UINT32_MAX;
    }
    return false;
}

// Copies of p among the postings of term.
int32_t CountPostings(TDbSpace& update, const char* term, const TPosting& p) {
    TPosting from = p;
    if (!PreviousPosting(from)) from = p;
    const int32_t r = FindPosting(update, term, from);
    if (r != 0 && r != 1) return 0;
    TTermContext* ctx = SelectTermContext(update);
    if (ctx == nullptr) return 0;
    int32_t n = 0;
    for (;;) {
        const int c = ComparePostings(ctx->Current, p);
        if (c > 0) break;
        if (c == 0) ++n;
        if (NextPosting(update) != kOk) break;
    }
    return n;
}

}  // namespace

int32_t SetPostingCount(TDbSpace& update, const char* term, const TPosting& p, int32_t target) {
    int32_t present = CountPostings(update, term, p);
    for (; present > target; --present) {
        if (DeletePosting(update, term, p) != kOk) return kActualizeStopped;
    }
    for (; present < target; ++present) {
        if (InsertTermPosting(update, term, p) != kOk) return kActualizeStopped;
    }
    return kOk;
}

void ReduceFstToChangedTags(TDbSpace& space, int32_t currentSlot, int32_t oldSlot) {
    std::vector<int32_t> changed;
    auto isChanged = [&](int32_t tag) { return std::find(changed.begin(), changed.end(), tag) != changed.end(); };
    const int32_t currentCount = SlotFieldCount(space, currentSlot);
    std::vector<std::pair<int32_t, int32_t>> seen;  // tag, occurrences so far
    for (int32_t i = 1; i <= currentCount; ++i) {
        const int32_t tag = SlotFieldTag(space, currentSlot, i);
        if (isChanged(tag)) continue;
        auto it = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == tag; });
        const int32_t occurrence = it == seen.end() ? 1 : it->second + 1;
        if (it == seen.end()) seen.emplace_back(tag, 1);
        else it->second = occurrence;
        const std::string_view now = FieldText(*ShelfAt(space, currentSlot), i);
        const int32_t oldIndex = SlotFieldIndex(space, oldSlot, tag, occurrence);
        const std::string_view before = FieldText(*ShelfAt(space, oldSlot), oldIndex);
        if (oldIndex == 0 || before.empty() || before != now) changed.push_back(tag);
    }
    const int32_t oldCount = SlotFieldCount(space, oldSlot);
    for (int32_t i = 1; i <= oldCount; ++i) {
        const int32_t tag = SlotFieldTag(space, oldSlot, i);
        if (isChanged(tag)) continue;
        const int32_t occurrences = SlotOccurrences(space, currentSlot, tag);
        if (occurrences == 0 || SlotFieldIndex(space, oldSlot, tag, occurrences + 1) != 0) changed.push_back(tag);
    }
    space.FstFormats->Clear();
    space.FstMethods->Clear();
    std::vector<int32_t> lines;
    for (int32_t tag : changed) {
        const TIntList* list = IfsLinesForTag(space, tag);
        if (list == nullptr) continue;
        for (int32_t k = 0; k < list->Count; ++k) {
            const int32_t line = list->Get(k);
            if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
        }
    }
    for (int32_t line : lines) {
        space.FstFormats->AddWithValue(space.FstAllFormats->Get(line), space.FstAllFormats->GetValue(line));
        space.FstMethods->AddWithValue("", space.FstAllMethods->GetValue(line));
    }
}

namespace {

int32_t ActualizeUnderContext(TDbSpace& space, int32_t slot, int32_t mfn, TUpdateContext& uc) {
    space.DbLockState = IsDatabaseLocked(space);
    if (space.DbLockState != kOk) return space.DbLockState;

    const int32_t read = ReadRecordIntoSlot(space, slot, mfn);
    if (read != kOk && read != kRecordDeleted) return kRecordAbsent;
    TVersionChain chain;
    if (int32_t rc = WalkVersionChain(uc.Space(), mfn, chain); rc != kOk) return rc;
    if (SlotIsActualized(space, slot) == 1) {
        // Only a writer killed between the two marks leaves the entry still
        // flagged; the flag is brought in line with the version.
        if ((chain.Entry.Flags & XRF_NOT_ACTUALIZED) != 0 &&
            !WriteXrfFlags(uc.Space(), chain, chain.Entry.Flags & ~XRF_NOT_ACTUALIZED)) {
            return kActualizeStopped;
        }
        return kOk;
    }

    if (int32_t rc = CollectTermSets(space, slot, mfn, read == kRecordDeleted, chain, uc); rc != kOk) return rc;
    if (int32_t rc = ApplyDifference(uc, chain.Older(), !chain.HasActualized); rc != kOk) return rc;
    // The postings reach the disk before a mark says the record has them.
    for (TTermContext* ctx : uc.Space().TermContexts) {
        if (ctx != nullptr && SyncInvertedFiles(*ctx, true) != kOk) return kActualizeStopped;
    }
    if (!MarkActualized(uc.Space(), chain)) return kActualizeStopped;

    space.LastXrf = chain.Entry;
    space.LastXrf.Flags &= ~XRF_NOT_ACTUALIZED;
    const bool tagMap = space.IfsTags != nullptr && space.IfsTags->Count > 0;
    const bool slotHoldsCurrent = chain.Older() == 0 || tagMap || space.ShelfCount > slot + 1;
    if (slotHoldsCurrent) {
        TShelf& shelf = *ShelfAt(space, slot);
        shelf.Leader.Status &= ~REC_NOT_ACTUALIZED;
        shelf.XrfFlags &= ~XRF_NOT_ACTUALIZED;
    }
    return kOk;
}

}  // namespace

int32_t ActualizeRecord(TDbSpace& space, int32_t slot, int32_t mfn) {
    const bool tagMap = space.IfsTags != nullptr && space.IfsTags->Count > 0;
    if (slot < 0 || slot > space.ShelfCount - (tagMap ? 3 : 1)) return kBadSlot;
    TUpdateContext uc;
    // One update batch: records actualized one after the other by this
    // process then reuse what the last call read and wrote of the files.
    if (uc.Open(space, true) != kOk) return kNoWriteContext;
    int32_t rc = ActualizeUnderContext(space, slot, mfn, uc);
    if (rc != kActualizeStopped && uc.Settle(TDurability::kFull) != kOk) rc = kActualizeStopped;
    if (rc != kActualizeStopped) uc.Finish();
    return rc;
}

}  // namespace tolma
