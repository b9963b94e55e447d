#include "engine/format/unifor/unifor_terms_postings.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_other_db_format.h"
#include "engine/format/unifor/unifor_term_access.h"
#include "engine/foundation/letter_forms.h"
#include "engine/storage/dictionary_search.h"
#include "engine/storage/posting_reader.h"

namespace tolma {
namespace {

// "J" name "," term: the term's number of postings; empty when it is absent.
void TermPostings(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return;
    TTermDatabase database;
    if (!database.OpenTerms(call, rest.substr(0, comma), false)) return;
    std::string key = PrepareTermKey(rest.substr(comma + 1));
    if (FindTerm(*database.Space(), key.data(), true) != 0) return;
    const int32_t total = PostingTotal(*database.Space());
    if (total >= 0) call.Result = std::to_string(total);
}

// Postings of the term of "+3J" (or of the next term when it begins with
// the text), with truncation of every term that begins with it.
int64_t CountPrefixPostings(const UniforCall& call, std::string_view rest) {
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos) return 0;
    std::string_view term = rest.substr(comma + 1);
    const bool truncated = !term.empty() && term.back() == '$';
    if (truncated) term.remove_suffix(1);
    TTermDatabase database;
    if (!database.OpenTerms(call, rest.substr(0, comma), true)) return 0;
    TDbSpace& space = *database.Space();
    std::string key = PrepareTermKey(term);
    // The dictionary's terms are in the database's letter forms: so is the
    // text they are compared with.
    const std::string given = NormalizeLetters(key.c_str(), space.LetterFolding);
    auto beginsWithGiven = [&] { return std::strncmp(key.c_str(), given.c_str(), given.size()) == 0; };
    const int32_t found = FindTerm(space, key.data(), true);
    if (found != 0 && !beginsWithGiven()) return 0;
    int64_t total = std::max(PostingTotal(space), 0);
    while (truncated && NextTerm(space, key.data()) == 0 && beginsWithGiven()) {
        total += std::max(PostingTotal(space), 0);
    }
    return total;
}

// "+3J" name "," term ["$"]
void PrefixPostings(UniforCall& call) { call.Result = std::to_string(CountPrefixPostings(call, call.Rest())); }

// "+P" c name "," term: element c ("0" MFN, "1" tag, "2" occurrence) of the
// term's first posting; an empty name is the call's database.
void FirstPostingElement(UniforCall& call) {
    const std::string_view rest = call.Rest();
    if (rest.size() < 2 || rest[0] < '0' || rest[0] > '2') return;
    const std::string_view names = rest.substr(1);
    const size_t comma = names.find(',');
    if (comma == std::string_view::npos || comma + 1 == names.size()) return;
    TDatabaseLease database;
    if (!database.Open(names.substr(0, comma), call.Context)) return;
    TFirstPosting posting;
    if (!FindFirstPosting(*database.Space(), names.substr(comma + 1), posting)) return;
    const int32_t value = rest[0] == '0' ? posting.Mfn : rest[0] == '1' ? posting.Tag : posting.Occ;
    call.Result = std::to_string(value);
}

constexpr UniforSelector kRows[] = {
    {"J", TermPostings},          // postings of a term
    {"+3J", PrefixPostings},      // postings of a term or a prefix
    {"+3j", PrefixPostings},
    {"+P", FirstPostingElement},  // element of a term's first posting
};

}  // namespace

UniforSelectorTable TermPostingSelectors() { return kRows; }

}  // namespace tolma
