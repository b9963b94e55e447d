// The ranked search driver: query words probed into keys, all keys searched
// together and then smaller key sets heaviest first (or, from eight keys on,
// a counting shortcut), hits grouped by tag, the list cut to size, and the
// report of which key sets found records.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/foundation/int_list.h"
#include "engine/search/ranked_query_words.h"
#include "engine/search/ranked_weights.h"
#include "engine/search/term_source.h"

namespace tolma {

// A found-terms item: keys without the index prefix joined with "+", and the
// number of records that key set added.
using TFoundTerms = std::vector<std::pair<std::string, int32_t>>;

// The window is lowered to this; from this many keys on the counting shortcut runs.
inline constexpr int32_t kMaxRankedWindow = 10;
inline constexpr size_t kShortcutKeys = 8;

// Hit groups of the last ranked search: representative MFN -> hits counted,
// and per representative (in order of creation) the further hits.
struct THitGroups {
    std::map<int32_t, int32_t> Counts;
    std::vector<std::pair<int32_t, std::vector<int32_t>>> Members;  // creation order
    void Clear() { Counts.clear(), Members.clear(); }
    // The text of a member item: representative, then 0x1F + MFN per further hit.
    std::string MemberText(size_t index) const;
};
// The process's hit groups (one ranked search at a time).
THitGroups& RankedHitGroups();

// Parameters of one ranked search.
struct TRankedQuery {
    bool Morphology = false;
    std::string Prefix;     // index prefix put in front of every key
    int32_t Window = -1;    // negative: none
    const std::vector<std::string>* Dictionaries = nullptr;
    int32_t Maximum = 0;
    TFoundTerms* FoundTerms = nullptr;
};

// Splits text into words and runs RankedSearch; empties the hit groups and the
// hit tag map first. No word: results unchanged. Always 0.
int32_t RankedSearchText(const TSearchBuild& build, TDbSpace& space, std::string_view text,
                         const TRankedQuery& query, TIntList& results);

// results in: the records the search may return (empty: any); out: the ranked
// MFNs, best first, each at most once, at most query.Maximum. words is
// consumed. Always 0.
int32_t RankedSearch(const TSearchBuild& build, TDbSpace& space, TQueryWords& words, const TRankedQuery& query,
                     TIntList& results);

// Keeps the first hit of each tag (hits missing from the hit tag map are
// dropped) and counts the others in the hit groups; only while tags are used.
void GroupHitsByTag(TIntList& results);

// The keys without the index prefix (the text after its first occurrence),
// joined with "+".
std::string JoinFoundTerms(const TRankedKeys& keys, std::string_view prefix);

}  // namespace tolma
