// The word splitter: cuts UTF-8 text into words by an alphabet table, upper-cases
// them, optionally cuts them to their stems (stemmer.h), drops stop words and
// appends each word with its ordinal to a TPList. Used for the word-by-word
// index terms, the format functions and the ranked search.
#pragma once
#include <cstdint>

#include "engine/foundation/letter_forms.h"
#include "engine/foundation/stemmer.h"
#include "engine/foundation/text_list.h"

namespace tolma {

// Longest word kept, in bytes; the rest of a longer word is dropped.
inline constexpr int32_t kSplitterWordLimit = 32000;

// Alphabet table convention (the same for every 256-byte character table of the
// system, TDbSpace::AlphabetTable included): entry c - 1 describes the byte c
// (1..255). The byte c is a word character when alphabet[c - 1] == 1; any other
// value makes it a separator; the NUL byte ends the text.
inline bool IsWordByte(const uint8_t* alphabet, uint8_t c) noexcept {
    return c != 0 && alphabet[c - 1] == 1;
}

// Whether the character cp belongs to a word of an index term, by the rule of
// IsWordCharacterAt: a character below 0x80 when the table marks its byte;
// any other when the table marks the first byte of its UTF-8 form and Unicode
// calls it a letter, a decimal digit, a letter number or a combining mark. A
// null table marks no byte below 0x80 and every byte from 0x80 up.
bool IsWordCodePoint(const uint8_t* alphabet, char32_t cp) noexcept;

// Whether the character cp belongs to a word that a reader types: an ASCII
// letter or digit, an ASCII byte the table marks (a null table marks none),
// or a character beyond ASCII that belongs to an index term's word
// (IsWordCodePoint). So a typographic apostrophe, quotation marks, dashes and
// ellipses (U+2019, U+00AB, U+2014, U+2026) separate the words of a search as
// they separate the words of the index.
bool IsQueryWordCodePoint(const uint8_t* alphabet, char32_t cp) noexcept;

// Whether the character that starts at p (p < end) belongs to a word; length
// receives its length in bytes (1 to 4) either way. A byte below 0x80 is decided by the
// table alone. A well-formed multi-byte UTF-8 character lies beyond the
// table's single-byte range: it belongs to a word only when the table marks
// its first byte AND Unicode calls it a letter, a digit or a combining mark
// (so quotation marks, dashes and ellipses such as U+00AB, U+2014, U+2026 and
// pictographs separate words even though the default table marks all bytes
// from 0x80 up). A byte that starts no well-formed character (text in an 8-bit
// code page) is decided by the table, one byte at a time.
bool IsWordCharacterAt(const uint8_t* alphabet, const char* p, const char* end, size_t& length) noexcept;

// Splits the NUL-terminated UTF-8 text into runs of word characters
// (WordCharacterLength). Each word:
//  1. is upper-cased (UpperCaseUtf8InPlace; a word that is not well-formed UTF-8
//     becomes the empty word, which is still emitted) and brought to its one
//     form (NormalizeLetters: Unicode NFC, folded by the folding switches);
//  2. when stem is on and its Windows-1251 form is longer than 4 characters,
//     loses the StemEndingLength(thresholds) last characters;
//  3. is looked up in stopWords (sorted by byte order, TPList::Find) and, when
//     absent, appended to output with its ordinal as value.
// Every word, stop word or not, takes an ordinal, from 1. Bytes of a word beyond
// kSplitterWordLimit are dropped, and so is a character cut by that limit.
// Answers 0, or -1 when text, stopWords, output or alphabet is null (nothing is
// appended) or when memory runs out (the words appended so far stay).
int32_t SplitTextIntoWords(const char* text, const TPList* stopWords, TPList* output,
                           const uint8_t* alphabet, bool stem,
                           const TStemThresholds& thresholds = kEngineStemThresholds,
                           uint8_t folding = kFoldNone) noexcept;

}  // namespace tolma
