/*
 * Counts the trailing letters to cut from an uppercased Windows-1251 word. Endings are packed into
 * integers at compile time and the word's tail is packed the same way, so each ending group is a
 * small linear search. Groups run from four letters down to one, and the first match decides. Some
 * endings also consult the exception words or the exception endings, both found by bisection over
 * sorted tables. A final СЯ is removed first and its two letters are added to whatever follows.
 */
#include "engine/foundation/stemmer.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/stem_exceptions.h"

namespace tolma {
namespace {

// An ending of up to four letters packed into one number, first letter in the
// highest used byte, so that the last n bytes of a word compare in one step.
// Pack takes the ending as UTF-8 capitals А..Я (D0 90..D0 AF) and packs their
// Windows-1251 codes (0xC0..0xDF).
constexpr uint32_t Pack(const char* utf8) {
    uint32_t packed = 0;
    for (const char* p = utf8; *p != '\0'; p += 2) {
        const unsigned lead = static_cast<unsigned char>(p[0]);
        const unsigned next = static_cast<unsigned char>(p[1]);
        // Reaching the throw stops the constexpr arrays below from compiling, so a bad literal
        // cannot slip in; for example Pack("ЕМУ") gives 0xC5CCD3.
        if (lead != 0xD0 || next < 0x90 || next > 0xAF) throw "ending letters must be А..Я";
        packed = (packed << 8) | (0xC0 + (next - 0x90));
    }
    return packed;
}

// Uses the same byte order as Pack, so a tail equals a packed ending exactly when the bytes match;
// callers keep n at most length.
inline uint32_t PackTail(const uint8_t* word, size_t length, size_t n) noexcept {
    uint32_t packed = 0;
    for (size_t i = length - n; i < length; ++i) packed = (packed << 8) | word[i];
    return packed;
}

template <size_t N>
constexpr bool Contains(const std::array<uint32_t, N>& list, uint32_t ending) {
    return std::find(list.begin(), list.end(), ending) != list.end();
}

constexpr std::array<uint32_t, 4> kFourLetters = {Pack("ЬЕГО"), Pack("ЬЯМИ"), Pack("ЬЕМУ"),
                                                  Pack("ЬИМИ")};
constexpr std::array<uint32_t, 7> kThreePlain = {Pack("ЫМИ"), Pack("УМЯ"), Pack("ЬМЯ"), Pack("ЬЕЙ"),
                                                 Pack("ЬЯХ"), Pack("ЬЯМ"), Pack("ЬИМ")};
constexpr std::array<uint32_t, 9> kThreeExceptionTested = {
    Pack("ОГО"), Pack("АМИ"), Pack("ЕГО"), Pack("ЯМИ"), Pack("ИМИ"),
    Pack("ОМУ"), Pack("ЕМЯ"), Pack("ЕМУ"), Pack("ЕМИ")};
constexpr std::array<uint32_t, 3> kThreeWordTested = {Pack("ЬЕВ"), Pack("ЬЕМ"), Pack("ЬИХ")};
constexpr std::array<uint32_t, 5> kTwoPlain = {Pack("ЬЮ"), Pack("ЬЕ"), Pack("ЬЯ"), Pack("ЬИ"),
                                               Pack("ЮЮ")};
constexpr std::array<uint32_t, 13> kTwoExceptionTested = {
    Pack("ИЕ"), Pack("ОЙ"), Pack("ЫЕ"), Pack("ИЙ"), Pack("АЯ"), Pack("ЕЙ"), Pack("ОЕ"),
    Pack("ЫЙ"), Pack("ЕЕ"), Pack("УЮ"), Pack("ЯЯ"), Pack("ОЮ"), Pack("ЕЮ")};
constexpr std::array<uint32_t, 3> kTwoEndingTested = {Pack("ИЕ"), Pack("ИЙ"), Pack("ЕЕ")};
constexpr std::array<uint32_t, 15> kTwoWordTested = {
    Pack("ЫХ"), Pack("ОВ"), Pack("ОМ"), Pack("ИХ"), Pack("ЕМ"), Pack("АХ"), Pack("ЫМ"), Pack("ЯХ"),
    Pack("ИМ"), Pack("АМ"), Pack("ЯМ"), Pack("УХ"), Pack("ЕВ"), Pack("ЕХ"), Pack("УМ")};
constexpr std::array<uint32_t, 10> kOneLetter = {Pack("И"), Pack("Я"), Pack("Е"), Pack("А"),
                                                 Pack("Й"), Pack("О"), Pack("Ы"), Pack("Ь"),
                                                 Pack("Ю"), Pack("У")};

constexpr uint32_t kEmu = Pack("ЕМУ");
constexpr uint32_t kSoftEmu = Pack("ЬЕМУ");
constexpr uint32_t kEv = Pack("ЕВ");
constexpr uint32_t kShortI = Pack("Й");
constexpr uint32_t kReflexive = Pack("СЯ");

constexpr size_t kExaminedLength = 255;  // the stemmer looks at no more of a word
constexpr size_t kEndingField = 30;      // width of the field that places ending parts

// Bisection over entries 1..count of list (entry k at index k - 1), comparing
// unsigned bytes with a prefix ordering first.
bool Bisect(const std::string_view* list, int count, std::string_view key) noexcept {
    // Bounds are one-based: high starts at count, and a count of 0 returns false without a probe.
    int low = 1;
    int high = count;
    while (low <= high) {
        const int probe = (low + high) / 2;
        const int order = key.compare(list[probe - 1]);  // char_traits<char>: unsigned bytes
        if (order == 0) return true;
        if (order < 0)
            high = probe - 1;
        else
            low = probe + 1;
    }
    return false;
}

}  // namespace

bool IsStemExceptionWord(std::string_view word) noexcept {
    if (word.empty()) return false;
    return Bisect(StemExceptionWords, kStemExceptionWordCount, word);
}

bool HasStemExceptionEnding(std::string_view word) noexcept {
    // n is unsigned, so the loop ends after n = 3 without wrapping. For a word of more than 30
    // characters, n = 4 takes indices 26..29, the last four of its first 30. For a 5-letter word,
    // n = 10..6 are skipped and n = 5 tests the whole word.
    for (size_t n = 10; n >= 3; --n) {
        std::string_view part;
        if (word.size() <= kEndingField) {
            if (n > word.size()) continue;  // the part would begin with blanks: no entry holds one
            part = word.substr(word.size() - n);
        } else {
            part = word.substr(kEndingField - n, n);
        }
        if (Bisect(StemExceptionEndings, kStemExceptionEndingCount, part)) return true;
    }
    return false;
}

int32_t StemEndingLength(std::string_view word, const TStemThresholds& thresholds) noexcept {
    size_t length = std::min(word.size(), kExaminedLength);
    if (length <= 3) return 0;
    uint8_t w[kExaminedLength];
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = AnsiUpperChar(static_cast<uint8_t>(word[i]));
        // Uppercasing comes first, so lowercase Cyrillic passes; any other byte except '-' gives
        // 0.
        if ((c < 0xC0 || c > 0xDF) && c != '-') return 0;
        w[i] = c;
    }
    int32_t cut = 0;
    // The reflexive cut is added to every result below, even when no group matches; a 9-letter
    // word ending in СЯ meets the thresholds as a 7-letter one.
    if (PackTail(w, length, 2) == kReflexive) {
        cut = 2;
        length -= 2;
    }
    const std::string_view v(reinterpret_cast<const char*>(w), length);
    const int32_t l = static_cast<int32_t>(length);

