// Query words of the ranked search: splitting, stop words, marks, the key
// rule of both builds, word forms of a morphology database, combinations.
#include "engine/search/ranked_query_words.h"

#include <gtest/gtest.h>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/letter_forms.h"
#include "engine/foundation/stemmer.h"
#include "engine/foundation/text_list.h"
#include "engine/foundation/word_splitter.h"
#include "engine/search/exported_term_source.h"
#include "engine/search/ranked_weights.h"
#include "engine/search/term_state.h"
#include "search/search_fixture.h"

namespace {

using namespace search_test;
using tolma::TQueryWords;

// Pairs each word's text with its Value so a whole word list compares in one EXPECT_EQ; in the
// cases below Value is the word's ordinal in the text.
std::vector<std::pair<std::string, int32_t>> Flatten(const TQueryWords& words) {
    std::vector<std::pair<std::string, int32_t>> out;
    for (const auto& w : words) out.emplace_back(w.Text, w.Value);
    return out;
}

// SetUp installs a sorted stop list holding only AND into the database space and keeps the old
// pointer. TearDown puts it back before Stop_ is destroyed, so Db_ never keeps a pointer to a
// destroyed list.
class RankedWords : public ::testing::Test {
protected:
    void SetUp() override {
        tolma::SearchState().Reset();
        Saved_ = Db_.Space()->StopWords;
        Stop_.Add("AND");
        Stop_.Sort();
        Db_.Space()->StopWords = &Stop_;
    }
    void TearDown() override { Db_.Space()->StopWords = Saved_; }
    // The output starts with an OLD entry that no expected list contains, so SplitQueryWords
    // replaces the list it is given rather than appending to it.
    TQueryWords Split(const std::string& text, const uint8_t* alphabet = nullptr) {
        TQueryWords words{{"OLD", 9}};
        tolma::SplitQueryWords(*Db_.Space(), text, alphabet, words);
        return words;
    }
    TSearchDb Db_{{{"K=X", {P(1)}}}};
    TPList Stop_;
    TPList* Saved_ = nullptr;
};

TEST_F(RankedWords, SplitsTextIntoWordsWithOrdinals) {
    // Ordinals count repeated words but not stop words: "war war peace" gives PEACE 3, while "war
    // and peace" gives PEACE 2. A quoted single word keeps its quotes, and bars count as quotes.
    // The quotes around a phrase are dropped. The Cyrillic И stays, because only AND is a stop
    // word.
    const struct {
        const char* Text;
        std::vector<std::pair<std::string, int32_t>> Words;
    } cases[] = {
        {"war and peace", {{"WAR", 1}, {"PEACE", 2}}},
        {"war war peace", {{"WAR", 1}, {"PEACE", 3}}},
        {"\"tolstoy\"", {{"\"TOLSTOY\"", 1}}},
        {"|tolstoy| war", {{"\"TOLSTOY\"", 1}, {"WAR", 2}}},
        {"\"war and peace\"", {{"WAR", 1}, {"PEACE", 2}}},
        {"anna-karenina l'amour", {{"ANNA", 1}, {"KARENINA", 2}, {"L", 3}, {"AMOUR", 4}}},
        {"Война и мир, 1869", {{"ВОЙНА", 1}, {"И", 2}, {"МИР", 3}, {"1869", 4}}},
        {"  ,;  ", {}},
        {"", {}},
        {"a \"\" b", {{"A", 1}, {"\"\"", 2}, {"B", 3}}},
        // A decomposed accent stays in its word, and the word comes out composed.
        {"ai\u0301da verdi", {{"A\u00CDDA", 1}, {"VERDI", 2}}},
        {"\u043B\u0435\u0308\u0441", {{"\u041B\u0401\u0421", 1}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Flatten(Split(c.Text)), c.Words) << c.Text;
}

TEST_F(RankedWords, WordsAreFoldedAsTheDatabaseFolds) {
    Db_.Space()->LetterFolding = tolma::kFoldYo | tolma::kFoldAccents;
    EXPECT_EQ(Flatten(Split("ai\u0301da \u043B\u0451\u0441")),
              (std::vector<std::pair<std::string, int32_t>>{{"AIDA", 1}, {"\u041B\u0415\u0421", 2}}));
    Db_.Space()->LetterFolding = tolma::kFoldNone;
}

// Repeats are found whatever their letter case (Cyrillic too); a bound on
// the words keeps the first ones and says that the rest was left out.
TEST_F(RankedWords, RepeatsAndTheWordBound) {
    // The three spellings of МИР count as one word, and the first spelling sets its ordinal. PEACE
    // is the sixth word typed, so its ordinal is 6.
    EXPECT_EQ(Flatten(Split("Мир war МИР мир WAR peace")),
              (std::vector<std::pair<std::string, int32_t>>{{"МИР", 1}, {"WAR", 2}, {"PEACE", 6}}));
    TQueryWords words;
    // The bound counts distinct words: the repeated WAR still fits a bound of 2 and the call
    // returns true. A third distinct word, TIME, makes it return false and keeps the first two.
    EXPECT_TRUE(tolma::SplitQueryWords(*Db_.Space(), "war peace war", nullptr, words, 2));
    EXPECT_EQ(words.size(), 2u);
    EXPECT_FALSE(tolma::SplitQueryWords(*Db_.Space(), "war peace war time", nullptr, words, 2));
    EXPECT_EQ(Flatten(words), (std::vector<std::pair<std::string, int32_t>>{{"WAR", 1}, {"PEACE", 2}}));
    // Many different words: each is looked up once, not compared with every other.
    std::string text;
    // Each number appears twice, once lower and once upper case, so there are 80000 words but
    // 40000 distinct ones. W39999 first appears as the 79999th word, which is its ordinal.
    for (int i = 0; i < 40000; ++i) text += "w" + std::to_string(i) + " W" + std::to_string(i) + " ";
    EXPECT_TRUE(tolma::SplitQueryWords(*Db_.Space(), text, nullptr, words));
    ASSERT_EQ(words.size(), 40000u);
    EXPECT_EQ(words.back().Text, "W39999");
    EXPECT_EQ(words.back().Value, 79999);
    // With a bound of 1000, the first 1000 distinct words are kept and the call reports that the
    // rest were left out.
    EXPECT_FALSE(tolma::SplitQueryWords(*Db_.Space(), text, nullptr, words, 1000));
    EXPECT_EQ(words.size(), 1000u);
}

TEST_F(RankedWords, AlphabetTableMarksFurtherWordCharacters) {
    uint8_t alphabet[256] = {};
    // The table is indexed by byte value minus one. Marking the hyphen keeps "anna-karenina" as
    // one word, where the default split gives two.
    alphabet['-' - 1] = 1;
    EXPECT_EQ(Flatten(Split("anna-karenina", alphabet)), (std::vector<std::pair<std::string, int32_t>>{
                                                                {"ANNA-KARENINA", 1}}));
}

// A reader's words are split by the rule of the index's words: marks that
// separate indexed words (a typographic apostrophe, quotation marks, dashes,
// an ellipsis, a pictograph) separate typed words too, although the table
// marks their bytes and Windows-1251 has a code for most of them.
TEST_F(RankedWords, TypedWordsSplitAsIndexedWords) {
    uint8_t alphabet[256] = {};
    // Marks every byte from 0x80 up, the upper and lower Latin letters (index c + 31 is the
    // lower-case letter minus one) and the digits.
    for (int c = 0x80; c <= 0xFF; ++c) alphabet[c - 1] = 1;
    for (int c = 'A'; c <= 'Z'; ++c) alphabet[c - 1] = alphabet[c + 31] = 1;
    for (int c = '0'; c <= '9'; ++c) alphabet[c - 1] = 1;
    TPList none;
    const char* const texts[] = {
        "Children\u2019s literature", "Children's literature", "\u00ABлес\u00BB", "war\u2014peace", "so on\u2026",
        "\u201EВойна\u201C \u2018мир\u2019", "кот\U0001F600дом", "cafe\u0301 na\u00EFve", "XII \u216B", "№5 \u00A7 7",
    };
    for (const char* text : texts) {
        TPList indexed;
        // The index's splitter, given an empty stop list, sets the expected words; the query
        // splitter must give the same words for every text.
        ASSERT_EQ(tolma::SplitTextIntoWords(text, &none, &indexed, alphabet, false), 0);
        std::vector<std::string> expected;
        for (int32_t i = 0; i < indexed.Count; ++i) expected.emplace_back(indexed.Get(i));
        std::vector<std::string> typed;
        for (const tolma::TQueryWord& w : Split(text, alphabet)) typed.push_back(w.Text);
        EXPECT_EQ(typed, expected) << text;
    }
    const std::vector<std::string> apostrophe = {"CHILDREN", "S", "LITERATURE"};
    std::vector<std::string> typed;
    for (const tolma::TQueryWord& w : Split("Children\u2019s literature", alphabet)) typed.push_back(w.Text);
    EXPECT_EQ(typed, apostrophe);
}

TEST_F(RankedWords, LongWordIsCutAtTheBufferLimit) {
    const TQueryWords words = Split(std::string(40000, 'a') + " b");
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].Text, std::string(tolma::kQueryWordLimit, 'A'));
    EXPECT_EQ(words[1].Text, "B");
    // Three-byte letters: the last one kept starts before the limit and ends beyond it.
    std::string wide;
    // Each 中 is three bytes in UTF-8. A kept size of limit + 1 means that whole letters are kept,
    // up to the one that crosses the limit.
    for (int i = 0; i < 20000; ++i) wide += "中";
    const TQueryWords cut = Split(wide);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].Text.size(), tolma::kQueryWordLimit + 1);
}

