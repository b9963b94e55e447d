/*
 * Runs a ranked free-text search at one committed state. RankedFullTextSearch hands RankedRun to
 * EvaluateAtOneCommit, and RankedRun optionally opens term statistics and pre-selects the records
 * that hold every exact-word key. RankedSearchFiltered then narrows by the filter expression,
 * ranks, and applies the format filter. The results list carries the allowed records into each
 * step and the ranked MFNs out of the last.
 */
#include "engine/search/ranked_fulltext.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "engine/foundation/unicode_case.h"
#include "engine/search/committed_search.h"
#include "engine/search/ranked_query_words.h"
#include "engine/search/search_driver.h"
#include "engine/search/term_state.h"

namespace tolma {
namespace {

// Keeps in list the MFNs that also stand in keep (both ascending).
void IntersectAscending(TIntList& list, const TIntList& keep) {
    // std::set_intersection needs both lists ascending and keeps the output ascending.
    std::vector<int32_t> out;
    std::set_intersection(list.Items, list.Items + list.Count, keep.Items, keep.Items + keep.Count,
                          std::back_inserter(out));
    list.Clear();
    for (int32_t m : out) list.Add(m);
}

void ApplyFormatFilter(const TSearchBuild& build, TDbSpace& space, const std::string& format, int32_t maximum,
                       TIntList& results) {
    build.Terms->LoadFormat(space, format.c_str());
    std::vector<int32_t> kept;
    // Stops once maximum records are kept; records that cannot be read are skipped.
    for (int32_t i = 0; i < results.Count && static_cast<int32_t>(kept.size()) < maximum; ++i) {
        // The filter's format runs are work of the search, bound with it.
        if (build.Budget != nullptr && !build.Budget->Afford(kFilterRecordWork)) break;
        const int32_t m = results.Items[i];
        if (build.Terms->ReadRecord(space, 0, m) != 0) continue;
        build.Terms->FormatRecord(space, 0, 1, 2, "");
        if (space.OutputText != nullptr && FormatFilterPasses(space.OutputText, false)) kept.push_back(m);
    }
    results.Clear();
    for (int32_t m : kept) results.Add(m);
}

// The exact-word keys of text, each once; empty when it has no word.
std::vector<std::string> ExactWordKeys(const TSearchBuild& build, TDbSpace& space, std::string_view text,
                                       const TRankedQuery& query) {
    TQueryWords words;
    if (!SplitQueryWords(space, text, space.AlphabetTable, words, QueryWordBound(build))) build.Budget->Cut = true;
    std::vector<std::string> keys;
    std::unordered_set<std::string> seen;
    for (const TQueryWord& word : words) {
        const std::string& w = word.Text;
        // A quoted word is kept verbatim without its quotes: "AB" in quotes becomes AB; three
        // characters are the least.
        const bool quoted = w.size() >= 3 && w.front() == '"' && w.back() == '"';
        std::string key =
            query.Prefix + (quoted ? w.substr(1, w.size() - 2) : QueryWordKey(build, w, query.Morphology));
        // Repeats are dropped and the first order is kept.
        if (seen.insert(key).second) keys.push_back(std::move(key));
    }
    return keys;
}

}  // namespace

bool FormatFilterPasses(std::string_view text, bool all) {
    // "1" passes and "0" does not; "011" passes with all false, as "01" holds a 1, and fails with
    // all true; the last character of a longer text is never looked at.
    text = text.substr(0, text.find('\0'));
    if (text.empty()) return false;
    if (text.size() == 1) return text[0] == '1';
    const std::string_view head = text.substr(0, text.size() - 1);
    return all ? head.find_first_not_of('1') == std::string_view::npos : head.find('1') != std::string_view::npos;
}

void RankedSearchFiltered(const TSearchBuild& build, TDbSpace& space, std::string_view text,
                          const TFullTextQuery& query, TIntList& results) {
    if (!query.Filter.empty()) {
        TIntList filter;
        // The expression is upper-cased before it runs.
        RunSearchExpression(build, &space, Utf8UpperCase(query.Filter), filter);
        if (filter.Count == 0) {
            results.Clear();
            return;
        }
        if (results.Count > 0) {
            // Pre-selected records are narrowed to those the filter finds; if none are left, no
            // ranking runs at all.
            IntersectAscending(results, filter);
            if (results.Count == 0) return;
        } else {
            // Without pre-selection, the filter's records become the records the ranking may
            // return.
            results.Assign(&filter);
        }
    }
    TRankedQuery ranked = query.Ranked;
    // With a format filter the ranking may return every record, so the filter sees all candidates
    // before ApplyFormatFilter keeps at most the caller's Maximum.
    if (!query.Format.empty()) ranked.Maximum = build.Terms->MaxMfn(space);
    RankedSearchText(build, space, text, ranked, results);
    if (!query.Format.empty()) ApplyFormatFilter(build, space, query.Format, query.Ranked.Maximum, results);
}

namespace {

// The ranked search of RankedFullTextSearch, at whatever state it reads.
int32_t RankedRun(const TSearchBuild& build, TDbSpace& space, std::string_view text, const TFullTextQuery& query,
                  TIntList& results) {
    std::optional<TTermStatisticsScope> statistics;
    // The scope ends when RankedRun returns, on the early return too.
    if (build.RankedOwnsStatistics) statistics.emplace();
    results.Clear();
    std::vector<std::string> exact;
    if (!query.Exact.empty()) {
        exact = ExactWordKeys(build, space, query.Exact, query.Ranked);
        // Exact words were given but held no word: results stay empty.
        if (exact.empty()) return 0;
        TRankedKeys keys;
        for (const std::string& key : exact) keys.push_back(TRankedKey{key, {}, 0});
        SearchAllKeys(build, space, keys, results);
    }
    // Exact keys that found nothing leave results empty and skip the ranked search.
    if (results.Count > 0 || query.Exact.empty()) {
        RankedSearchFiltered(build, space, text, query, results);
        if (!exact.empty() && query.Ranked.FoundTerms != nullptr) {
            TRankedKeys keys;
            for (const std::string& key : exact) keys.push_back(TRankedKey{key, {}, 0});
            const std::string joined = JoinFoundTerms(keys, query.Ranked.Prefix);
            if (!joined.empty()) {
                // With prefix "K=", an item "CAT$" and exact key "K=RED" become "CAT$+RED".
                for (auto& item : *query.Ranked.FoundTerms) item.first += "+" + joined;
            }
        }
    }
    if (build.RankedOwnsStatistics) SearchState().ClearTermCounts();
    return 0;
}

}  // namespace

int32_t RankedFullTextSearch(const TSearchBuild& build, TDbSpace& space, std::string_view text,
                             const TFullTextQuery& query, TIntList& results) {
    int32_t answer = 0;
    // answer receives RankedRun's result only when it ran at one committed state.
    if (EvaluateAtOneCommit(build, &space, answer, [&] { return RankedRun(build, space, text, query, results); }))
        return answer;
    // Otherwise no partial answer is left: results and found terms are emptied and kFail is
    // returned.
    results.Clear();
    if (query.Ranked.FoundTerms != nullptr) query.Ranked.FoundTerms->clear();
    return kFail;
}

}  // namespace tolma
