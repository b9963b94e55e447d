// The term evaluators' process-wide state (count cache, variant list, hit tag
// map, installed morphology database and index prefix, the two switches) and
// the small operations they are built on: variant splitting, first term with
// postings, posting stepping, posting fields and the sorted posting tuples.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/int_list.h"
#include "engine/foundation/status.h"
#include "engine/foundation/key_lists.h"
#include "engine/search/term_source.h"

namespace tolma {

// Statistics of one complete term evaluation.
struct TTermCountRecord {
    int32_t RecordCount = 0;   // distinct MFNs among the postings read
    int32_t PostingCount = 0;  // sum of the posting counts of the keys read
    std::unique_ptr<TBitList> Records;  // bit MFN - 1 of every accepted posting
    std::string Stamp;  // the inverted file's state when the record was made
};

// Entries beyond this many empty the cache before the next is added.
inline constexpr size_t kTermCountCacheLimit = 10000;

// The state shared by every term evaluation of the process. One instance per
// deliverable (SearchState()); one search at a time: it takes no lock of its
// own, and the library's searches take turns under the formatting unit's
// lock (the exported search calls and the function library's search
// selectors hold it), so that contexts searched from different threads never
// use it at once.
class TTermEvaluationState {
public:
    // Installs (or, with null, uninstalls) the morphology database and sets the
    // index prefix. The context stays the caller's; uninstall it before closing.
    void SetMorphologyDatabase(TDbSpace* morphology, std::string_view prefix);
    // Uninstalls the morphology database, keeping the prefix.
    void RemoveMorphologyDatabase() noexcept { Morphology_ = nullptr; }
    TDbSpace* Morphology() const noexcept { return Morphology_; }
    bool MorphologyInstalled() const noexcept { return Morphology_ != nullptr; }
    const std::string& IndexPrefix() const noexcept { return Prefix_; }
    void SetIndexPrefix(std::string_view prefix) { Prefix_ = prefix; }

    bool CollectTermStatistics() const noexcept { return Statistics_; }
    void SetCollectTermStatistics(bool on) noexcept { Statistics_ = on; }
    bool UseTagsInSearch() const noexcept { return UseTags_; }
    void SetUseTagsInSearch(bool on) noexcept { UseTags_ = on; }

    // The cached record of database (full master-file path) and exact term,
    // when the inverted file still has the stamp it was made with; a stale
    // record is dropped. Null when none.
    const TTermCountRecord* FindTermCount(const std::string& database, const std::string& term,
                                          const std::string& stamp);
    // Adds the record (emptying the cache first when it is over its limit); an
    // existing key keeps its record.
    void AddTermCount(const std::string& database, const std::string& term, TTermCountRecord record);
    size_t TermCountEntries() const noexcept { return Counts_.size(); }
    // Every cached record by (database key, term), in key order.
    const std::map<std::pair<std::string, std::string>, TTermCountRecord>& TermCounts() const noexcept {
        return Counts_;
    }
    void ClearTermCounts() noexcept { Counts_.clear(); }

    // The variants of the current term (SplitTermVariants, ranked search).
    std::vector<std::string>& TermVariants() noexcept { return Variants_; }
    // MFN -> tag of a posting of that record; the first tag recorded stays.
    void RecordHitTag(int32_t mfn, int32_t tag) { HitTags_.emplace(mfn, tag); }
    const std::map<int32_t, int32_t>& HitTags() const noexcept { return HitTags_; }
    void ClearHitTags() noexcept { HitTags_.clear(); }

    // The committed state (committed_search.h) at which the search in
    // progress reads space's database, or the last one it read at; -1 when
    // none is known.
    void SetCommittedState(const TDbSpace& space, int32_t state) { CommittedStates_[&space] = state; }
    int32_t CommittedStateOf(const TDbSpace& space) const noexcept {
        const auto it = CommittedStates_.find(&space);
        return it != CommittedStates_.end() ? it->second : -1;
    }
    // Drops what is kept of the context, which is being closed (a context
    // made later at the same address starts with none).
    void ForgetContext(const TDbSpace& space) noexcept { CommittedStates_.erase(&space); }
    // The contexts whose committed state is kept.
    size_t CommittedStateEntries() const noexcept { return CommittedStates_.size(); }

    // Back to the state at load: no morphology, empty prefix, switches off,
    // empty lists.
    void Reset() noexcept;

private:
    TDbSpace* Morphology_ = nullptr;
    std::string Prefix_;
    bool Statistics_ = false;
    bool UseTags_ = false;
    std::map<std::pair<std::string, std::string>, TTermCountRecord> Counts_;
    std::vector<std::string> Variants_;
    std::map<int32_t, int32_t> HitTags_;
    std::map<const TDbSpace*, int32_t> CommittedStates_;
};

// The deliverable's one instance.
TTermEvaluationState& SearchState();

// Turns term statistics on for a scope (a ranked search) and restores the
// switch as it was when the scope ends.
class TTermStatisticsScope {
public:
    TTermStatisticsScope() : Saved_(SearchState().CollectTermStatistics()) {
        SearchState().SetCollectTermStatistics(true);
    }
    ~TTermStatisticsScope() { SearchState().SetCollectTermStatistics(Saved_); }
    TTermStatisticsScope(const TTermStatisticsScope&) = delete;
    TTermStatisticsScope& operator=(const TTermStatisticsScope&) = delete;

private:
    bool Saved_;
};

// The count cache's database key of the context: its full master-file and
// inverted-file paths.
std::string TermCountDatabaseKey(const TDbSpace& space);

// A text identifying the present state of the context's inverted-file files
// (identity, size and change time of the leaf and posting files, every part,
// and the committed state the search reads at, when known: a change time
// does not tell two commits made within one tick of the clock apart).
std::string InvertedFileStamp(const TDbSpace& space);

// Empties variants; when term holds "$", cuts term after its first "$" and
// puts the comma-separated texts after it into variants (a trailing ","
// adds nothing).
void SplitTermVariants(std::string& term, std::vector<std::string>& variants);

// Buffer of the dictionary calls: a NUL-terminated term, replaced by the key
// the dictionary stands on.
inline constexpr size_t kTermBufferSize = 260;

// Looks the term in buffer up: 0 found with postings; -202 positioned on a
// following term (keys whose postings were all deleted are skipped); else the
// dictionary's status.
int32_t FindFirstTermWithPostings(TTermSource& terms, TDbSpace& space, char* buffer);
// Steps the posting cursor: 0, -1 when the term has no postings, else the
// status of the posting step.
int32_t NextTermPosting(TTermSource& terms, TDbSpace& space);

// Posting tuples: groups of four (MFN, tag, occurrence, position) in a TIntList,
// ascending, without duplicates. Inserts tuple in its place (nothing when
// present).
void AddPostingTuple(TIntList& tuples, const TPostingTuple& tuple);

}  // namespace tolma
