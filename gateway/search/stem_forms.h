// The forms of a typed word in a database's word index: the dictionary terms
// of the word's prefix that share the typed word's stem by the gateway's
// stemmer. A word searched "with its endings" finds these forms exactly, and
// not the longer words that merely begin with its stem.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/search/term_source.h"
#include "include/tolma64.h"

namespace tolma::gateway {

// The stem of an upper-case UTF-8 word by the gateway's stemmer (its
// Windows-1251 form, of which at most 255 characters are looked at); the word
// itself when the stemmer cuts nothing.
std::string GatewayStem(std::string_view word);

// Whether a dictionary word (term without its prefix) is a form of the typed
// word whose stem is stem: the two have one stem, or one of them is the
// other's stem (the stemmer cuts ЛЕСКОВА to ЛЕСКОВ but ЛЕСКОВ to ЛЕСК).
bool IsForm(std::string_view term, std::string_view word, std::string_view stem);

// The forms of word (upper case, its letters in the database's one form, no
// prefix): every term prefix + w of the dictionary of space that has postings
// and whose w is a form of word (IsForm), in dictionary order. Only a stem that the
// stemmer could have left (Cyrillic letters and "-", at least as long as its
// shortest stem) is looked for among longer terms; any other word is its own
// only form. The scan visits the terms that begin with prefix + stem and is
// bound by build's budget (keys per scan, keys and work of the search: a
// bound reached sets Cut and keeps the forms found so far). When no form is
// found, the answer is prefix + word alone, which the search then does not
// find.
std::vector<std::string> StemForms(const TSearchBuild& build, TDbSpace& space, std::string_view prefix,
                                   std::string_view word);

}  // namespace tolma::gateway
