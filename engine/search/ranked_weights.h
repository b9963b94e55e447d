// Weights, key-set searches and proximity scoring of the ranked search: the
// weight of each key from its record count and the word dictionaries, one
// AND-search of a key set kept apart from earlier finds and scored, the
// proximity score of candidate records, and the k-of-n combinations.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/int_list.h"
#include "engine/search/term_source.h"

namespace tolma {

// One search key (index prefix + word + optional "$" or "@"), its bare word
// (no prefix, no ending) and its weight.
struct TRankedKey {
    std::string Key;
    std::string Bare;
    int32_t Weight = 0;
};
using TRankedKeys = std::vector<TRankedKey>;

// At most this many cells (keys x candidates) are scored.
inline constexpr int64_t kMaxScoredCells = 100000;
// Distance sentinel and the extent of the chain marks (positions 0 .. 99999).
inline constexpr int32_t kDistanceSentinel = 100000;
inline constexpr int32_t kChainMarks = 100000;

// The ascending MFNs of the AND-search of every key (records holding all).
void SearchAllKeys(const TSearchBuild& build, TDbSpace& space, const TRankedKeys& keys, TIntList& result);

// Sets each key's weight from the count cache while term statistics are on:
// N div c, N x 1000 div c for a word of the base dictionary ("<db>0.dct") or
// of a named one ("<db><name>.dct"; only plain names), with N the next MFN and
// c the key's record count capped at N; 0 when c <= 0; computed in 64 bits and
// capped to the 32-bit range. Keys missing from the cache keep their weight.
void LoadTermWeights(const TSearchBuild& build, TDbSpace& space, TRankedKeys& keys,
                     const std::vector<std::string>* dictionaries);

// AND-searches keys; with loadWeights, then loads their weights. Keeps only
// the candidates in restriction (when not empty) and not yet in found, scores
// them (chain test on) and appends them to found. Answers how many were kept.
int32_t SearchCombination(const TSearchBuild& build, TDbSpace& space, int32_t window, TRankedKeys& keys,
                          bool loadWeights, const std::vector<std::string>* dictionaries,
                          const TIntList& restriction, TIntList& found, bool morphology);

// Replaces candidates by the records that score above 0, best first (equal
// scores in ascending MFN order). More than kMaxScoredCells cells: unchanged.
// window < 0: none. A context whose next MFN is below 1 ranks nothing.
void ScoreRecords(const TSearchBuild& build, TDbSpace& space, TIntList& candidates, const TRankedKeys& keys,
                  int32_t window, bool chain, bool morphology);

// Turns the ascending combination (numbers 1..n) into the next k-subset in
// lexicographic order; true when it was the last one.
bool NextCombination(int32_t n, int32_t k, std::vector<int32_t>& combination);

}  // namespace tolma
