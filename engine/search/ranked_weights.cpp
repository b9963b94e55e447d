/*
 * Ranks the records of the ranked search by how close their query keys stand to each other.
 * SearchCombination AND-searches a key set with SearchAllKeys and may load the keys' weights with
 * LoadTermWeights. It then drops records outside the restriction or already found, has
 * ScoreRecords rank the rest, and appends them to found. ScoreRecords puts each candidate's word
 * positions per key into a grid of cells, row by key, using TPositionSink and CollectKeyPositions.
 * ScoreRow then turns each row into a score that the candidates are sorted by. NextCombination
 * steps through the k-of-n index subsets.
 */
#include "engine/search/ranked_weights.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <unordered_set>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/search/ranked_query_words.h"
#include "engine/search/result_sets.h"
#include "engine/search/step_evaluator.h"
#include "engine/search/term_evaluator.h"
#include "engine/search/term_state.h"

namespace tolma {
namespace {

// Result capacity handed to the single AND step of SearchAllKeys.
constexpr int32_t kAndCapacity = 40000;
// Occurrence factor of a key that occurs in a record.
constexpr int64_t kOccurrenceFactor = 1;
// Scanned keys and word forms are cut to this many bytes before they reach the term scans.
constexpr size_t kMaxScanKeyBytes = 254;

// A null database path gives "", so dictionary names then have no directory part.
std::string DatabasePath(const TDbSpace& space) { return space.MstPath != nullptr ? space.MstPath : ""; }

// Adds the upper-cased lines of an ANSI word file to words; nothing when the
// file does not exist.
void LoadDictionary(const std::string& path, std::set<std::string>& words) {
    std::string found;
    if (!FindFile(path, found)) return;
    std::ifstream in(found, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of CRLF lines so that a word still matches its key.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        words.insert(Utf8UpperCase(AnsiToUtf8(line)));
    }
}

std::vector<int32_t> ToVector(const TIntList& list) { return std::vector<int32_t>(list.Items, list.Items + list.Count); }

// Capacity never drops below the list's current one; the values are then appended in order.
void FromVector(const std::vector<int32_t>& values, TIntList& list) {
    list.Clear();
    list.SetCapacity(std::max<int32_t>(static_cast<int32_t>(values.size()), list.Capacity));
    for (int32_t v : values) list.Add(v);
}

// Collects the word positions of the candidate records, one key at a time.
class TPositionSink final : public TPostingSink {
public:
    // rows must be ascending and free of duplicates, because Take finds a record by binary search.
    TPositionSink(const std::vector<int32_t>& rows, std::vector<std::vector<int32_t>>& cells, size_t keys)
        : Rows_(rows), Cells_(cells), Keys_(keys) {}
    // The key column that the next postings belong to; the caller sets it before scanning each
    // key.
    size_t Column = 0;
    bool Take(const TPostingTuple& posting) override {
        // Postings without a word position (Pos below 1) and records that are not candidates are
        // skipped; answering true keeps the scan going.
        if (posting.Pos < 1) return true;
        const auto it = std::lower_bound(Rows_.begin(), Rows_.end(), posting.Mfn);
        if (it == Rows_.end() || *it != posting.Mfn) return true;
        // Cells are laid out row-major: for 3 keys, row 2 key 1 is cell 7.
        Cells_[static_cast<size_t>(it - Rows_.begin()) * Keys_ + Column].push_back(posting.Pos);
        return true;
    }

private:
    const std::vector<int32_t>& Rows_;
    std::vector<std::vector<int32_t>>& Cells_;
    size_t Keys_;
};

void CollectKeyPositions(const TSearchBuild& build, TDbSpace& space, const std::string& key, bool morphology,
                         TPositionSink& sink) {
    std::vector<std::string> forms;
    // Morphology forms, when the database has them, replace the key itself.
    if (morphology && LookupRankedWordForms(build, key, forms)) {
        for (std::string& form : forms) {
            if (form.size() > kMaxScanKeyBytes) form.resize(kMaxScanKeyBytes);
        }
        ScanWordForms(build, space, forms, sink);
        return;
    }
    // An "@" key without forms falls back to its stem's "$" key.
    std::string scan = !key.empty() && key.back() == '@' ? StemTruncationKey(build, key) : key;
    SplitTermVariants(scan, SearchState().TermVariants());
    if (scan.size() > kMaxScanKeyBytes) scan.resize(kMaxScanKeyBytes);
    TParsedTerm term;
    term.Truncation = true;
    // A "$" key is scanned as a prefix without the "$".
    if (!scan.empty() && scan.back() == '$') {
        scan.pop_back();
    } else {
        // An untruncated key must exist itself; it then takes the longer terms too.
        char buffer[kTermBufferSize];
        std::copy(scan.begin(), scan.end(), buffer);
        buffer[scan.size()] = '\0';
        // A plain key is scanned only when a term with postings equals it exactly; since
        // Truncation stays on, longer terms starting with it add positions too.
        if (FindFirstTermWithPostings(*build.Terms, space, buffer) != 0 || scan != buffer) return;
    }
    // Cutting the "$" from a bare "$" leaves nothing to scan.
    if (scan.empty()) return;
    term.Key = scan;
    ScanKeys(build, space, term, sink);
}

// Marks positions lo .. hi (clamped to the mark range) in marks.
void MarkRange(std::vector<bool>& marks, int64_t lo, int64_t hi) {
    // Example: lo -3, hi 2 marks 0 to 2; positions past kChainMarks - 1 are ignored.
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, kChainMarks - 1);
    for (int64_t p = lo; p <= hi; ++p) marks[static_cast<size_t>(p)] = true;
}

// The merged positions of two keys with, for each, which of them stand there
// (bit 1: the first key, bit 2: the second). Empty unless both have positions.
void MergePositions(const std::vector<int32_t>& a, const std::vector<int32_t>& b,
                    std::vector<std::pair<int32_t, uint8_t>>& out) {
    out.clear();
    if (a.empty() || b.empty()) return;
    // Both inputs must be ascending. Example: a {3,7}, b {5,7} give (3,1), (5,2), (7,3).
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i] < b[j])) {
            out.emplace_back(a[i++], 1);
        } else if (i == a.size() || b[j] < a[i]) {
            out.emplace_back(b[j++], 2);
        } else {
            out.emplace_back(a[i], 3);
            ++i, ++j;
        }
    }
}

