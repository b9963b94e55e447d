// The search-term evaluator: one operand of a step (index prefix, "$" right
// truncation, "@" word forms, double quotes, "[...]" ranges, "/(" tag
// qualifiers) turned into record, tag and occurrence bits; and the pieces of
// it that the context evaluator shares (taking a term apart, word forms, the
// dictionary scan).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/key_lists.h"
#include "engine/foundation/letter_forms.h"
#include "engine/search/term_state.h"
#include "engine/search/term_source.h"

namespace tolma {

// Keys and word forms are cut to this many bytes.
inline constexpr size_t kMaxTermBytes = 255;

// A term taken apart.
struct TParsedTerm {
    std::string Key;          // the dictionary key (or its beginning)
    bool Range = false;       // Key [...] Upper
    std::string Upper;        // upper bound of a range
    bool UpperTruncation = false;
    bool WordForms = false;   // "@" with a morphology database installed
    bool Truncation = false;  // "$"
    std::vector<int32_t> QualifierTags;  // empty: any tag
};

// Takes term apart: range (when ranges is true), quotes and qualifier, "@" or
// "$", the 255-byte cut, the qualifier tags (pieces that are not numbers above
// 0 are ignored). The key and the upper bound are brought to the one form of
// their letters (NormalizeLetters with the database's folding), as index
// terms are.
TParsedTerm ParseSearchTerm(std::string_view term, bool ranges, bool morphologyInstalled,
                            uint8_t folding = kFoldNone);

// Receives the postings of a dictionary scan.
class TPostingSink {
public:
    virtual ~TPostingSink() = default;
    // A posting of the current key; false ends that key's postings.
    virtual bool Take(const TPostingTuple& posting) = 0;
    // Postings of the current key in reading order, as many calls of Take;
    // false as soon as one of them ends the key's postings.
    virtual bool TakeRun(const TPostingTuple* postings, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            if (!Take(postings[i])) return false;
        }
        return true;
    }
    // A key whose postings are about to be read, with its posting count.
    virtual void BeginKey(int32_t /*postings*/) {}
};

// The forms of the word in term (after the index prefix) from the installed
// morphology database: term itself first, then field 10 and the fields 20 of
// the records of key "K=" + word (of its first record only when firstOnly),
// prefixed, upper-cased, cut, without case-insensitive repeats. False (forms
// empty) when the key is not in the morphology database.
bool LookupWordForms(const TSearchBuild& build, const std::string& term, bool firstOnly,
                     std::vector<std::string>& forms);

// A word (the key without the index prefix) that the morphology database
// lacks: from minLength ANSI characters on, truncation and the stemmer's
// ending cut from the key.
void ApplyStemRule(const TSearchBuild& build, TParsedTerm& term, int32_t minLength);

// True when the scan (keys read by it so far) or the whole search has read
// as many keys as the budget allows (null: no bound), or has done all its
// work (cut); else the next key is counted, as a key and as a unit of work.
bool KeyBoundReached(TSearchBudget* budget, int64_t keys);

// Reads the postings of every form found exactly with postings.
void ScanWordForms(const TSearchBuild& build, TDbSpace& space, const std::vector<std::string>& forms,
                   TPostingSink& sink);
// The plain path: the key, every key it begins (truncation) or every key up
// to the upper bound (range).
void ScanKeys(const TSearchBuild& build, TDbSpace& space, const TParsedTerm& term, TPostingSink& sink);

// Evaluates one term operand: sets bit MFN - 1 in mfns (tag - 1 in tags and
// occurrence - 1 in occurrences when given) for every posting the term stands
// for. Bounds: -1 none; any bound 0 reads nothing; postings above maxMfn end a
// key; with tags / occurrences given, postings above maxTag / maxOcc are
// skipped. Statistics and the hit tag map as the state's switches say; the
// count cache serves and takes only complete evaluations (no bound, no tag or
// occurrence sets, no qualifier, no within set). When accepted is given, every
// accepted posting is appended to it as a tuple, in reading order. With within
// given (the records an AND already holds), the postings are merged with it on
// the record: only those of its records set MFN bits and are appended to
// accepted, while everything else (the set's size, tags, occurrences, hit
// tags, postings read) stays as without it, so that the bounds the step
// derives and the search budget come out the same. Always 0.
int32_t EvaluateSearchTerm(const TSearchBuild& build, TDbSpace& space, std::string_view term, uint8_t code,
                           TBitList& mfns, TBitList* tags, TBitList* occurrences, int32_t maxMfn, int32_t maxTag,
                           int32_t maxOcc, std::vector<TPostingTuple>* accepted = nullptr,
                           const TBitList* within = nullptr);

}  // namespace tolma
