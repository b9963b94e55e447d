// Query words of the ranked free-text search: a text split into upper-case
// words with their ordinals, the key form each word is searched in (exact,
// truncation, stem or word forms) and the word forms of a morphology database.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/search/term_source.h"

namespace tolma {

// One query word: upper-case UTF-8 text (a single word that stood between two
// double quotes or bars keeps a double quote at each end) and a number that is
// first the word's ordinal, then the driver's found flag, then its weight.
struct TQueryWord {
    std::string Text;
    int32_t Value = 0;
};
using TQueryWords = std::vector<TQueryWord>;

// Bytes a query word keeps; the characters that start at or after this byte
// are dropped.
inline constexpr size_t kQueryWordLimit = 32000;

// Splits text into words: the characters of IsQueryWordCodePoint (ASCII
// letters and digits, ASCII bytes the context's alphabet table marks, and
// beyond ASCII the characters that belong to an index term's word) are word
// characters. Words are upper-cased; stop words of space are dropped; a
// repeated word keeps its first ordinal; every kept or repeated word takes an
// ordinal from 1. words is emptied first. At most maxWords different words
// are kept (0: no bound): the text from the first word over the bound on is
// not read, and the answer is then false.
bool SplitQueryWords(const TDbSpace& space, std::string_view text, const uint8_t* alphabet, TQueryWords& words,
                     size_t maxWords = 0);

// The bound on query words of build's search budget (0: none); a split that
// it cuts cuts the search.
inline size_t QueryWordBound(const TSearchBuild& build) {
    return build.Budget != nullptr && build.Budget->MaxQueryWords > 0 ? static_cast<size_t>(build.Budget->MaxQueryWords)
                                                                       : 0;
}

// The key of an ANSI word: upper = the word upper-cased (ANSI casing); with
// morphology the result is upper + "@", otherwise the stem (the word minus the
// stemmer's ending, the stemmer reading at most 255 characters) + "$".
std::string MakeTermKey(const TSearchBuild& build, std::string_view ansiWord, std::string& upper, bool morphology);

// The key (without index prefix) that the ranked search searches for a query
// word: a quoted word without its quotes, exactly; from build's long-word
// length on, word + "$" (a "?" in it, or nothing to cut), stem + "$", or with
// morphology word + "@"; a shorter word with morphology word + "@"; otherwise
// the word itself.
std::string QueryWordKey(const TSearchBuild& build, const std::string& word, bool morphology);

// The word forms of an "@" key from the installed morphology database, as
// complete keys of the searched database (installed index prefix in front,
// upper-cased): field 10 then each field 20 of the record of the first
// posting of "K=" + word. False when the key does not end with "@", no
// database is installed or the word is not there; true with forms empty when
// its record cannot be read.
bool LookupRankedWordForms(const TSearchBuild& build, std::string_view key, std::vector<std::string>& forms);

// The "$" key of the stem of an "@" key (the "@" removed): used when the
// morphology database has no forms for it.
std::string StemTruncationKey(const TSearchBuild& build, std::string_view key);

}  // namespace tolma
