/*
 * Adapts the search units to the format layer's search selectors. InstallUniforSearchHooks fills a
 * TUniforSearchHooks with five local functions and registers it through SetUniforSearchHooks.
 * Expression searches and ranked full-text searches both run with LibrarySearchBuild(). The
 * morphology, prefix and tag-switch hooks read and write the process-wide SearchState(), so what
 * they set applies to every later term evaluation.
 */
#include "engine/search/unifor_search_bridge.h"

#include "engine/format/unifor/unifor_search_selectors.h"
#include "engine/search/library_term_source.h"
#include "engine/search/ranked_fulltext.h"
#include "engine/search/search_driver.h"
#include "engine/search/term_state.h"

namespace tolma {
namespace {

// Candidate limit of the selectors' ranked searches.
constexpr int32_t kSelectorRankedMaximum = 1000000;

int32_t RunExpression(TDbSpace& space, const std::string& expression, TIntList& hits) {
    return RunSearchExpression(LibrarySearchBuild(), &space, expression, hits);
}

// Ranked search with Window set to -1 and a cap of one million candidates; the found terms go to a
// local TFoundTerms that is discarded on return.
int32_t RankedFullText(TDbSpace& space, const std::string& words, const std::string& filter, bool morphology,
                       const std::string& prefix, TIntList& hits) {
    TFullTextQuery query;
    query.Filter = filter;
    query.Ranked.Morphology = morphology;
    query.Ranked.Prefix = prefix;
    query.Ranked.Window = -1;
    query.Ranked.Maximum = kSelectorRankedMaximum;
    TFoundTerms found;
    query.Ranked.FoundTerms = &found;
    return RankedFullTextSearch(LibrarySearchBuild(), space, words, query, hits);
}

void SetMorphology(TDbSpace* morphology, const std::string& prefix) {
    SearchState().SetMorphologyDatabase(morphology, prefix);
}

std::string InstalledPrefix() { return SearchState().IndexPrefix(); }

void SetUseTags(bool on) { SearchState().SetUseTagsInSearch(on); }

}  // namespace

void InstallUniforSearchHooks() {
    TUniforSearchHooks hooks;
    hooks.RunExpression = RunExpression;
    hooks.RankedFullText = RankedFullText;
    hooks.SetMorphology = SetMorphology;
    hooks.InstalledPrefix = InstalledPrefix;
    hooks.SetUseTagsInSearch = SetUseTags;
    SetUniforSearchHooks(hooks);
}

}  // namespace tolma
