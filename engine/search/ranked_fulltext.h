// The entry of the ranked free-text search: exact-word pre-selection, the
// Boolean filter expression, the format filter, and the term statistics the
// weights are drawn from, switched on for the search and emptied after it.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/int_list.h"
#include "engine/search/ranked_driver.h"
#include "engine/search/term_source.h"

namespace tolma {

// What a ranked full-text search is given besides the query text.
struct TFullTextQuery {
    std::string Exact;    // words every record must hold (empty: none)
    std::string Filter;   // search expression the records must satisfy (empty: none)
    std::string Format;   // format that must print "1" for a record (empty: none)
    TRankedQuery Ranked;  // morphology, prefix, window, dictionaries, maximum, found terms
};

// Ranked MFNs of text, best first, into results (emptied first), read at one
// committed state of the database (committed_search.h). When exact words
// were given, every found-terms item ends with "+" and their keys. Term
// statistics are on for the call and restored after it on every way out;
// the count cache is emptied at the end. 0; -1 when the search could not be
// finished at one committed state (results and found terms empty): never an
// empty answer taken for one that found nothing.
int32_t RankedFullTextSearch(const TSearchBuild& build, TDbSpace& space, std::string_view text,
                             const TFullTextQuery& query, TIntList& results);

// results in: pre-selected records (empty: none); out: the ranked records
// that pass the filter expression and the format filter.
void RankedSearchFiltered(const TSearchBuild& build, TDbSpace& space, std::string_view text,
                          const TFullTextQuery& query, TIntList& results);

// Whether a format filter's output keeps its record: a single "1"; for longer
// texts a "1" among (all: every one of) the characters before the last.
bool FormatFilterPasses(std::string_view text, bool all);

}  // namespace tolma