// Window below 0 means no window; K is the factor that scales each key's log weight.
struct TScoreParams {
    int32_t Window;
    bool Chain;
    double K;
};

// The proximity score of one record; 0 when the chain test fails it.
double ScoreRow(const std::vector<std::vector<int32_t>>& cells, size_t row, const TRankedKeys& keys,
                const TScoreParams& params, std::vector<bool>& marksA, std::vector<bool>& marksB) {
    const size_t n = keys.size();
    std::fill(marksA.begin(), marksA.end(), false);
    std::fill(marksB.begin(), marksB.end(), false);
    std::vector<std::pair<int32_t, uint8_t>> merged;
    // Each key contributes K x log2(w + 1); the occurrence factor is 1 either way. Example: with N
    // 1023, K is 0.2, and weight 15 gives 0.2 x 4 = 0.8.
    auto part = [&](size_t t) {
        const int64_t w = keys[t].Weight;
        if (w <= 0) return 0.0;
        const int64_t f = cells[row * n + t].empty() ? 1 : kOccurrenceFactor;
        return params.K * std::log2(static_cast<double>(f * w + 1));
    };
    const bool windowed = params.Window >= 0;
    double total = 0;
    // Every pair of keys t1 < t2 is scored; a row with fewer than 2 keys scores 0.
    for (size_t t1 = 0; t1 + 1 < n; ++t1) {
        double rowsum = 0;
        const double s1 = part(t1);
        for (size_t t2 = t1 + 1; t2 < n; ++t2) {
            if (windowed && params.Chain) std::fill(marksB.begin(), marksB.end(), false);
            bool pairOk = false;
            const double prod = s1 * part(t2);
            MergePositions(cells[row * n + t1], cells[row * n + t2], merged);
            int64_t best = kDistanceSentinel;
            for (size_t k = 1; k < merged.size(); ++k) {
                const auto [a, atA] = merged[k - 1];
                const auto [b, atB] = merged[k];
                // Only neighbouring merged positions where one holds the first key and the other
                // the second count as a meeting of the two keys.
                if (!(((atB & 1) && (atA & 2)) || ((atA & 1) && (atB & 2)))) continue;
                // The merged positions strictly ascend, so d is at least 1.
                const int64_t d = static_cast<int64_t>(b) - a;
                best = std::min(best, d);
                // Without a window, the neighbours only feed the smallest distance, and the pair
                // is scored once after the loop.
                if (!windowed) continue;
                // The limit grows with how far apart the keys are in the query. Example: keys 0
                // and 2 with window 3 give 5.
                const int64_t lim = static_cast<int64_t>(t2 - t1) + params.Window;
                if (d > lim) continue;
                // The first pair seeds the chain marks around both positions.
                if (params.Chain && t1 == 0 && t2 == 1) {
                    MarkRange(marksA, a - lim, a + lim);
                    MarkRange(marksA, b - lim, b + lim);
                    pairOk = true;
                } else if (params.Chain && t1 == 0) {
                    // For a later key paired with the first, its position must fall within lim + 1
                    // of a chain mark.
                    const int64_t p = (atB & 2) ? b : a;
                    const int64_t lo = std::max<int64_t>(0, p - (lim + 1));
                    const int64_t hi = std::min<int64_t>(kChainMarks - 1, p + lim + 1);
                    bool marked = false;
                    for (int64_t q = lo; q <= hi && !marked; ++q) marked = marksA[static_cast<size_t>(q)];
                    if (marked) {
                        pairOk = true;
                        MarkRange(marksA, lo, hi);
                        // marksB takes the marked runs reaching down from lo and up from hi; it
                        // becomes the chain that the next key is tested against.
                        for (int64_t q = lo; q >= 0 && marksA[static_cast<size_t>(q)]; --q) marksB[q] = true;
                        for (int64_t q = hi; q < kChainMarks && marksA[static_cast<size_t>(q)]; ++q) marksB[q] = true;
                    }
                } else {
                    pairOk = true;
                }
                // A zero weight product still adds 1/d, so positions alone rank a record.
                rowsum += prod > 0 ? prod / static_cast<double>(d) : 1.0 / static_cast<double>(d);
            }
            // With the chain test, a pair of keys that never meets within its limit scores the
            // whole row 0.
            if (windowed && params.Chain && !pairOk) return 0;
            // Keeps only the chain grown by the latest key. Without a chain, marksB is still all
            // false, and the marks are not read.
            if (t1 == 0 && t2 > 1) marksA = marksB;
            // Without a window, the pair adds its product over the squared smallest distance.
            // Example: product 0.64 at distance 2 adds 0.16.
            if (!windowed && best < kDistanceSentinel) {
                const double sq = static_cast<double>(best) * static_cast<double>(best);
                rowsum += prod > 0 ? prod / sq : 1.0 / sq;
            }
        }
        total += rowsum;
    }
    return total;
}

}  // namespace

