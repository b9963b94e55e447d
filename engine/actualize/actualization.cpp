// Actualization of a record: version chain, term sets, difference, marks.
#include "engine/actualize/actualization.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/actualize/update_context.h"
#include "engine/config/library_config.h"
#include "engine/journal/file_access.h"
#include "engine/foundation/key_order.h"
#include "engine/foundation/status.h"
#include "engine/storage/db_context.h"
#include "engine/storage/index_definition.h"
#include "engine/storage/inverted_recovery.h"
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

int32_t CountPostings(TDbSpace& update, const char* term, const TPosting& p);

// A (term, posting) whose copies an actualization changed, with the copies
// the inverted file held before.
struct TCopiesChange {
    const char* Term;
    TPosting Posting;
    int32_t Before;
};

// Writes made so far through the update context's inverted-file contexts.
uint64_t WritesMade(TDbSpace& update) noexcept {
    uint64_t writes = 0;
    for (const TTermContext* ctx : update.TermContexts) {
        if (ctx != nullptr) writes += ctx->WritesMade;
    }
    return writes;
}

// Sets the copies of p of term to target, as SetPostingCount does; before
// receives the copies held before it, or -1 when it failed before it wrote
// anything (the copies are then as they were).
int32_t SetCopies(TDbSpace& update, const char* term, const TPosting& p, int32_t target, int32_t& before) {
    before = -1;
    if (target > 0) {
        // Mostly the term holds no copy yet: the search that places the
        // posting finds that out, and nothing is looked up twice.
        bool added = false;
        const uint64_t writes = WritesMade(update);
        const Status st = InsertTermPostingIfAbsent(update, term, p, added);
        // An insertion writes only once its search found no copy.
        if (added || (st != kOk && WritesMade(update) != writes)) before = 0;
        if (st != kOk) return kActualizeStopped;
        if (added) {
            for (int32_t present = 1; present < target; ++present) {
                if (InsertTermPosting(update, term, p) != kOk) return kActualizeStopped;
            }
            return kOk;
        }
    }
    // Copies are there (an interrupted run, or a posting the version gives
    // more than once): counted, then brought to target.
    int32_t present = CountPostings(update, term, p);
    before = present;
    for (; present > target; --present) {
        if (DeletePosting(update, term, p) != kOk) return kActualizeStopped;
    }
    for (; present < target; ++present) {
        if (InsertTermPosting(update, term, p) != kOk) return kActualizeStopped;
    }
    return kOk;
}

// Sets every (term, posting) of changes back to the copies it held before,
// the last change first: what an actualization that could not finish did is
// undone. A repair of what a failed write left comes first. The undoing goes
// on past a change it cannot undo (the record stays marked not actualized,
// and its next actualization makes every posting exact).
void UndoChanges(TDbSpace& update, const std::vector<TCopiesChange>& changes) {
    for (TTermContext* ctx : update.TermContexts) {
        if (ctx != nullptr && ctx->NeedsRecovery) RecoverInvertedFile(*ctx);
    }
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        int32_t before = -1;
        SetCopies(update, it->Term, it->Posting, it->Before, before);
    }
}

