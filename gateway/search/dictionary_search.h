// The search for records like one given record: the words of the database's
// word dictionaries that the record's terms hold are looked up as truncated
// terms, and the records sharing enough of them are ranked by how many.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/int_list.h"
#include "engine/foundation/ini_file.h"
#include "include/tolma64.h"

namespace tolma::gateway {

struct TDictionarySearchInput {
    TDbSpace* Space = nullptr;  // the database, open
    int32_t SourceMfn = 0;      // FT_NEAR_MFN
    int32_t Level = 10;         // percent of the found words a candidate shares
    int32_t Coverage = 7;       // percent of the dictionary words the source must hold
    int32_t Portion = 0;        // most MFNs returned; 0 or less: no limit
    std::vector<std::string> Names;  // dictionary names; empty: the default "0"
    std::string Prefix = "K=";
};

// The inputs from the request's parameters and the server ini: FT_NEAR_MFN,
// FT_NEARLEVEL else [FullText] RelavtionText, [FullText] RelavtionContext,
// FT_PORTION else [WEB] MAX_FULLTEXTSEARCH_COUNT, FT_CONTEXT, FT_PREFIX.
// Space is left for the caller.
TDictionarySearchInput ReadDictionarySearchInput(const TMemIni& web, const TMemIni& server);

// The dictionary words: for each name (the default "0" when there are none;
// "0" skipped among others) the lines of master-file path + name + ".dct" in
// the ANSI code page, sorted without duplicates regardless of letter case.
// Names that are not plain file names are skipped.
std::vector<std::string> ReadDictionaryWords(const TDbSpace& space, const std::vector<std::string>& names);

// DictionarySearch's answer when its search could not be finished at one
// committed state of the database.
inline constexpr int32_t kNearSearchNotFinished = -2;

// Runs the search, at one committed state of the database. A non-empty
// result on entry restricts the hits to its MFNs. -1 when there is no
// dictionary word (result untouched); kNearSearchNotFinished when the search
// could not be finished (result empty); otherwise 0 with the MFNs found in
// result, best first (equal scores in MFN order), never the source.
// fullTextWords is emptied.
int32_t DictionarySearch(const TDictionarySearchInput& input, TIntList& result, std::vector<std::string>& fullTextWords);

}  // namespace tolma::gateway
