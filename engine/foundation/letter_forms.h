// One form of every letter: index terms and search terms pass through
// NormalizeLetters before they reach the dictionary, so a word written with
// composed or decomposed letters (Unicode NFC or NFD) is one term. A database
// may also fold letters (Ё to Е, accents of Latin and Greek letters): its
// index definition's folding file says so, and indexing and search then fold
// alike.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma {

// Folding switches (bits of TDbSpace::LetterFolding).
inline constexpr uint8_t kFoldNone = 0;
// Ё and ё become Е and е.
inline constexpr uint8_t kFoldYo = 1;
// Combining marks on Latin and Greek letters are dropped (É becomes E, Ï
// becomes I); Cyrillic letters keep theirs, so Й stays Й.
inline constexpr uint8_t kFoldAccents = 2;
// Latin letters of their own that no accent fold reaches, as a reader types
// them without them: Ø, Ł, Đ, Ħ, Ŧ and Ð become O, L, D, H, T and D; Æ, Œ
// and Þ become AE, OE and TH; ß and ẞ become SS (terms are in upper case).
inline constexpr uint8_t kFoldLetters = 4;

// The Unicode NFC form of UTF-8 text, folded by the switches. Text that is not
// well-formed UTF-8 (a term in an 8-bit code page) comes back unchanged, and
// so does plain ASCII (without work).
std::string NormalizeLetters(std::string_view text, uint8_t folding = kFoldNone);

// NormalizeLetters in place; ASCII text is not copied.
void NormalizeLettersInPlace(std::string& text, uint8_t folding = kFoldNone);

// NormalizeLetters of a NUL-terminated buffer of capacity bytes (the NUL
// included), in place; a longer result is cut after its last whole character
// that fits.
void NormalizeLettersInBuffer(char* buffer, size_t capacity, uint8_t folding);

// The folding switches named by the lines of a folding file: "YO" (Ё to Е),
// "ACCENTS" and "LETTERS", in any letter case; blank lines and lines that begin with
// ";" are skipped. unknown receives the first line that names no switch
// (empty when every line is known).
uint8_t ParseFoldingLines(std::string_view text, std::string& unknown);

}  // namespace tolma
