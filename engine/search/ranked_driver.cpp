/*
 * Ranks records for free-text query words. The words become keys, only keys the database knows are
 * kept, and then one of two paths runs. From eight keys on, the records are counted by how many
 * keys find them; below that, the full key set is searched first and smaller subsets after it,
 * heaviest first. Hits are grouped by tag through the hit tag map of SearchState and the
 * process-wide RankedHitGroups, which RankedSearchText empties first, so only one ranked search
 * may run at a time. Each key set that finds records can be reported into the caller's found-terms
 * list.
 */
#include "engine/search/ranked_driver.h"

#include <algorithm>
#include <unordered_set>

#include "engine/search/term_state.h"

namespace tolma {
namespace {

// One key set of the combination search: its key numbers and total weight.
struct TWeightedCombination {
    // 1-based positions in the key list, as CombinationsByWeight generates them.
    std::vector<int32_t> Keys;
    // Sum of the Weight of those keys.
    int64_t Weight = 0;
};

// A negative maximum cuts to zero; a list already short enough is left as is.
void CutTo(TIntList& list, int32_t maximum) {
    if (list.Count > std::max(maximum, 0)) list.Count = std::max(maximum, 0);
}

void Report(const TRankedQuery& query, const TRankedKeys& keys, int32_t count) {
    if (query.FoundTerms != nullptr) query.FoundTerms->emplace_back(JoinFoundTerms(keys, query.Prefix), count);
}

bool Contains(const TIntList& list, int32_t value) {
    return std::find(list.Items, list.Items + list.Count, value) != list.Items + list.Count;
}

// Probes each word: its key form, and whether the database knows it (as is or
// with "$" appended). The keys of the known words, each bare word once.
TRankedKeys ProbeWords(const TSearchBuild& build, TDbSpace& space, TQueryWords& words, const TRankedQuery& query) {
    TIntList found;
    for (TQueryWord& word : words) {
        word.Text = QueryWordKey(build, word.Text, query.Morphology);
        SearchAllKeys(build, space, {TRankedKey{query.Prefix + word.Text, {}, 0}}, found);
        word.Value = found.Count > 0 ? 1 : 0;
        // Only a word not found as is and not yet truncated is retried with "$": a word "CAT"
        // unknown as such may still be found as "CAT$".
        if (word.Value == 0 && word.Text.find('$') == std::string::npos) {
            SearchAllKeys(build, space, {TRankedKey{query.Prefix + word.Text + "$", {}, 0}}, found);
            if (found.Count > 0) word.Text += "$", word.Value = 1;
        }
    }
    TRankedKeys keys;
    for (const TQueryWord& word : words) {
        // Bare form: the key up to its first "$", then up to its first "@", so "RUN$" and "RUN@"
        // both give "RUN" and only the first of them is kept.
        std::string bare = word.Text.substr(0, word.Text.find('$'));
        bare = bare.substr(0, bare.find('@'));
        if (word.Value != 1) continue;
        if (std::any_of(keys.begin(), keys.end(), [&](const TRankedKey& k) { return k.Bare == bare; })) continue;
        keys.push_back(TRankedKey{query.Prefix + word.Text, bare, 1});
    }
    return keys;
}

// Eight keys or more: records counted by how many keys find them.
void CountingShortcut(const TSearchBuild& build, TDbSpace& space, TRankedKeys& keys, const TRankedQuery& query,
                      const TIntList& restriction, TIntList& results) {
    LoadTermWeights(build, space, keys, query.Dictionaries);
    const int32_t n = build.Terms->MaxMfn(space);
    // Indexed by MFN; valid MFNs run from 1 to n - 1, and the size is at least 1 so an empty
    // database still gets a vector.
    std::vector<int32_t> counts(static_cast<size_t>(std::max(n, 1)), 0);
    std::unordered_set<int32_t> allowed(restriction.Items, restriction.Items + restriction.Count);
    int32_t best = 0, bestCount = 0;
    TIntList found;
    for (const TRankedKey& key : keys) {
        SearchAllKeys(build, space, {key}, found);
        for (int32_t i = 0; i < found.Count; ++i) {
            const int32_t m = found.Items[i];
            if (m < 1 || m >= n || (!allowed.empty() && allowed.count(m) == 0)) continue;
            // Strict comparison: among records with the top count, best is the first to reach it.
            if (++counts[static_cast<size_t>(m)] > bestCount) bestCount = counts[static_cast<size_t>(m)], best = m;
        }
    }
    std::vector<std::pair<int32_t, int32_t>> ranked;  // (count, MFN), ascending MFN
    for (int32_t m = 1; m < n; ++m) {
        if (counts[static_cast<size_t>(m)] > 1) ranked.emplace_back(counts[static_cast<size_t>(m)], m);
    }
    // The stable sort by descending count keeps ascending MFN among equal counts.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    results.Clear();
    // The walk starts at the second entry and stops below three quarters of its count: counts 6,
    // 5, 4, 3 give a bound of 3.75, so the records counted 5 and 4 are taken.
    for (size_t i = 1; i < ranked.size() && results.Count < query.Maximum; ++i) {
        if (ranked[i].first < 0.75 * ranked[1].first) break;
        results.Add(ranked[i].second);
    }
    // The best record is listed once, also when the walk took it already.
    if (best > 0 && !Contains(results, best)) results.Add(best);
    ScoreRecords(build, space, results, keys, query.Window, true, query.Morphology);
    GroupHitsByTag(results);
    CutTo(results, query.Maximum);
    Report(query, keys, results.Count);
}

// Every k-subset of the keys with its weight, heaviest first (ties in
// lexicographic order).
std::vector<TWeightedCombination> CombinationsByWeight(const TRankedKeys& keys, int32_t k) {
    const int32_t n = static_cast<int32_t>(keys.size());
    std::vector<TWeightedCombination> all;
    std::vector<int32_t> c(static_cast<size_t>(k));
    // Starts at {1, ..., k}; the loop ends when NextCombination returns true.
    for (int32_t i = 0; i < k; ++i) c[static_cast<size_t>(i)] = i + 1;
    do {
        TWeightedCombination item{c, 0};
        for (int32_t key : c) item.Weight += keys[static_cast<size_t>(key - 1)].Weight;
        all.push_back(std::move(item));
    } while (!NextCombination(n, k, c));
    // The stable sort keeps equal weights in generation order.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.Weight > b.Weight; });
    return all;
}

void CombinationSearch(const TSearchBuild& build, TDbSpace& space, TRankedKeys& keys, const TRankedQuery& query,
                       const TIntList& restriction, TIntList& results) {
    const bool windowed = query.Window >= 0;
    // The full key set runs first, with the dictionaries; c accumulates what each
    // SearchCombination returns, and the smaller sets add to it.
    int64_t c = SearchCombination(build, space, query.Window, keys, true, query.Dictionaries, restriction, results,
                                  query.Morphology);
    Report(query, keys, results.Count);
    // Smaller sets are tried only when the full set found nothing, Maximum is positive and, with a
    // window, c is still 0.
    const bool stop = results.Count > 0 || results.Count >= query.Maximum || (windowed && c > 0);
    const int32_t n = static_cast<int32_t>(keys.size());
    for (int32_t k = n - 1; !stop && k >= 1; --k) {
        bool full = false;
        for (const TWeightedCombination& combination : CombinationsByWeight(keys, k)) {
            TRankedKeys subset;
            for (int32_t key : combination.Keys) subset.push_back(keys[static_cast<size_t>(key - 1)]);
            const int32_t before = results.Count;
            c += SearchCombination(build, space, query.Window, subset, false, nullptr, restriction, results,
                                   query.Morphology);
            // before lets the report give only the records this subset added.
            if (c > 0) Report(query, subset, results.Count - before);
            // Grouping may shrink the list; only when it is still over Maximum does the search
            // end.
            if (results.Count > query.Maximum) GroupHitsByTag(results);
            if (results.Count > query.Maximum) {
                full = true;
                break;
            }
        }
        if (full) break;
        const bool found = results.Count > 0;
        // Conditions for not going on to a smaller size: with four keys, hits first found at size
        // 3 still allow size 2, after which the loop ends; with five keys any hit ends it.
        if ((windowed && !found && c > 0 && k == 2) || results.Count >= query.Maximum || (found && k == 2) ||
            (n >= 5 && found)) {
            break;
        }
    }
    // A list over Maximum was grouped before the break already.
    if (results.Count <= query.Maximum) GroupHitsByTag(results);
    CutTo(results, query.Maximum);
}

}  // namespace

// Representative 12 with further hits 15 and 20 gives "12\x1F15\x1F20"; at() throws
// std::out_of_range for an index past Members.
std::string THitGroups::MemberText(size_t index) const {
    const auto& [representative, members] = Members.at(index);
    std::string text = std::to_string(representative);
    for (int32_t m : members) text += '\x1F' + std::to_string(m);
    return text;
}

THitGroups& RankedHitGroups() {
    static THitGroups groups;
    return groups;
}

int32_t RankedSearchText(const TSearchBuild& build, TDbSpace& space, std::string_view text,
                         const TRankedQuery& query, TIntList& results) {
    SearchState().ClearHitTags();
    RankedHitGroups().Clear();
    TQueryWords words;
    // Words beyond QueryWordBound are dropped and the budget marked cut; the words kept are still
    // searched.
    if (!SplitQueryWords(space, text, space.AlphabetTable, words, QueryWordBound(build))) build.Budget->Cut = true;
    if (!words.empty()) RankedSearch(build, space, words, query, results);
    return 0;
}

int32_t RankedSearch(const TSearchBuild& build, TDbSpace& space, TQueryWords& words, const TRankedQuery& query,
                     TIntList& results) {
    // A copy, so clamping the window leaves the caller's query untouched: 25 becomes 10, -1 stays.
    TRankedQuery q = query;
    q.Window = std::min(q.Window, kMaxRankedWindow);
    if (q.FoundTerms != nullptr) q.FoundTerms->clear();
    if (words.empty()) return 0;
    TIntList restriction;
    // The caller's list is taken as the restriction before results is emptied for the output.
    restriction.Assign(&results);
    results.Clear();
    // An empty database ranks nothing.
    if (build.Terms->MaxMfn(space) <= 1) return 0;
    TRankedKeys keys = ProbeWords(build, space, words, q);
    if (keys.empty()) return 0;
    if (keys.size() >= kShortcutKeys) {
        CountingShortcut(build, space, keys, q, restriction, results);
    } else {
        CombinationSearch(build, space, keys, q, restriction, results);
    }
    return 0;
}

void GroupHitsByTag(TIntList& results) {
    if (!SearchState().UseTagsInSearch() || results.Count == 0) return;
    const auto& tags = SearchState().HitTags();
    THitGroups& groups = RankedHitGroups();
    std::map<int32_t, int32_t> representatives;  // tag -> MFN
    std::vector<int32_t> output;
    for (int32_t i = 0; i < results.Count; ++i) {
        const int32_t m = results.Items[i];
        const auto tag = tags.find(m);
        // Hits absent from the hit tag map are dropped.
        if (tag == tags.end()) continue;
        int32_t group = m;
        // representatives maps each tag to the first MFN met with it; a later hit of the same tag
        // joins that record's group instead of being output.
        const auto [it, added] = representatives.emplace(tag->second, m);
        if (added) {
            output.push_back(m);
        } else {
            group = it->second;
        }
        // The representative counts as the first hit; a new group gets an empty list of further
        // hits.
        const auto [count, first] = groups.Counts.emplace(group, 1);
        if (first) {
            groups.Members.emplace_back(group, std::vector<int32_t>{});
            continue;
        }
        ++count->second;
        for (auto& member : groups.Members) {
            if (member.first == group) {
                member.second.push_back(m);
                break;
            }
        }
    }
    results.Clear();
    for (int32_t m : output) results.Add(m);
}

std::string JoinFoundTerms(const TRankedKeys& keys, std::string_view prefix) {
    std::string text;
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string& key = keys[i].Key;
        // The prefix is found anywhere in the key and the text after it kept: with prefix "K=",
        // keys "K=CAT$" and "K=DOG" join to "CAT$+DOG"; a key without it stays whole.
        const size_t at = prefix.empty() ? std::string::npos : key.find(prefix);
        if (i > 0) text += '+';
        text += at == std::string::npos ? key : key.substr(at + prefix.size());
    }
    return text;
}

}  // namespace tolma
