// The search expression that finds one dictionary term's records: the term
// written so that the search language reads it as that one key, whatever
// characters it holds (brackets, operators, quotes, a final "$" or "@").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma::gateway {

// An expression of one operand that a request carries unchanged (no markup
// or control character, no "<.>"), that the search page reads (no open quote
// or bracket) and compiles into one step of that operand alone, and that the
// term evaluator reads as exactly key, with no truncation, word forms or
// qualifier taken from the key's own characters; folding is the database's
// letter folding. The first such form of:
//   "KEY"                  the key between double quotes;
//   "KEY$"[...]"KEY "      the range from the key to the key and a blank,
//                          which holds the key alone (a key ending in "$"
//                          or "@", which would truncate or ask for forms);
//   KEY$[...]"KEY "        the same with a bare lower bound, for a key with
//                          a double quote of its own;
//   KEY                    the bare key;
//   "KEY" (G) "KEY"        the key in the same field as itself, which the
//                          context evaluator reads without range marks
//                          (a key holding the omission mark "[...]").
// A key that no form reads whole (one holding "[F]" or "[G]", a markup
// character that a request blanks, "<.>", or a double quote with an operator
// or bracket on each side of it) is searched by its longest beginning before
// its first double quote that can be written, truncated ("BEGINNING$" between
// quotes): the search finds its records among others. Failing even that, the
// key between quotes.
std::string TermSearchExpression(std::string_view key, uint8_t folding);

}  // namespace tolma::gateway
