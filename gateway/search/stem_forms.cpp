#include "gateway/search/stem_forms.h"

#include <cstring>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/key_order.h"
#include "engine/foundation/status.h"
#include "engine/foundation/stemmer.h"
#include "engine/search/term_evaluator.h"
#include "engine/search/term_state.h"

namespace tolma::gateway {

namespace {

// The most characters the stemmer cuts: a final "СЯ" and a four-letter ending.
constexpr size_t kLongestCut = 6;

// The Windows-1251 form of an upper-case word is one the stemmer may cut:
// letters А..Я and "-" only (so no Ё, no Latin letter, no digit).
bool StemmerReads(std::string_view ansi) noexcept {
    for (char c : ansi) {
        const auto b = static_cast<unsigned char>(c);
        if (c != '-' && (b < 0xC0 || b > 0xDF)) return false;
    }
    return !ansi.empty();
}

// Characters of an upper-case stem (Cyrillic letters are two bytes, "-" one).
size_t StemLength(std::string_view utf8) noexcept {
    size_t n = 0;
    for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Appends to forms every term from prefix + stem on that begins with it, has
// postings and whose word is a form of word; the scan stops at the first term
// that does not begin so, or where the budget bounds it.
void ScanForms(const TSearchBuild& build, TDbSpace& space, std::string_view prefix, std::string_view word,
               const std::string& stem, std::vector<std::string>& forms) {
    const std::string key = std::string(prefix) + stem;
    if (key.size() >= kTermBufferSize) return;
    TTermSource& terms = *build.Terms;
    char buffer[kTermBufferSize];
    std::memcpy(buffer, key.c_str(), key.size() + 1);
    const int32_t found = terms.Find(space, buffer);
    if (found != 0 && found != kTermNotFound && found != kBeginOfDictionary) return;
    std::string previous;
    for (int64_t keys = 0;; ++keys) {
        const std::string_view term(buffer);
        if (term.substr(0, key.size()) != key || KeyBoundReached(build.Budget, keys)) return;
        const std::string_view rest = term.substr(prefix.size());
        // A form is at most the longest cut longer than the stem.
        if (StemLength(rest) <= StemLength(stem) + kLongestCut && IsForm(rest, word, stem) &&
            terms.PostingCount(space) > 0)
            forms.emplace_back(term);
        previous.assign(term);
        if (terms.NextTerm(space, buffer) != 0 || CompareUtf8(std::string_view(buffer), previous) <= 0)
            return;
    }
}

}  // namespace

// A term's word is a form of the typed word when both have one stem, or when
// one of them is the other's stem: the stemmer cuts ЛЕСКОВА to ЛЕСКОВ but
// ЛЕСКОВ to ЛЕСК, and the one word is found from either.
bool IsForm(std::string_view term, std::string_view word, std::string_view stem) {
    if (term == stem) return true;
    const std::string termStem = GatewayStem(term);
    return termStem == stem || termStem == word;
}

std::string GatewayStem(std::string_view word) {
    const std::string ansi = Utf8ToAnsi(word);
    const int32_t cut = StemEndingLength(std::string_view(ansi).substr(0, 255), kGatewayStemThresholds);
    if (cut <= 0 || static_cast<size_t>(cut) > ansi.size()) return std::string(word);
    return AnsiToUtf8(std::string_view(ansi).substr(0, ansi.size() - static_cast<size_t>(cut)));
}

std::vector<std::string> StemForms(const TSearchBuild& build, TDbSpace& space, std::string_view prefix,
                                   std::string_view word) {
    std::vector<std::string> forms;
    const std::string stem = GatewayStem(word);
    // The shortest stem an ending cut leaves: the one-letter ending's least word length less one.
    const size_t shortest = static_cast<size_t>(kGatewayStemThresholds.OneLetter - 1);
    if (StemmerReads(Utf8ToAnsi(stem)) && StemLength(stem) >= shortest)
        ScanForms(build, space, prefix, word, stem, forms);
    if (forms.empty()) forms.push_back(std::string(prefix) + std::string(word));
    return forms;
}

}  // namespace tolma::gateway