// Every key becomes one operand of a single AND step, so only records holding all keys are found.
void SearchAllKeys(const TSearchBuild& build, TDbSpace& space, const TRankedKeys& keys, TIntList& result) {
    std::vector<TStepOperand> operands;
    operands.reserve(keys.size());
    for (const TRankedKey& key : keys) operands.push_back(TStepOperand{key.Key, nullptr});
    EvaluateSearchStep(build, &space, operands, kOpAnd, kAndCapacity, result);
}

void LoadTermWeights(const TSearchBuild& build, TDbSpace& space, TRankedKeys& keys,
                     const std::vector<std::string>* dictionaries) {
    TTermEvaluationState& state = SearchState();
    // Weights stay as they are while term statistics are not collected.
    if (!state.CollectTermStatistics()) return;
    const std::string base = DatabasePath(space);
    std::set<std::string> words;
    LoadDictionary(base + "0.dct", words);
    if (dictionaries != nullptr) {
        for (const std::string& name : *dictionaries) {
            // "0" is skipped because the base dictionary is already loaded.
            if (name != "0" && IsPlainName(name)) LoadDictionary(base + name + ".dct", words);
        }
    }
    const int64_t n = build.Terms->MaxMfn(space);
    const std::string database = TermCountDatabaseKey(space);
    const std::string stamp = InvertedFileStamp(space);
    for (TRankedKey& key : keys) {
        const TTermCountRecord* entry = state.FindTermCount(database, key.Key, stamp);
        if (entry == nullptr) continue;
        // Capping c at N keeps N/c at least 1. Example: N 10000 and c 50 give 200, or 200000 for a
        // dictionary word.
        const int64_t c = std::min<int64_t>(entry->RecordCount, n);
        int64_t w = 0;
        if (c > 0 && n > 0) w = (words.count(Utf8UpperCase(key.Bare)) != 0 ? n * 1000 : n) / c;
        key.Weight = static_cast<int32_t>(std::min<int64_t>(w, std::numeric_limits<int32_t>::max()));
    }
}

