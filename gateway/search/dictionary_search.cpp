/*
 * Finds records similar to a source record through the database's word dictionaries.
 * ReadDictionaryWords gathers the dictionary words. SearchLikeRecord keeps the words whose
 * truncated term reaches the source MFN, then scores every other record by how many of those words
 * it holds. DictionarySearch wraps that search so it runs against one committed state. The search
 * is run again from the caller's restriction whenever EvaluateAtOneCommit calls it. The term cache
 * and the shared SearchState hit tags are touched on every run.
 */
#include "gateway/search/dictionary_search.h"

#include <algorithm>
#include <map>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/unicode_case.h"
#include "engine/search/committed_search.h"
#include "engine/search/exported_term_source.h"
#include "engine/search/step_evaluator.h"
#include "engine/search/term_state.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/search/term_cache.h"

namespace tolma::gateway {

namespace {

constexpr int32_t kStepBits = 40000;
constexpr size_t kLeastWordBytes = 3;  // in the ANSI code page

// An absent or empty "Form Literal" value leaves defaultValue, unless ParseIniInteger sets value
// from it.
int32_t ParamInteger(const TMemIni& web, std::string_view name, int32_t defaultValue) {
    int32_t value = defaultValue;
    ParseIniInteger(web.ReadString("Form Literal", name, ""), value);
    return value;
}

// The ascending MFNs of the records holding a term prefix + word + "$".
void EvaluateWord(TDbSpace* space, const std::string& prefix, const std::string& word, TIntList& mfns) {
    // One operand under kOpAnd, so mfns holds exactly that term's hits; the list is reused between
    // calls and refilled each time.
    const std::vector<TStepOperand> operands{{prefix + word + "$", nullptr}};
    EvaluateSearchStep(GatewaySearchBuild(), space, operands, kOpAnd, kStepBits, mfns);
}

bool Contains(const TIntList& ascending, int32_t mfn) {
    int32_t index = 0;
    return ascending.Find(mfn, index, 1);
}

}  // namespace

TDictionarySearchInput ReadDictionarySearchInput(const TMemIni& web, const TMemIni& server) {
    TDictionarySearchInput input;
    input.SourceMfn = ParamInteger(web, "FT_NEAR_MFN", 0);
    input.Level = ParamInteger(web, "FT_NEARLEVEL", server.ReadInteger("FullText", "RelavtionText", 10));
    input.Coverage = server.ReadInteger("FullText", "RelavtionContext", 7);
    input.Portion = ParamInteger(web, "FT_PORTION", server.ReadInteger("WEB", "MAX_FULLTEXTSEARCH_COUNT", 0));
    const std::string context = web.ReadString("Form Literal", "FT_CONTEXT", "");
    // An empty FT_CONTEXT leaves Names empty, so ReadDictionaryWords falls back to dictionary "0".
    if (!context.empty()) input.Names.push_back(context);
    input.Prefix = web.ReadString("Form Literal", "FT_PREFIX", "K=");
    return input;
}

std::vector<std::string> ReadDictionaryWords(const TDbSpace& space, const std::vector<std::string>& names) {
    std::vector<std::string> chosen = names;
    if (chosen.empty()) chosen.push_back("0");
    std::map<std::string, std::string> words;  // upper-cased UTF-8 -> the word as first read
    const std::string base = space.MstPath == nullptr ? std::string() : space.MstPath;
    for (const std::string& name : chosen) {
        // "0" counts only as the default: among other names it is dropped, so a caller cannot add
        // it to the default.
        if ((name == "0" && chosen.size() > 1) || !IsPlainName(name)) continue;
        std::vector<std::string> lines;
        ReadTextLines(base + name + ".dct", lines);
        for (const std::string& line : lines) {
            const std::string word = Trim(line);
            // emplace keeps the first spelling met, so a word repeated in another case or
            // dictionary appears once, and the map orders the list by its upper-cased form.
            if (!word.empty()) words.emplace(Utf8UpperCase(AnsiToUtf8(word)), word);
        }
    }
    std::vector<std::string> list;
    list.reserve(words.size());
    for (auto& [key, word] : words) list.push_back(std::move(word));
    return list;
}

namespace {

// The search of DictionarySearch, at whatever state it reads.
int32_t SearchLikeRecord(const TDictionarySearchInput& input, TIntList& result, std::vector<std::string>& fullTextWords) {
    SearchState().ClearHitTags();
    fullTextWords.clear();
    if (input.Space == nullptr) return -1;
    const std::vector<std::string> words = ReadDictionaryWords(*input.Space, input.Names);
    if (words.empty()) return -1;

    std::vector<bool> restriction;
    const bool restricted = result.Count > 0;
    const int32_t maxMfn = Tolmamaxmfn(input.Space);
    if (restricted) {
        // The bitmap spans MFNs 0 to maxMfn-1, so restriction MFNs of 0 or less, or of maxMfn and
        // above, are dropped rather than indexed out of range.
        restriction.assign(static_cast<size_t>(std::max(maxMfn, 1)), false);
        for (int32_t i = 0; i < result.Count; ++i) {
            const int32_t mfn = result.Get(i);
            if (mfn > 0 && mfn < maxMfn) restriction[static_cast<size_t>(mfn)] = true;
        }
    }
    result.Clear();
    LoadTermCacheFile(input.Space);

    std::vector<std::string> found;
    TIntList mfns;
    for (const std::string& word : words) {
        // Short words are skipped but still count in words.size() for the coverage test below.
        if (word.size() < kLeastWordBytes) continue;
        const std::string utf8 = Utf8UpperCase(AnsiToUtf8(word));
        EvaluateWord(input.Space, input.Prefix, utf8, mfns);
        if (Contains(mfns, input.SourceMfn)) found.push_back(utf8);
    }
    const int64_t foundCount = static_cast<int64_t>(found.size());
    // Too little coverage answers 0 with an empty result: with 200 words and Coverage 7, at least
    // 14 must reach the source.
    if (foundCount * 100 < static_cast<int64_t>(words.size()) * input.Coverage) return 0;

    std::vector<int32_t> scores(static_cast<size_t>(std::max(maxMfn, 1)), 0);
    int32_t bestMfn = 0, bestScore = 0;
    for (const std::string& word : found) {
        EvaluateWord(input.Space, input.Prefix, word, mfns);
        for (int32_t i = 0; i < mfns.Count; ++i) {
            const int32_t mfn = mfns.Get(i);
            if (mfn <= 0 || mfn >= maxMfn || mfn == input.SourceMfn) continue;
            if (restricted && !restriction[static_cast<size_t>(mfn)]) continue;
            // bestMfn is the first record to reach the top score; it is the fallback when no
            // record passes Level.
            const int32_t score = ++scores[static_cast<size_t>(mfn)];
            if (score > bestScore) {
                bestScore = score;
                bestMfn = mfn;
            }
        }
    }

    std::vector<std::pair<int32_t, int32_t>> candidates;  // (score, MFN)
    for (int32_t mfn = 1; mfn < maxMfn; ++mfn) {
        const int32_t score = scores[static_cast<size_t>(mfn)];
        // With 30 found words and Level 10, a record needs score 3 (300 >= 300). A Level of 0 or
        // less admits every MFN, even unscored ones, which is why the source is excluded again
        // below.
        if (int64_t{score} * 100 >= foundCount * input.Level) candidates.emplace_back(score, mfn);
    }
    // Stable sort on the score alone keeps equal scores in ascending MFN order from the loop
    // above.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [score, mfn] : candidates) {
        if (input.Portion > 0 && result.Count >= input.Portion) break;
        if (mfn != input.SourceMfn) result.Add(mfn);
    }
    if (result.Count == 0 && bestMfn > 0) result.Add(bestMfn);
    return 0;
}

}  // namespace

int32_t DictionarySearch(const TDictionarySearchInput& input, TIntList& result, std::vector<std::string>& fullTextWords) {
    if (input.Space == nullptr) return SearchLikeRecord(input, result, fullTextWords);
    // Every run starts from the restriction the caller gave.
    TIntList given;
    given.Assign(&result);
    int32_t answer = -1;
    if (EvaluateAtOneCommit(GatewaySearchBuild(), input.Space, answer, [&] {
            result.Assign(&given);
            return SearchLikeRecord(input, result, fullTextWords);
        }))
        return answer;
    // When no committed state could be held, partial output from the last attempt is discarded.
    result.Clear();
    fullTextWords.clear();
    return kNearSearchNotFinished;
}

}  // namespace tolma::gateway
