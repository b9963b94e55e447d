// The stemmer's exception lists: the figures stated for them (sizes, letters,
// first, last and longest entries, lengths, order, relations between the lists)
// and the two exact-match lookups.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/stem_exceptions.h"
#include "engine/foundation/stemmer.h"

namespace tolma {
namespace {

// Cp turns a UTF-8 literal into the single-byte code page the lists are stored in, and U8 turns
// list text back into UTF-8 so failure messages print readable words.
std::string Cp(const char* utf8) { return Utf8ToAnsi(utf8); }
std::string U8(std::string_view ansi) { return AnsiToUtf8(ansi); }

// Only the filled entries are copied, up to kStemExceptionWordCount, so no test below sees the
// empty slots at the end of the fixed-size arrays.
std::vector<std::string_view> Words() {
    return {StemExceptionWords, StemExceptionWords + kStemExceptionWordCount};
}
std::vector<std::string_view> Endings() {
    return {StemExceptionEndings, StemExceptionEndings + kStemExceptionEndingCount};
}

// An empty tail always matches, and a tail longer than the text never does; the size check must
// come first because substr with a start past the end would throw.
bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The length tables below add up to 1986 words and 519 endings, so the words leave four empty
// slots and the endings exactly one. Every empty word slot is checked, but only the first slot
// past the ending count.
TEST(StemExceptionListsTest, SizesAndEmptySlots) {
    EXPECT_EQ(std::size(StemExceptionWords), 1990u);
    EXPECT_EQ(std::size(StemExceptionEndings), 520u);
    for (int i = kStemExceptionWordCount; i < 1990; ++i) EXPECT_TRUE(StemExceptionWords[i].empty());
    EXPECT_TRUE(StemExceptionEndings[kStemExceptionEndingCount].empty());
}

// One byte is one letter in this code page, so summing sizes counts letters. Because the
// comparison is strict, the first word of the greatest length is kept.
TEST(StemExceptionListsTest, LettersFirstLastLongest) {
    size_t letters = 0;
    std::string_view longest;
    for (std::string_view w : Words()) {
        letters += w.size();
        if (w.size() > longest.size()) longest = w;
    }
    EXPECT_EQ(letters, 13723u);
    EXPECT_EQ(U8(StemExceptionWords[0]), "АБУЛИЙ");
    EXPECT_EQ(U8(StemExceptionWords[kStemExceptionWordCount - 1]), "ЯЧЕЮ");
    EXPECT_EQ(U8(longest), "ПАЛЕОАНТРОПОЛОГИЙ");

    letters = 0;
    std::vector<std::string> longestEndings;
    for (std::string_view e : Endings()) {
        letters += e.size();
        // Ten is the greatest ending length in the table below; all three endings of that length
        // are collected in list order.
        if (e.size() == 10) longestEndings.push_back(U8(e));
    }
    EXPECT_EQ(letters, 2936u);
    EXPECT_EQ(U8(StemExceptionEndings[0]), "АВАНИЙ");
    EXPECT_EQ(U8(StemExceptionEndings[kStemExceptionEndingCount - 1]), "ЯТИЙ");
    EXPECT_EQ(longestEndings, (std::vector<std::string>{"ПОЧКОВАНИЙ", "СКОЛЬЖЕНИЙ", "ТОЛКОВАНИЙ"}));
}

TEST(StemExceptionListsTest, LengthTables) {
    // Counts entries by length. The map comparison also checks the keys, so a length missing here,
    // such as 16 for words, would fail if it appeared.
    std::map<size_t, int> words, endings;
    for (std::string_view w : Words()) ++words[w.size()];
    for (std::string_view e : Endings()) ++endings[e.size()];
    const std::map<size_t, int> expectedWords = {{3, 85},  {4, 155}, {5, 283}, {6, 352}, {7, 358},
                                                 {8, 329}, {9, 214}, {10, 121}, {11, 49}, {12, 23},
                                                 {13, 11}, {14, 3},  {15, 2},  {17, 1}};
    const std::map<size_t, int> expectedEndings = {{3, 28}, {4, 68}, {5, 143}, {6, 145},
                                                   {7, 95}, {8, 33}, {9, 4},   {10, 3}};
    EXPECT_EQ(words, expectedWords);
    EXPECT_EQ(endings, expectedEndings);
}

// Every byte must lie in 0xC0..0xDF. string_view's operator< compares bytes as unsigned char, so
// this checks unsigned byte order, and the strict less-than also rules out duplicate entries.
// ASSERT ends the whole test at the first bad entry.
TEST(StemExceptionListsTest, OnlyCapitalsStrictlyAscending) {
    for (const auto& list : {Words(), Endings()}) {
        for (size_t i = 0; i < list.size(); ++i) {
            for (char c : list[i]) {
                const auto b = static_cast<unsigned char>(c);
                ASSERT_TRUE(b >= 0xC0 && b <= 0xDF) << U8(list[i]);
            }
            if (i > 0) {
                ASSERT_LT(list[i - 1], list[i]) << U8(list[i]);  // unsigned byte order
            }
        }
    }
}

TEST(StemExceptionListsTest, WordsBeginAndEndAsStated) {
    // substr(0, 1) takes the first byte, which is the whole first letter in this code page.
    const std::set<std::string> forbiddenFirst = {Cp("Й"), Cp("Ъ"), Cp("Ы"), Cp("Ь")};
    for (std::string_view w : Words()) {
        EXPECT_EQ(forbiddenFirst.count(std::string(w.substr(0, 1))), 0u) << U8(w);
        EXPECT_FALSE(EndsWith(w, Cp("СЯ"))) << U8(w);
    }
}

TEST(StemExceptionListsTest, EndingGroups) {
    // Each tail is tested on its own, but no ending can end in two of these tails. The counts 419
    // + 62 + 17 + 13 + 8 = 519 equal the ending count, so every ending falls into exactly one
    // group.
    std::map<std::string, int> byTail;
    for (std::string_view e : Endings()) {
        for (const char* tail : {"ИЙ", "ИЕ", "ЕЕ", "ЕМУ", "ЕВ"})
            if (EndsWith(e, Cp(tail))) ++byTail[tail];
    }
    EXPECT_EQ(byTail, (std::map<std::string, int>{
                          {"ИЙ", 419}, {"ИЕ", 62}, {"ЕЕ", 17}, {"ЕМУ", 13}, {"ЕВ", 8}}));
}

// Each word ends in an ending after which the stemmer consults the word list;
// counted by the longest such ending.
TEST(StemExceptionListsTest, WordsByConsultingEnding) {
    // Endings after which a word is looked up, grouped by length; the loop below tests longer
    // groups first, so a word ending in both ЬЕВ and ЕВ is counted under ЬЕВ.
    const std::vector<const char*> two = {"ИЕ", "ОЙ", "ЫЕ", "ИЙ", "АЯ", "ЕЙ", "ОЕ",
                                          "ЫЙ", "ЕЕ", "УЮ", "ЯЯ", "ОЮ", "ЕЮ"};
    const std::vector<const char*> twoWord = {"ЫХ", "ОВ", "ОМ", "ИХ", "ЕМ", "АХ", "ЫМ", "ЯХ",
                                              "ИМ", "АМ", "ЯМ", "УХ", "ЕВ", "ЕХ", "УМ"};
    const std::vector<const char*> three = {"ОГО", "АМИ", "ЕГО", "ЯМИ", "ИМИ",
                                            "ОМУ", "ЕМЯ", "ЕМУ", "ЕМИ"};
    const std::vector<const char*> threeWord = {"ЬЕВ", "ЬЕМ", "ЬИХ"};
    // The list ending is converted on every call, because the lists hold single-byte text and the
    // literals are UTF-8.
    auto endsInAny = [](std::string_view w, const std::vector<const char*>& list) {
        for (const char* e : list)
            if (EndsWith(w, Cp(e))) return true;
        return false;
    };
    // The six counts add up to 1180 + 602 + 194 + 6 + 3 + 1 = 1986, the whole word list. shortI
    // takes words ending in Й that no two-letter group covers; ИЙ, ОЙ, ЫЙ and ЕЙ all belong to the
    // group two.
    int four = 0, threeCount = 0, threeWordCount = 0, twoCount = 0, twoWordCount = 0, shortI = 0;
    for (std::string_view w : Words()) {
        if (EndsWith(w, Cp("ЬЕМУ")))
            ++four;
        else if (endsInAny(w, threeWord))
            ++threeWordCount;
        else if (endsInAny(w, three))
            ++threeCount;
        else if (endsInAny(w, two))
            ++twoCount;
        else if (endsInAny(w, twoWord))
            ++twoWordCount;
        else if (EndsWith(w, Cp("Й")))
            ++shortI;
        else
            ADD_FAILURE() << "no consulting ending: " << U8(w);
    }
    EXPECT_EQ(twoCount, 1180);
    EXPECT_EQ(twoWordCount, 602);
    EXPECT_EQ(threeCount, 194);
    EXPECT_EQ(threeWordCount, 6);
    EXPECT_EQ(shortI, 3);
    EXPECT_EQ(four, 1);
}

TEST(StemExceptionListsTest, NoEndingEndsInAnotherNoWordEndsInAnEnding) {
    const auto endings = Endings();
    // 519 × 519 pairs; a != b compares texts, so each ending is only skipped against itself.
    for (std::string_view a : endings)
        for (std::string_view b : endings)
            if (a != b) {
                EXPECT_FALSE(EndsWith(a, b)) << U8(a) << " ends in " << U8(b);
            }
    // HasStemExceptionEnding must reject every listed word, so the two lookups never both accept
    // the same text.
    for (std::string_view w : Words()) EXPECT_FALSE(HasStemExceptionEnding(w)) << U8(w);
}

// Each lookup must match exactly: a word with А added, or with its last letter dropped, is found
// only when that text is itself a listed word. For a three-letter word, the shorter form has two
// letters.
TEST(StemExceptionLookupTest, EveryEntryFoundNeighboursOnlyWhenListed) {
    const auto words = Words();
    const std::set<std::string_view> wordSet(words.begin(), words.end());
    const std::string extra = Cp("А");
    for (std::string_view w : words) {
        ASSERT_TRUE(IsStemExceptionWord(w)) << U8(w);
        const std::string longer = std::string(w) + extra;
        EXPECT_EQ(IsStemExceptionWord(longer), wordSet.count(longer) == 1) << U8(longer);
        const std::string_view shorter = w.substr(0, w.size() - 1);
        EXPECT_EQ(IsStemExceptionWord(shorter), wordSet.count(shorter) == 1) << U8(shorter);
    }
    for (std::string_view e : Endings()) ASSERT_TRUE(HasStemExceptionEnding(e)) << U8(e);
    // АГАМ and АГАМИ are both listed while their prefix АГА is not, which shows that a prefix
    // never matches.
    EXPECT_TRUE(IsStemExceptionWord(Cp("АГАМ")));
    EXPECT_TRUE(IsStemExceptionWord(Cp("АГАМИ")));
    EXPECT_FALSE(IsStemExceptionWord(Cp("АГА")));
}

// The lists hold capitals only, so the lower-case texts show that lookups fold no case. Eighteen
// bytes is one more than the longest word, ПАЛЕОАНТРОПОЛОГИЙ.
TEST(StemExceptionLookupTest, EmptyLowerCaseAndForeignTextsAreNotFound) {
    EXPECT_FALSE(IsStemExceptionWord(""));
    EXPECT_FALSE(HasStemExceptionEnding(""));
    EXPECT_FALSE(IsStemExceptionWord(Cp("агам")));
    EXPECT_FALSE(HasStemExceptionEnding(Cp("здание")));
    EXPECT_FALSE(IsStemExceptionWord("ABC"));
    EXPECT_FALSE(IsStemExceptionWord(std::string(18, '\xC0')));
}

TEST(StemExceptionLookupTest, EndingPartsArePlacedByAThirtyCharacterField) {
    const std::string ending = Cp("ЗДАНИЙ");
    // Up to 30 characters: the word's own last letters decide.
    EXPECT_TRUE(HasStemExceptionEnding(Cp("ПЕРЕЗДАНИЙ")));
    // 24 + 6 = 30 letters, so the word's own last letters are tested and ЗДАНИЙ is found.
    EXPECT_TRUE(HasStemExceptionEnding(std::string(24, '\xC1') + ending));  // 30 letters
    // ЗДАНИЙ must match whole; the shorter tails of this five-letter text are not listed.
    EXPECT_FALSE(HasStemExceptionEnding(Cp("ДАНИЙ")));  // ДАНИЙ, АНИЙ, НИЙ: none listed
    // Longer than 30: the parts end at the 30th character, not at the word's end.
    const std::string filler(24, '\xC1');  // Б
    // 24 + 6 + 5 = 35 letters; the first 30 end in ЗДАНИЙ, so the ending is found even though the
    // text ends in five Б.
    EXPECT_TRUE(HasStemExceptionEnding(filler + ending + std::string(5, '\xC1')));
    // 29 + 6 = 35 letters; the first 30 are 29 Б and one З, and no listed ending fits them.
    EXPECT_FALSE(HasStemExceptionEnding(std::string(29, '\xC1') + ending));
}

}  // namespace
}  // namespace tolma
