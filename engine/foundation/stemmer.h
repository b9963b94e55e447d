// The Russian stemmer: how many trailing letters of a Windows-1251 word to cut so
// that the forms of one word meet in one stem, and the two exact-match lookups in
// its exception lists (stem_exceptions.h). Stateless; any thread.
#pragma once
#include <cstdint>
#include <string_view>

namespace tolma {

// Least length of the working word (after a final "СЯ" is cut) at which each
// ending group is tried. The engine library and the gateway link the same
// stemmer and differ only in these thresholds.
struct TStemThresholds {
    int32_t FourLetters;
    int32_t ThreeLetters;
    int32_t TwoLetters;
    int32_t OneLetter;
};

// The engine library's build: every stem an ending cut leaves has 4 letters or more.
inline constexpr TStemThresholds kEngineStemThresholds = {8, 7, 6, 5};
// The gateway's build: each group admits words one letter shorter.
inline constexpr TStemThresholds kGatewayStemThresholds = {7, 6, 5, 4};

// Number of characters (0..6) to cut from the end of word, a Windows-1251 text of
// which only the first 255 characters are examined. The word is upper-cased with
// the single-byte "ANSI" casing; a word of fewer than 4 characters, or holding any
// character other than А..Я (0xC0..0xDF) and "-", gives 0. A final "СЯ" counts 2
// and is cut from the working word; then at most one ending group decides (four
// letters, three, two, one, each from its threshold on), consulting the
// exception lists for the endings that need them. Never fails.
int32_t StemEndingLength(std::string_view word,
                         const TStemThresholds& thresholds = kEngineStemThresholds) noexcept;

// True when word equals one of the 1986 exception words (byte for byte, upper
// case Windows-1251). Bisection over entries 1..1986: at most 11 probes.
bool IsStemExceptionWord(std::string_view word) noexcept;

// True when a final part of 10, 9, ..., 3 characters of word equals one of the
// 519 exception endings. The parts are placed by a field of 30 characters: the
// word right-aligned in it, blank-padded on the left; a word of more than 30
// characters fills the field unpadded, so its parts end at its 30th character.
bool HasStemExceptionEnding(std::string_view word) noexcept;

}  // namespace tolma