TEST(RankedKeyRule, KeysOfBothBuilds) {
    tolma::SearchState().Reset();
    // The expected stem: КНИГАМИ loses a three-letter ending in the ANSI code page, keeps four
    // letters and gets the $ truncation mark.
    const std::string stemmed = tolma::AnsiToUtf8(tolma::Utf8ToAnsi("КНИГАМИ").substr(0, 4)) + "$";
    ASSERT_EQ(tolma::StemEndingLength(tolma::Utf8ToAnsi("КНИГАМИ")), 3);
    const struct {
        const char* Word;
        bool Morphology;
        std::string Library, Gateway;
    } cases[] = {
        {"WAR", false, "WAR", "WAR"},
        {"WAR", true, "WAR@", "WAR@"},
        {"WARS", false, "WARS", "WARS$"},
        {"PEACE", false, "PEACE$", "PEACE$"},
        {"PEACE", true, "PEACE@", "PEACE@"},
        {"КНИГАМИ", false, stemmed, stemmed},
        {"\"КНИГАМИ\"", true, "КНИГАМИ", "КНИГАМИ"},
        {"ΑΒΓΔΕ", true, "ΑΒΓΔΕ$", "ΑΒΓΔΕ$"},  // not in the ANSI code page: truncation
        {"\"\"", false, "\"\"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tolma::QueryWordKey(tolma::LibrarySearchBuild(), c.Word, c.Morphology), c.Library) << c.Word;
        EXPECT_EQ(tolma::QueryWordKey(tolma::GatewaySearchBuild(), c.Word, c.Morphology), c.Gateway) << c.Word;
    }
    std::string upper;
    // With the flag set, MakeTermKey also hands back the upper-cased word through its second
    // argument.
    EXPECT_EQ(tolma::MakeTermKey(tolma::LibrarySearchBuild(), "war", upper, true), "WAR@");
    EXPECT_EQ(upper, "WAR");
}

TEST(RankedWordForms, FormsFromFieldsTenAndTwenty) {
    tolma::SearchState().Reset();
    // Record 1 lists PEACE in field 10 and its forms in field 20, with one form repeated. The
    // expected lists are upper case, prefixed, start with the field 10 word and hold each form
    // once.
    TSearchDb morph({{"K=PEACE", {P(1)}}, {"K=WAR", {P(2)}}, {"K=EMPTY", {}}}, "morph",
                    {{{10, "peace"}, {20, "peaces"}, {20, "Peaceful"}, {20, "peaces"}}, {{10, "war"}}});
    tolma::SearchState().SetMorphologyDatabase(morph.Space(), "K=");
    std::vector<std::string> forms;
    EXPECT_TRUE(tolma::LookupRankedWordForms(tolma::LibrarySearchBuild(), "K=PEACE@", forms));
    EXPECT_EQ(forms, (std::vector<std::string>{"K=PEACE", "K=PEACES", "K=PEACEFUL"}));
    EXPECT_TRUE(tolma::LookupRankedWordForms(tolma::LibrarySearchBuild(), "K=WAR@", forms));
    EXPECT_EQ(forms, (std::vector<std::string>{"K=WAR"}));
    EXPECT_FALSE(tolma::LookupRankedWordForms(tolma::LibrarySearchBuild(), "K=CAT@", forms));
    // The lookup fails for a word missing from the morphology database, for a key without @, for a
    // 300-letter word, and after Reset removes the database.
    EXPECT_FALSE(tolma::LookupRankedWordForms(tolma::LibrarySearchBuild(), "K=WAR", forms));
    EXPECT_FALSE(tolma::LookupRankedWordForms(tolma::LibrarySearchBuild(), "K=" + std::string(300, 'W') + "@", forms));
    tolma::SearchState().Reset();
    EXPECT_FALSE(tolma::LookupRankedWordForms(tolma::LibrarySearchBuild(), "K=WAR@", forms));
}

// NextCombination returns false while it has moved to the next subset of 1..n in lexicographic
// order, and true when none is left. With n = k = 3, the one subset is already the last.
TEST(RankedCombinations, VisitsEverySubsetInOrder) {
    std::vector<int32_t> c{1, 2};
    std::vector<std::vector<int32_t>> seen{c};
    while (!tolma::NextCombination(4, 2, c)) seen.push_back(c);
    EXPECT_EQ(seen, (std::vector<std::vector<int32_t>>{{1, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 4}}));
    std::vector<int32_t> all{1, 2, 3};
    EXPECT_TRUE(tolma::NextCombination(3, 3, all));
}

}  // namespace
