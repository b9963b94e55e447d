// Term highlighting of formatted records: the record's place in the list and
// its MFN go into their placeholders, and every hit term in the visible text
// (outside tags and outside the "<.>" / "<!>" no-highlight spans) is wrapped
// in the highlight markup.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// The placeholders "<--MFNCOUNT-->" (index + 1) and "<--MFN-->" replaced,
// then the request's hit terms highlighted unless S21COLORTERMS is "0".
std::string ColorTerms(TRequestState& state, const std::string& text, int32_t mfn, int32_t index);

// text with every occurrence of the terms (upper case UTF-8) wrapped in
// prefix and suffix; matching ignores letter case and word boundaries. With
// folding switches (letter_forms.h) the text and the terms are compared in
// their one form, folded as the database folds its terms, so that a term
// found through folding is marked where the record writes it otherwise
// (ЛЕС in «лёс», AIDA in «Aïda»); the marks wrap the text as written.
std::string HighlightTerms(std::string_view text, const std::vector<std::string>& terms, std::string_view prefix,
                           std::string_view suffix, uint8_t folding = 0);

// A term to mark (upper case UTF-8). A whole-word term is marked only where
// it stands as a whole word: no character of a word (IsQueryWordCodePoint by
// the alphabet table) right before or after it.
struct THighlightTerm {
    std::string Text;
    bool WholeWord = false;
};

// HighlightTerms with terms of both kinds; alphabet (may be null) decides the
// word characters around a whole-word term.
std::string HighlightTerms(std::string_view text, const std::vector<THighlightTerm>& terms,
                           std::string_view prefix, std::string_view suffix, uint8_t folding,
                           const uint8_t* alphabet);

// text upper-cased letter by letter where the upper case keeps the letter's
// UTF-8 length (so byte positions stay); other bytes unchanged.
std::string UpperCaseSameLength(std::string_view text);

}  // namespace tolma::gateway
