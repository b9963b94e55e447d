/*
 * Finds the dictionary term after or before a given term that has at least one posting. Neighbour
 * opens the database named before the comma through TTermDatabase and looks up the prepared key
 * with FindTerm. It then steps with NextTerm or PrevTerm past terms whose posting total is zero.
 * The key buffer is the search key and also receives each term stepped to, so the result is read
 * from it.
 */
#include "engine/format/unifor/unifor_dictionary_neighbours.h"

#include "engine/format/unifor/unifor_term_access.h"
#include "engine/foundation/status.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/posting_reader.h"

namespace tolma {
namespace {

// The term at the cursor has at least one posting.
bool HasPostings(TDbSpace& space) { return PostingTotal(space) > 0; }

// Bytes up to 32, blanks and control characters, are removed from both ends.
std::string TrimBlanks(const char* text) {
    std::string_view t(text);
    while (!t.empty() && static_cast<uint8_t>(t.front()) <= 32) t.remove_prefix(1);
    while (!t.empty() && static_cast<uint8_t>(t.back()) <= 32) t.remove_suffix(1);
    return std::string(t);
}

// database "," term; forward: "+9N", else "+9P".
void Neighbour(UniforCall& call, bool forward) {
    const std::string_view rest = call.Rest();
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return;
    TTermDatabase database;
    if (!database.OpenTerms(call, rest.substr(0, comma), false)) return;
    TDbSpace& space = *database.Space();
    std::string key = PrepareTermKey(rest.substr(comma + 1));
    const int32_t found = FindTerm(space, key.data(), true);
    // Not found, or standing at either end of the dictionary, still leaves a cursor to step from.
    // Other codes give no result.
    if (found != kOk && found != kTermNotFound && found != kEndOfDictionary && found != kBeginOfDictionary) return;
    if (forward) {
        // Only when the exact term was not found and the term under the cursor has postings is no
        // step taken. Every other case steps forward at least once.
        if (found != kTermNotFound || !HasPostings(space)) {
            do {
                if (NextTerm(space, key.data()) != 0) return;
            } while (!HasPostings(space));
        }
    } else {
        do {
            if (PrevTerm(space, key.data()) != 0) return;
        } while (!HasPostings(space));
    }
    call.Result = TrimBlanks(key.c_str());
}

void NextNeighbour(UniforCall& call) { Neighbour(call, true); }
void PreviousNeighbour(UniforCall& call) { Neighbour(call, false); }

constexpr UniforSelector kRows[] = {
    {"+9N", NextNeighbour},      // next term with postings
    {"+9P", PreviousNeighbour},  // previous term with postings
};

}  // namespace

UniforSelectorTable DictionaryNeighbourSelectors() { return kRows; }

}  // namespace tolma