// Walks the merged, sorted term sets in runs of equal (term, posting); older
// versions carry the values 1 .. older. Each run that differs between the
// versions is set to the current version's count. Without an actualized
// version the inverted file's baseline is empty, so every run counts as
// changed. The copies already present are always counted: an interrupted
// run (a killed writer, or a power loss that kept any subset of its writes)
// may have left any of them, not only a leading run. A change that fails
// (a damaged file, a failed read or write) has every run changed before it
// set back: the record's postings change all together or not at all.
int32_t ApplyDifference(TUpdateContext& uc, int32_t older, bool emptyBaseline) {
    TPList& all = uc.NewTerms;
    all.AddList(&uc.OldTerms);
    if (all.Count == 0) return kOk;
    all.SortWithPostings(&uc.TermPostings);
    std::vector<int32_t> counts(static_cast<size_t>(older) + 1);
    std::vector<TCopiesChange> changes;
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
        if (changed) {
            int32_t before = -1;
            const int32_t rc = SetCopies(uc.Space(), term, p, counts[0], before);
            if (before >= 0) changes.push_back({term, p, before});
            if (rc != kOk) {
                UndoChanges(uc.Space(), changes);
                return kActualizeStopped;
            }
        }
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

// Copies of p among the postings of term, the lookup starting at the block
// the chain's hint names (hinted) or at its first block. The lookup of the
// posting before p lands on the first copy of p, also where copies part
// blocks.
int32_t CountCopies(TDbSpace& update, const char* term, const TPosting& p, bool hinted) {
    TPosting from = p;
    if (!PreviousPosting(from)) from = p;
    const int32_t r = FindPosting(update, term, from, hinted);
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

// Copies of p among the postings of term. A chain hint saves reads; it never
// makes a copy go uncounted: none found from the hinted block, the chain is
// walked again from its first block.
int32_t CountPostings(TDbSpace& update, const char* term, const TPosting& p) {
    const int32_t n = CountCopies(update, term, p, true);
    return n > 0 ? n : CountCopies(update, term, p, false);
}

}  // namespace

void CountCopiesOfRun(TDbSpace& update, const char* term, const TPosting* run, int32_t n, int32_t* present) {
    std::fill(present, present + std::max(n, 0), 0);
    if (n <= 0) return;
    TPosting from = run[0];
    if (!PreviousPosting(from)) from = run[0];
    const int32_t r = FindPosting(update, term, from);
    if (r != 0 && r != 1) return;  // no term, no postings, or all below the run
    TTermContext* ctx = SelectTermContext(update);
    if (ctx == nullptr) return;
    bool more = true;
    for (int32_t i = 0; i < n;) {
        int32_t j = i;
        while (j < n && run[j] == run[i]) ++j;
        int32_t copies = 0;
        while (more) {
            const int c = ComparePostings(ctx->Current, run[i]);
            if (c > 0) break;
            if (c == 0 && copies < INT32_MAX) ++copies;
            more = NextPosting(update) == kOk;
        }
        std::fill(present + i, present + j, copies);
        i = j;
    }
}

bool SyncRecordsBeforeIndexing(TDbSpace& caller, TDbSpace& update, bool everyPart) {
    if (Durability() == TDurability::kNone) return true;
    if (caller.MasterFile != nullptr && !SyncPartWriters(caller)) return false;
    if (!everyPart || update.MasterFile == nullptr) return true;
    const int32_t parts = std::max<int32_t>(EffectivePartCount(update), 1);
    for (int32_t part = 0; part < parts; ++part) {
        for (const int handle : {PartMstHandle(update, part), PartXrfHandle(update, part)}) {
            if (handle >= 0 && gFileOps->FDataSync(handle) != 0) return false;
        }
    }
    return true;
}

int32_t SetPostingCount(TDbSpace& update, const char* term, const TPosting& p, int32_t target) {
    int32_t before = -1;
    return SetCopies(update, term, p, target, before);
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

    if (!SyncRecordsBeforeIndexing(space, uc.Space(), false)) return kActualizeStopped;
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

namespace {

// A term of a pass: its text, its first eight bytes as a number (they compare
// as the bytes do, so that most comparisons need no walk over two terms'
// texts) and where its postings lie in TGatheredRecords::Grouped.
struct TGatheredTerm {
    uint64_t Prefix;
    const char* Term;  // owned by TGatheredRecords::Terms
    uint32_t First;
    uint32_t Count;
};

uint64_t TermPrefix(const char* term) noexcept {
    uint64_t prefix = 0;
    for (int k = 0; k < 8; ++k) {
        const auto c = static_cast<unsigned char>(term[k]);
        prefix |= uint64_t{c} << (56 - 8 * k);
        if (c == 0) break;
    }
    return prefix;
}

// Byte order of the terms (as strcmp).
bool TermBefore(const TGatheredTerm& a, const TGatheredTerm& b) noexcept {
    if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
    return std::strcmp(a.Term, b.Term) < 0;
}

bool PostingBefore(const TPosting& a, const TPosting& b) noexcept { return ComparePostings(a, b) < 0; }

// The texts of a pass's distinct terms, copied into blocks that the next
// pass fills again: a pass gathers about a hundred thousand postings of tens
// of thousands of terms, and a heap block for each text would make freeing
// them cost as much as gathering them.
class TTermTexts {
public:
    // A NUL-terminated copy of text, valid until Clear.
    const char* Copy(std::string_view text) {
        const size_t n = text.size() + 1;
        if (n > kBlockBytes) return Long_.emplace_back(text).c_str();
        if (Block_ == Blocks_.size() || Used_ + n > kBlockBytes) {
            if (Block_ < Blocks_.size()) ++Block_;  // the current block is full
            if (Block_ == Blocks_.size()) Blocks_.push_back(std::make_unique<char[]>(kBlockBytes));
            Used_ = 0;
        }
        char* copy = Blocks_[Block_].get() + Used_;
        std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        Used_ += n;
        return copy;
    }
    // Forgets every copy; the blocks stay for the next pass.
    void Clear() noexcept {
        Block_ = 0;
        Used_ = 0;
        Long_.clear();
    }

private:
    static constexpr size_t kBlockBytes = size_t{64} << 10;
    std::vector<std::unique_ptr<char[]>> Blocks_;
    std::deque<std::string> Long_;  // texts longer than a block
    size_t Block_ = 0;
    size_t Used_ = 0;
};

// The distinct terms of a pass by their text: their numbers in the pass's
// list of terms, by open addressing in a table at most half full (one probe
// of a flat table where a node-based map would miss the cache twice).
class TTermNumbers {
public:
    // The number of term (length bytes) among terms, or -1 when it has none:
    // then Add gives it the next number.
    int64_t Find(const std::vector<TGatheredTerm>& terms, const char* term, size_t length, uint64_t prefix) noexcept {
        if (Slots_.empty()) return -1;
        Hash_ = std::hash<std::string_view>()(std::string_view(term, length));
        for (size_t i = Hash_ & (Slots_.size() - 1);; i = (i + 1) & (Slots_.size() - 1)) {
            const uint32_t slot = Slots_[i];
            if (slot == 0) return -1;
            const TGatheredTerm& t = terms[slot - 1];
            if (t.Prefix == prefix && std::strcmp(t.Term, term) == 0) return slot - 1;
        }
    }
    // Notes the last term looked for under number n (the next one).
    void Add(const std::vector<TGatheredTerm>& terms, uint32_t n) {
        if (2 * (Count_ + 1) > Slots_.size()) Grow(terms);
        Place(n, Hash_);
        ++Count_;
    }
    void Clear() noexcept {
        if (Count_ > 0) std::fill(Slots_.begin(), Slots_.end(), 0);
        Count_ = 0;
    }

private:
    void Place(uint32_t n, size_t hash) noexcept {
        size_t i = hash & (Slots_.size() - 1);
        while (Slots_[i] != 0) i = (i + 1) & (Slots_.size() - 1);
        Slots_[i] = n + 1;
    }
    // Doubles the table (terms[0 .. Count_] placed again, the last one new).
    void Grow(const std::vector<TGatheredTerm>& terms) {
        Slots_.assign(std::max<size_t>(4096, 2 * Slots_.size()), 0);
        for (uint32_t n = 0; n < Count_; ++n) Place(n, std::hash<std::string_view>()(std::string_view(terms[n].Term)));
        Hash_ = std::hash<std::string_view>()(std::string_view(terms[Count_].Term));
    }

    std::vector<uint32_t> Slots_;  // term number + 1; 0 free
    size_t Count_ = 0;
    size_t Hash_ = 0;  // of the term last looked for
};

// The records of a list gathered for one pass over the inverted file.
struct TGatheredRecords {
    // One record's terms (value = posting index) and postings, as the index
    // definition gives them, before they join the pass.
    TPList RecordTerms;
    TIfpPostingList RecordPostings;
    std::vector<TVersionChain> Chains;  // records whose postings are gathered
    std::unordered_set<int32_t> Mfns;
    // A pass: its distinct terms (sorted before they are applied), the term
    // of each gathered posting, the postings in the order gathered, and the
    // postings grouped term by term.
    TTermTexts Texts;
    TTermNumbers TermIndex;
    std::vector<TGatheredTerm> Order;
    std::vector<uint32_t> TermOf;
    std::vector<TPosting> Gathered;
    std::vector<TPosting> Grouped;
    std::vector<TPosting> Run;     // one term's postings
    std::vector<TCopiesChange> Changes;  // what the pass changed so far

    // Postings gathered for the pass.
    int64_t Count() const noexcept { return static_cast<int64_t>(Gathered.size()); }
    // Moves the record's terms and postings into the pass.
    void TakeRecord() {
        const int32_t n = RecordTerms.Count;
        for (int32_t i = 0; i < n; ++i) {
            const char* term = RecordTerms.Get(i);
            const uint64_t prefix = TermPrefix(term);
            const size_t length = std::strlen(term);
            int64_t number = TermIndex.Find(Order, term, length, prefix);
            if (number < 0) {
                number = static_cast<int64_t>(Order.size());
                Order.push_back({prefix, Texts.Copy(std::string_view(term, length)), 0, 0});
                TermIndex.Add(Order, static_cast<uint32_t>(number));
            }
            TPosting p;
            RecordPostings.Get(RecordTerms.GetValue(i), p);
            TermOf.push_back(static_cast<uint32_t>(number));
            Gathered.push_back(p);
            ++Order[static_cast<size_t>(number)].Count;
        }
        RecordTerms.Clear();
        RecordPostings.Clear();
    }
    // Forgets the pass.
    void Clear() noexcept {
        TermIndex.Clear();
        Order.clear();
        TermOf.clear();
        Gathered.clear();
        Texts.Clear();
        Chains.clear();
        Mfns.clear();
    }
};

// Groups the gathered postings term by term (each group in posting order)
// and sorts the terms: one pass over the postings and a sort of the distinct
// terms, instead of a sort of every posting with its term.
void GroupGathered(TGatheredRecords& g) {
    const size_t n = g.Gathered.size();
    uint32_t at = 0;
    for (TGatheredTerm& t : g.Order) {
        t.First = at;
        at += t.Count;
        t.Count = 0;
    }
    g.Grouped.resize(n);
    for (size_t i = 0; i < n; ++i) {
        TGatheredTerm& t = g.Order[g.TermOf[i]];
        g.Grouped[t.First + t.Count++] = g.Gathered[i];
    }
    for (const TGatheredTerm& t : g.Order) {
        std::sort(g.Grouped.begin() + t.First, g.Grouped.begin() + t.First + t.Count, PostingBefore);
    }
    std::sort(g.Order.begin(), g.Order.end(), TermBefore);
    g.TermIndex.Clear();
}

// Counts of DropPresentCopies, kept between runs.
std::vector<int32_t>& PresentScratch() {
    thread_local std::vector<int32_t> scratch;
    return scratch;
}

// Postings gathered before a pass is made (bounds the lists' memory).
constexpr int32_t kGatheredPostingsMax = 400000;
constexpr int32_t kGatheredSpare = 20000;  // the postings of the record that crosses the bound

// Takes out of a term's sorted run the copies the term holds already: a run
// over a record that an interrupted actualization (a killed writer, or a
// power loss that kept any subset of its writes) had begun may find any of
// its postings in place. Each posting keeps as many copies as the run has
// beyond those present; each one that gets copies is noted in changes with
// the copies present.
void DropPresentCopies(TDbSpace& update, const char* term, std::vector<TPosting>& run,
                       std::vector<TCopiesChange>& changes) {
    std::vector<int32_t>& present = PresentScratch();
    present.resize(run.size());
    CountCopiesOfRun(update, term, run.data(), static_cast<int32_t>(run.size()), present.data());
    size_t kept = 0;
    for (size_t i = 0; i < run.size();) {
        size_t j = i;
        while (j < run.size() && run[j] == run[i]) ++j;
        if (static_cast<size_t>(present[i]) < j - i) changes.push_back({term, run[i], present[i]});
        for (size_t k = i + std::min(static_cast<size_t>(present[i]), j - i); k < j; ++k) run[kept++] = run[k];
        i = j;
    }
    run.resize(kept);
}

// Notes in changes every posting of a sorted run that the term held no copy
// of.
void NoteNewRun(const char* term, const std::vector<TPosting>& run, std::vector<TCopiesChange>& changes) {
    for (size_t i = 0; i < run.size(); ++i) {
        if (i == 0 || !(run[i] == run[i - 1])) changes.push_back({term, run[i], 0});
    }
}

// Adds the gathered postings in term and posting order (each term's postings
// one after the other, so its blocks are kept and written in turn), then marks
// the records actualized. -403 when a change fails: every posting the pass
// added is taken out again and no record of the pass is marked.
int32_t ApplyGathered(TUpdateContext& uc, TGatheredRecords& g) {
    TDbSpace& update = uc.Space();
    GroupGathered(g);
    std::vector<TPosting>& run = g.Run;
    std::vector<TCopiesChange>& changes = g.Changes;
    changes.clear();
    for (const TGatheredTerm& t : g.Order) {
        run.assign(g.Grouped.begin() + t.First, g.Grouped.begin() + t.First + t.Count);
        // A new term, or a run past the term's last posting, holds no copy
        // for certain: written at once (and only then). Otherwise the copies
        // are counted.
        bool done = false;
        const uint64_t writes = WritesMade(update);
        const Status st = InsertTermPostingsIfNew(update, t.Term, run.data(), static_cast<int32_t>(run.size()), done);
        if (done || (st != kOk && WritesMade(update) != writes)) NoteNewRun(t.Term, run, changes);
        if (st == kOk && !done) {
            DropPresentCopies(update, t.Term, run, changes);
            if (!run.empty() && InsertTermPostings(update, t.Term, run.data(), static_cast<int32_t>(run.size())) != kOk) {
                UndoChanges(update, changes);
                return kActualizeStopped;
            }
        }
        if (st != kOk) {
            UndoChanges(update, changes);
            return kActualizeStopped;
        }
    }
    for (const TVersionChain& chain : g.Chains) {
        if (!MarkActualized(update, chain)) return kActualizeStopped;
    }
    g.Clear();
    return kOk;
}

// Gathers the postings of record mfn when it was never actualized and has one
// version; answers false when it must be actualized on its own instead (older
// versions, an index-definition tag map, a deleted record). The copies an
// interrupted run left are counted when the pass adds them (DropPresentCopies).
bool GatherNewRecord(TDbSpace& space, int32_t slot, int32_t mfn, bool deleted, TUpdateContext& uc,
                     TGatheredRecords& g, TVersionChain& chain) {
    const bool tagMap = space.IfsTags != nullptr && space.IfsTags->Count > 0;
    if (tagMap || deleted || chain.Older() != 0 || chain.HasActualized) return false;
    GenerateRecordTerms(space, slot, g.RecordTerms, g.RecordPostings, 0, uc.Work);
    g.TakeRecord();
    g.Chains.push_back(std::move(chain));
    g.Mfns.insert(mfn);
    return true;
}

}  // namespace

namespace {

// Records checked together after a batch posting file, with their postings.
struct TCheckedRecords {
    TPList Terms;                       // value = posting index
    TIfpPostingList Postings;
    std::vector<size_t> Owner;          // posting index -> record (index into Chains)
    std::vector<TVersionChain> Chains;
    std::vector<bool> Incomplete;       // per record: a posting is missing

    void Clear() {
        Terms.Clear();
        Postings.Clear();
        Owner.clear();
        Chains.clear();
        Incomplete.clear();
    }
};

// Flags each record of the group of which a (term, posting) is held fewer
// times than the record gives it. The postings are taken term by term in
// posting order: one lookup and one walk along each term's postings
// (CountCopiesOfRun), not one lookup per posting.
void FindIncompleteRecords(TDbSpace& update, TCheckedRecords& g) {
    g.Incomplete.assign(g.Chains.size(), false);
    if (g.Terms.Count == 0) return;
    g.Terms.SortWithPostings(&g.Postings);
    std::vector<TPosting> run;
    std::vector<size_t> owners;
    std::vector<int32_t>& present = PresentScratch();
    for (int32_t i = 0; i < g.Terms.Count;) {
        const char* term = g.Terms.Get(i);
        run.clear();
        owners.clear();
        int32_t j = i;
        for (; j < g.Terms.Count && std::strcmp(g.Terms.Get(j), term) == 0; ++j) {
            const int32_t index = g.Terms.GetValue(j);
            TPosting p;
            g.Postings.Get(index, p);
            run.push_back(p);
            owners.push_back(g.Owner[static_cast<size_t>(index)]);
        }
        present.resize(run.size());
        CountCopiesOfRun(update, term, run.data(), static_cast<int32_t>(run.size()), present.data());
        for (size_t a = 0; a < run.size();) {
            size_t b = a;
            while (b < run.size() && run[b] == run[a]) ++b;
            if (static_cast<size_t>(present[a]) < b - a) {
                for (size_t c = a; c < b; ++c) g.Incomplete[owners[c]] = true;
            }
            a = b;
        }
        i = j;
    }
}

}  // namespace

void MarkIndexedRecords(const TDbSpace& caller, TUpdateContext& uc, std::vector<int32_t>& mfns) {
    const bool tagMap = caller.IfsTags != nullptr && caller.IfsTags->Count > 0;
    if (mfns.empty() || tagMap || caller.MstPath == nullptr || caller.FstFormats == nullptr ||
        caller.FstMethods == nullptr) {
        return;
    }
    std::sort(mfns.begin(), mfns.end());
    mfns.erase(std::unique(mfns.begin(), mfns.end()), mfns.end());
    // The records are read and their terms made in a context of their own,
    // with the caller's index definition: the caller's slots stay as they are.
    std::unique_ptr<TDbSpace, void (*)(TDbSpace*)> view(CreateContext(), [](TDbSpace* s) { DestroyContext(s); });
    if (view == nullptr || OpenMasterFile(*view, caller.MstPath, 1, MasterOpenMode::kReadShared) != kOk) return;
    view->FstFormats->Assign(caller.FstFormats);
    view->FstMethods->Assign(caller.FstMethods);
    if (caller.StopWords != nullptr) view->StopWords->Assign(caller.StopWords);
    std::memcpy(view->UpperCaseTable, caller.UpperCaseTable, sizeof view->UpperCaseTable);
    std::memcpy(view->AlphabetTable, caller.AlphabetTable, sizeof view->AlphabetTable);
    view->InvContextFlag = caller.InvContextFlag;
    view->LetterFolding = caller.LetterFolding;
    TDbSpace& update = uc.Space();
    TCheckedRecords group;
    for (size_t k = 0; k < mfns.size();) {
        group.Clear();
        for (; k < mfns.size() && group.Terms.Count < kGatheredPostingsMax; ++k) {
            const int32_t mfn = mfns[k];
            TVersionChain chain;
            if (mfn < 1 || WalkVersionChain(update, mfn, chain) != kOk || chain.Older() != 0 || chain.HasActualized ||
                (chain.Entry.Flags & (XRF_DELETED | XRF_NOT_ACTUALIZED)) != XRF_NOT_ACTUALIZED ||
                ReadRecordIntoSlot(*view, 0, mfn) != kOk) {
                continue;
            }
            GenerateRecordTerms(*view, 0, group.Terms, group.Postings, 0, uc.Work);
            group.Chains.push_back(std::move(chain));
            group.Owner.resize(static_cast<size_t>(group.Postings.Count), group.Chains.size() - 1);
        }
        FindIncompleteRecords(update, group);
        for (size_t r = 0; r < group.Chains.size(); ++r) {
            if (!group.Incomplete[r] && !MarkActualized(update, group.Chains[r])) return;
        }
    }
}

namespace {

using TPassTime = std::chrono::steady_clock;

// What applying and committing a pass took per posting, in the last pass of
// this thread (nanoseconds; 0 before the first).
thread_local double tApplyNanosPerPosting = 0;

// The time bound of one pass of a list: the pass gathers records while the
// time it took so far and what applying its postings will take stay below
// ListPassMs. Applying costs more per posting as the inverted file grows (by
// a third or a half from one pass to the next in a bulk load), so the last
// pass's pace is taken half as high again; before any pace is known,
// applying is taken to cost three times what gathering did.
class TPassTimer {
public:
    TPassTimer() : Start_(TPassTime::now()), BoundNanos_(1e6 * ListPassMs()) {}

    // postings: those gathered, still to apply.
    bool Spent(int64_t postings) const noexcept {
        const double elapsed = std::chrono::duration<double, std::nano>(TPassTime::now() - Start_).count();
        const double ahead = tApplyNanosPerPosting > 0 ? 1.5 * tApplyNanosPerPosting * static_cast<double>(postings)
                                                       : 3 * elapsed;
        return elapsed + ahead >= BoundNanos_;
    }
    // Notes the pace of the postings applied and committed since `since`.
    static void NoteApplied(int64_t postings, TPassTime::time_point since) noexcept {
        if (postings <= 0) return;
        const double nanos = std::chrono::duration<double, std::nano>(TPassTime::now() - since).count();
        tApplyNanosPerPosting = nanos / static_cast<double>(postings);
    }

private:
    TPassTime::time_point Start_;
    double BoundNanos_;
};

}  // namespace

int32_t ListPassMs() {
    const int32_t ms = MainIniReadInteger("MAIN", "ListPassMs", kListPassMs);
    return ms >= 1 ? ms : kListPassMs;
}

int32_t ActualizeRecords(TDbSpace& space, int32_t slot, const TIntList& mfns, int32_t from, int32_t* next) {
    const bool tagMap = space.IfsTags != nullptr && space.IfsTags->Count > 0;
    if (slot < 0 || slot > space.ShelfCount - (tagMap ? 3 : 1)) return kBadSlot;
    TUpdateCall call(space, true);
    if (call.Result() != kOk) return kNoWriteContext;
    const TPassTimer pass;
    TUpdateContext& uc = call.Context();
    space.DbLockState = IsDatabaseLocked(space);
    if (space.DbLockState != kOk) {
        call.Finish();
        return space.DbLockState;
    }
    if (!SyncRecordsBeforeIndexing(space, uc.Space(), true)) return kActualizeStopped;
    int32_t result = kOk;
    try {
        TGatheredRecords g;
        // A pass's lists at their full size at once: growing them step by
        // step would copy them over and over.
        g.Gathered.reserve(kListPassPostings + kGatheredSpare);
        g.TermOf.reserve(kListPassPostings + kGatheredSpare);
        g.Grouped.reserve(kListPassPostings + kGatheredSpare);
        // The postings that the pass's records actualized one by one handled:
        // they count toward the pass's bound as the gathered ones do.
        int32_t oneByOne = 0;
        for (int32_t k = std::max(from, 0); k < mfns.Count; ++k) {
            const int32_t mfn = mfns.Get(k);
            if (g.Mfns.count(mfn) != 0) continue;  // listed twice: gathered once
            int32_t rc = ReadRecordIntoSlot(space, slot, mfn);
            const bool deleted = rc == kRecordDeleted;
            TVersionChain chain;
            if (rc != kOk && !deleted) {
                rc = kRecordAbsent;
            } else if ((rc = WalkVersionChain(uc.Space(), mfn, chain)) == kOk &&
                       (SlotIsActualized(space, slot) == 1 ||
                        !GatherNewRecord(space, slot, mfn, deleted, uc, g, chain))) {
                // Actualized already, or actualized on its own.
                uc.NewTerms.Clear();
                uc.OldTerms.Clear();
                uc.TermPostings.Clear();
                rc = ActualizeUnderContext(space, slot, mfn, uc);
                oneByOne += uc.NewTerms.Count;  // the current and older versions' postings
            }
            if (rc == kActualizeStopped) return kActualizeStopped;
            if (rc != kOk && result == kOk) result = rc;
            const int64_t toApply = g.Count();
            if (toApply < kListPassPostings - oneByOne && !pass.Spent(toApply)) continue;
            const auto applying = TPassTime::now();
            if (ApplyGathered(uc, g) != kOk) return kActualizeStopped;
            oneByOne = 0;
            if (next != nullptr && k + 1 < mfns.Count) {
                // A pass is done: its work is committed, and the caller may
                // let other writers in before the next one.
                if (!uc.CommitWrites()) return kActualizeStopped;
                TPassTimer::NoteApplied(toApply, applying);
                call.Finish();
                *next = k + 1;
                return result;
            }
        }
        if (ApplyGathered(uc, g) != kOk) return kActualizeStopped;
    } catch (...) {
        return kActualizeStopped;
    }
    // The marks and postings of the run are one commit of the journal.
    if (!uc.CommitWrites()) return kActualizeStopped;
    call.Finish();
    if (next != nullptr) *next = mfns.Count;
    return result;
}

int32_t ActualizeRecord(TDbSpace& space, int32_t slot, int32_t mfn) {
    const bool tagMap = space.IfsTags != nullptr && space.IfsTags->Count > 0;
    if (slot < 0 || slot > space.ShelfCount - (tagMap ? 3 : 1)) return kBadSlot;
    // One update batch, kept with the caller's context: records actualized
    // one after the other reuse the open files and what the last call read
    // and wrote of them.
    TUpdateCall call(space, true);
    if (call.Result() != kOk) return kNoWriteContext;
    int32_t rc = ActualizeUnderContext(space, slot, mfn, call.Context());
    if (rc != kActualizeStopped && call.Context().Settle(TDurability::kFull) != kOk) rc = kActualizeStopped;
    if (rc != kActualizeStopped && !call.Context().CommitWrites()) rc = kActualizeStopped;
    if (rc != kActualizeStopped) call.Finish();
    return rc;
}

}  // namespace tolma
