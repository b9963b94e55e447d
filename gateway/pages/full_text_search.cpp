/*
 * Selects records by full text. FullTextPortion derives the bound from the database size, the
 * server ini and the request. FullTextSearch then takes one of two paths. One is the ranked
 * search, narrowed by the search expression and an optional filter format. The other is the
 * dictionary search for records like one record. Either path fills a TIntList that is copied into
 * state.Results and fills state.FullTextWords, while state.WorkList is reused to hold the
 * FT_CONTEXT dictionary.
 */
#include "gateway/pages/full_text_search.h"

#include "engine/foundation/ini_file.h"
#include "engine/foundation/int_list.h"
#include "engine/search/ranked_fulltext.h"
#include "engine/search/term_source.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/search/dictionary_search.h"

namespace tolma::gateway {

namespace {

// The words of the found terms, each repeated as often as its count says.
std::vector<std::string> ExpandFoundTerms(const TFoundTerms& found) {
    std::vector<std::string> words;
    for (const auto& [word, count] : found)
        for (int32_t k = 0; k < count; ++k) words.push_back(word);
    // For {("ab", 2), ("cd", 1)} the result is ab, ab, cd; a count of zero or less adds nothing.
    return words;
}

}  // namespace

int32_t FullTextPortion(const TRequestState& state) {
    const int32_t size = Tolmamaxmfn(state.Main);
    // The database size is the default when the ini has no such key.
    const int32_t limit = state.Server.ReadInteger("WEB", "MAX_FULLTEXTSEARCH_COUNT", size);
    const int32_t requested = state.GetIntParam("FT_PORTION", limit);
    // An FT_PORTION of zero, a negative one or one at or above the limit gives the limit. With
    // limit 500, FT_PORTION 900 gives 500 and FT_PORTION 100 gives 100.
    return requested > 0 && requested < limit ? requested : limit;
}

bool FullTextSearch(TRequestState& state, const std::string& request, int32_t nearMfn, const std::string& filter) {
    const int32_t portion = FullTextPortion(state);
    const std::string context = state.GetParam("FT_CONTEXT", "");
    state.WorkList.clear();
    // The context is the only dictionary, and the ranked query points at WorkList only when it
    // holds one (see below).
    if (!context.empty()) state.WorkList.push_back(context);
    TIntList found;
    bool finished = true;
    if (nearMfn <= 0) {
        TFoundTerms terms;
        TFullTextQuery query;
        query.Filter = state.SearchExpression;
        // The filter is a format of the database's format folder, never program text.
        if (!filter.empty()) query.Format = "@" + JoinPath(state.Folders.DatabaseDir, filter);
        query.Ranked.Morphology = state.Morphology != nullptr;
        query.Ranked.Prefix = state.GetParam("FT_PREFIX", "K=");
        query.Ranked.Window = state.GetIntParam("FT_DISTANCE", -1);
        query.Ranked.Dictionaries = state.WorkList.empty() ? nullptr : &state.WorkList;
        query.Ranked.Maximum = portion;
        query.Ranked.FoundTerms = &terms;
        // A negative return from the ranked search counts as not finished.
        finished = RankedFullTextSearch(state.SearchBuild(), *state.Main, request, query, found) >= 0;
        state.FullTextWords = ExpandFoundTerms(terms);
    } else {
        TDictionarySearchInput input = ReadDictionarySearchInput(state.Web, state.Server);
        input.Space = state.Main;
        input.Portion = portion;
        // The dictionary path writes its found words straight into state.FullTextWords.
        finished = DictionarySearch(input, found, state.FullTextWords) != kNearSearchNotFinished;
    }
    state.Results.clear();
    // Results are replaced whole, in the order the search found them.
    for (int32_t i = 0; i < found.Count; ++i) state.Results.push_back(found.Get(i));
    return finished;
}

}  // namespace tolma::gateway