int32_t SearchCombination(const TSearchBuild& build, TDbSpace& space, int32_t window, TRankedKeys& keys,
                          bool loadWeights, const std::vector<std::string>* dictionaries,
                          const TIntList& restriction, TIntList& found, bool morphology) {
    TIntList candidates;
    SearchAllKeys(build, space, keys, candidates);
    // Weights are loaded even when the search found nothing.
    if (loadWeights) LoadTermWeights(build, space, keys, dictionaries);
    if (candidates.Count == 0) return 0;
    std::vector<int32_t> kept = ToVector(candidates);
    if (restriction.Count > 0) {
        const std::unordered_set<int32_t> allowed(restriction.Items, restriction.Items + restriction.Count);
        std::erase_if(kept, [&](int32_t m) { return allowed.count(m) == 0; });
    }
    // A record already listed is never listed again.
    const std::unordered_set<int32_t> listed(found.Items, found.Items + found.Count);
    // Removes records that an earlier combination already appended.
    std::erase_if(kept, [&](int32_t m) { return listed.count(m) != 0; });
    // Counted before scoring, so it can exceed the number appended when scoring drops zero-score
    // rows.
    const int32_t count = static_cast<int32_t>(kept.size());
    FromVector(kept, candidates);
    // One candidate without a window needs no ranking, because no chain test can drop it.
    if (count > 0 && keys.size() >= 2 && !(window < 0 && count == 1)) {
        ScoreRecords(build, space, candidates, keys, window, true, morphology);
    }
    for (int32_t i = 0; i < candidates.Count; ++i) found.Add(candidates.Items[i]);
    return count;
}

void ScoreRecords(const TSearchBuild& build, TDbSpace& space, TIntList& candidates, const TRankedKeys& keys,
                  int32_t window, bool chain, bool morphology) {
    // Example: 3 keys x 40000 candidates is 120000 cells, more than the bound, so candidates stay
    // unchanged.
    if (static_cast<int64_t>(keys.size()) * candidates.Count > kMaxScoredCells) return;
    const int32_t n = build.Terms->MaxMfn(space);
    if (n < 1) {
        // No records to rank: never a logarithm of a count below 1.
        candidates.Clear();
        return;
    }
    // K = 2 / log2(N + 1); N of at least 1 keeps the divisor positive.
    const TScoreParams params{window, chain, 2.0 / std::log2(static_cast<double>(n) + 1.0)};
    std::vector<int32_t> rows = ToVector(candidates);
    // Sorted and deduplicated rows let the sink find each posting's record by binary search.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<std::vector<int32_t>> cells(rows.size() * keys.size());
    TPositionSink sink(rows, cells, keys.size());
    for (size_t t = 0; t < keys.size(); ++t) {
        // A key with no text leaves its cells empty, so its pairs contribute nothing.
        if (keys[t].Key.empty()) continue;
        sink.Column = t;
        CollectKeyPositions(build, space, keys[t].Key, morphology, sink);
    }
    // Several forms or terms can report the same position, so each cell is sorted and deduplicated
    // for MergePositions.
    for (auto& cell : cells) {
        std::sort(cell.begin(), cell.end());
        cell.erase(std::unique(cell.begin(), cell.end()), cell.end());
    }
    // Allocated once and reused for every row; ScoreRow clears them itself.
    std::vector<bool> marksA(kChainMarks), marksB(kChainMarks);
    std::vector<std::pair<double, int32_t>> scored;
    for (size_t r = 0; r < rows.size(); ++r) {
        const double score = ScoreRow(cells, r, keys, params, marksA, marksB);
        if (score > 0) scored.emplace_back(score, rows[r]);
    }
    // A stable sort of rows taken in ascending order keeps equal scores in ascending MFN order.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
    candidates.Clear();
    for (const auto& entry : scored) candidates.Add(entry.second);
}

bool NextCombination(int32_t n, int32_t k, std::vector<int32_t>& combination) {
    // combination must hold k ascending values from 1 to n; the rightmost value below its highest
    // allowed value, n - k + i + 1, is raised.
    int32_t i = k - 1;
    while (i >= 0 && combination[static_cast<size_t>(i)] >= n - k + i + 1) --i;
    // Every value is at its highest, so the combination is left unchanged. Example: n 4, k 2 and
    // {3,4}.
    if (i < 0) return true;
    ++combination[static_cast<size_t>(i)];
    // The values after the raised one follow it consecutively. Example: {1,4} becomes {2,3}.
    for (int32_t j = i + 1; j < k; ++j) combination[static_cast<size_t>(j)] = combination[static_cast<size_t>(j - 1)] + 1;
    return false;
}

}  // namespace tolma