    // The extra l >= 4 check, and its kin below, keeps PackTail inside w when a caller's threshold
    // is lower than the ending's size.
    if (l >= thresholds.FourLetters && l >= 4) {
        const uint32_t e = PackTail(w, length, 4);
        if (Contains(kFourLetters, e)) {
            if (e == kSoftEmu) return cut + (IsStemExceptionWord(v) ? 1 : 4);
            return cut + 4;
        }
    }
    if (l >= thresholds.ThreeLetters && l >= 3) {
        const uint32_t e = PackTail(w, length, 3);
        if (Contains(kThreePlain, e)) return cut + 3;
        // Exception words lose only one letter. Other endings here cut three, except ЕМУ, which
        // cuts one when the word has an exception ending.
        if (Contains(kThreeExceptionTested, e)) {
            if (IsStemExceptionWord(v)) return cut + 1;
            if (e != kEmu) return cut + 3;
            return cut + (HasStemExceptionEnding(v) ? 1 : 3);
        }
        // An exception word ending in one of these loses nothing.
        if (Contains(kThreeWordTested, e)) return cut + (IsStemExceptionWord(v) ? 0 : 3);
    }
    if (l >= thresholds.TwoLetters && l >= 2) {
        const uint32_t e = PackTail(w, length, 2);
        if (Contains(kTwoPlain, e)) return cut + 2;
        // Exception words lose one letter. Of the others, only ИЕ, ИЙ and ЕЕ consult the exception
        // endings, cutting one instead of two when one is found.
        if (Contains(kTwoExceptionTested, e)) {
            if (IsStemExceptionWord(v)) return cut + 1;
            if (!Contains(kTwoEndingTested, e)) return cut + 2;
            return cut + (HasStemExceptionEnding(v) ? 1 : 2);
        }
        // Exception words keep these endings, except ЕВ, which is still cut unless an exception
        // ending is also present.
        if (Contains(kTwoWordTested, e)) {
            if (!IsStemExceptionWord(v)) return cut + 2;
            if (e == kEv) return cut + (HasStemExceptionEnding(v) ? 0 : 2);
            return cut;
        }
    }
    if (l >= thresholds.OneLetter && l >= 1) {
        const uint32_t e = PackTail(w, length, 1);
        if (Contains(kOneLetter, e)) {
            // A final Й stays on an exception word.
            if (e == kShortI && IsStemExceptionWord(v)) return cut;
            return cut + 1;
        }
    }
    return cut;
}

}  // namespace tolma
