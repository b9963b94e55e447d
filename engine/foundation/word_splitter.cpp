#include "engine/foundation/word_splitter.h"


#include <cstring>
#include <new>
#include <string>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/foundation/unicode_library.h"

namespace tolma {
namespace {

constexpr size_t kStemExamined = 255;  // StemEndingLength looks at no more characters

// Cuts an upper-cased UTF-8 word to its stem in place. Only a word whose first
// 255 characters are "-" and Cyrillic А..я (D0 90..D1 8F) can lose letters: any
// other character has no Windows-1251 code in 0xC0..0xFF (or becomes "?") and
// makes StemEndingLength answer 0. For a word made only of such characters the
// Windows-1251 form is built directly, and cutting n characters of it and
// converting back equals cutting the word's last n characters; a longer word
// with other characters past the first 255 takes the code-page route.
void StemWord(std::string& word, const TStemThresholds& thresholds) {
    char ansi[kStemExamined];
    size_t chars = 0;
    const size_t size = word.size();
    for (size_t i = 0; i < size;) {
        const uint8_t b = static_cast<uint8_t>(word[i]);
        uint8_t code;
        if (b == '-') {
            code = '-';
            i += 1;
        } else if (i + 1 < size && b == 0xD0 && static_cast<uint8_t>(word[i + 1]) >= 0x90 &&
                   static_cast<uint8_t>(word[i + 1]) <= 0xBF) {
            code = static_cast<uint8_t>(0xC0 + (static_cast<uint8_t>(word[i + 1]) - 0x90));
            i += 2;
        } else if (i + 1 < size && b == 0xD1 && static_cast<uint8_t>(word[i + 1]) >= 0x80 &&
                   static_cast<uint8_t>(word[i + 1]) <= 0x8F) {
            code = static_cast<uint8_t>(0xF0 + (static_cast<uint8_t>(word[i + 1]) - 0x80));
            i += 2;
        } else if (chars < kStemExamined) {
            return;  // not a Russian word: never stemmed
        } else {
            // Beyond the characters the stemmer examines: the cut it answers for
            // them comes off the end of the word's Windows-1251 form, whatever
            // stands there, and the rest is converted back.
            std::string whole = Utf8ToAnsi(word);
            const int32_t n = StemEndingLength(whole, thresholds);
            if (n <= 0 || static_cast<size_t>(n) > whole.size()) return;
            whole.resize(whole.size() - static_cast<size_t>(n));
            word = AnsiToUtf8(whole);
            return;
        }
        if (chars < kStemExamined) ansi[chars] = static_cast<char>(code);
        ++chars;
    }
    if (chars <= 4) return;
    int32_t cut = StemEndingLength(std::string_view(ansi, chars < kStemExamined ? chars : kStemExamined),
                                   thresholds);
    size_t end = size;
    for (; cut > 0 && end > 0; --cut) end -= word[end - 1] == '-' ? 1 : 2;
    word.resize(end);
}

// Letters, decimal digits, letter numbers and combining marks (a mark keeps a
// decomposed accented letter in its word).
constexpr uint32_t kWordCategories = U_GC_L_MASK | U_GC_ND_MASK | U_GC_NL_MASK | U_GC_M_MASK;

}  // namespace

bool IsWordCharacterAt(const uint8_t* alphabet, const char* p, const char* end, size_t& length) noexcept {
    const uint8_t lead = static_cast<uint8_t>(*p);
    length = 1;
    if (lead < 0x80) return IsWordByte(alphabet, lead);
    const TUtf8Char c = DecodeUtf8(p, end);
    if (c.Length <= 1) return IsWordByte(alphabet, lead);  // not a well-formed character
    length = c.Length;
    for (uint32_t k = 0; k < c.Length; ++k) {
        if (!IsWordByte(alphabet, static_cast<uint8_t>(p[k]))) return false;
    }
    return (IcuCategoryMask(static_cast<UChar32>(c.CodePoint)) & kWordCategories) != 0;
}

int32_t SplitTextIntoWords(const char* text, const TPList* stopWords, TPList* output,
                           const uint8_t* alphabet, bool stem,
                           const TStemThresholds& thresholds, uint8_t folding) noexcept {
    if (text == nullptr || stopWords == nullptr || output == nullptr || alphabet == nullptr)
        return -1;
    try {
        std::string word;
        int32_t ordinal = 1;
        const char* p = text;
        const char* const end = text + std::strlen(text);
        for (;;) {
            size_t step = 0;
            while (p < end && !IsWordCharacterAt(alphabet, p, end, step)) p += step;
            if (p == end) break;
            const char* const start = p;
            do {
                p += step;
            } while (p < end && IsWordCharacterAt(alphabet, p, end, step));
            size_t length = static_cast<size_t>(p - start);
            if (length > static_cast<size_t>(kSplitterWordLimit)) {
                length = kSplitterWordLimit;
                // Drop a character that the limit cuts: back up to its lead byte.
                for (int k = 0; k < 3 && (static_cast<uint8_t>(start[length]) & 0xC0) == 0x80; ++k)
                    --length;
            }
            word.assign(start, length);
            word.resize(UpperCaseUtf8InPlace(word.data(), word.size()));
            NormalizeLettersInPlace(word, folding);
            if (stem && !word.empty()) StemWord(word, thresholds);
            int32_t index;
            if (!stopWords->Find(word.c_str(), index) &&
                output->AddWithValue(word.c_str(), ordinal) != 0)
                return -1;
            ++ordinal;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

}  // namespace tolma
