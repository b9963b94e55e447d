// The word splitter: alphabet table convention, ordinals, stop words, stemming in
// both builds, long and malformed words.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/stem_exceptions.h"
#include "engine/foundation/word_splitter.h"

namespace tolma {
namespace {

using Words = std::vector<std::pair<std::string, int32_t>>;

// Alphabet tables use entry c - 1 for the byte c.
struct Alphabet {
    std::array<uint8_t, 256> table{};
    Alphabet& Mark(uint8_t c) {
        table[c - 1] = 1;
        return *this;
    }
    Alphabet& MarkRange(int from, int to) {
        for (int c = from; c <= to; ++c) Mark(static_cast<uint8_t>(c));
        return *this;
    }
    static Alphabet LatinAndUtf8() {
        Alphabet a;
        a.MarkRange('A', 'Z').MarkRange('a', 'z').MarkRange('0', '9').MarkRange(0x80, 0xFF);
        return a;
    }
};

class WordSplitterTest : public ::testing::Test {
protected:
    Words Split(const std::string& text, bool stem,
                const TStemThresholds& thresholds = kEngineStemThresholds) {
        TPList out;
        EXPECT_EQ(SplitTextIntoWords(text.c_str(), &stopWords_, &out, alphabet_.table.data(), stem,
                                     thresholds),
                  0);
        Words words;
        for (int32_t i = 0; i < out.Count; ++i) words.emplace_back(out.Get(i), out.GetValue(i));
        return words;
    }
    void SetStopWords(std::initializer_list<const char*> words) {
        stopWords_.Clear();
        for (const char* w : words) stopWords_.Add(w);
        stopWords_.Sort();
    }

    TPList stopWords_;
    Alphabet alphabet_ = Alphabet::LatinAndUtf8();
};

TEST_F(WordSplitterTest, StopWordsStillTakeTheirOrdinals) {
    alphabet_ = Alphabet().MarkRange('A', 'Z').MarkRange('a', 'z');
    SetStopWords({"THE"});
    EXPECT_EQ(Split("the cat, the dog", false), (Words{{"CAT", 2}, {"DOG", 4}}));
}

TEST_F(WordSplitterTest, AlphabetEntryCMinusOneDescribesByteC) {
    alphabet_ = Alphabet();
    alphabet_.table['a'] = 1;  // entry 97 stands for the byte 98, "b"
    alphabet_.table['c' - 1] = 2;  // only the value 1 marks a word byte
    EXPECT_EQ(Split("abcab", false), (Words{{"B", 1}, {"B", 2}}));
}

TEST_F(WordSplitterTest, RussianTextWithStemming) {
    EXPECT_EQ(Split("Книгами и статьями, читаться! Агроному 1990 ROAD ёлками", true),
              (Words{{"КНИГ", 1},
                     {"И", 2},
                     {"СТАТ", 3},
                     {"ЧИТАТ", 4},
                     {"АГРОНОМ", 5},
                     {"1990", 6},
                     {"ROAD", 7},
                     {"ЁЛКАМИ", 8}}));
}

TEST_F(WordSplitterTest, WithoutStemmingWordsAreOnlyUpperCased) {
    EXPECT_EQ(Split("книгами ёлка straße", false),
              (Words{{"КНИГАМИ", 1}, {"ЁЛКА", 2}, {"STRAßE", 3}}));
}

TEST_F(WordSplitterTest, GatewayThresholds) {
    EXPECT_EQ(Split("аллей домах дома", true, kEngineStemThresholds),
              (Words{{"АЛЛЕЙ", 1}, {"ДОМАХ", 2}, {"ДОМА", 3}}));
    // Words of at most 4 characters are never stemmed by the splitter, even here.
    EXPECT_EQ(Split("аллей домах дома", true, kGatewayStemThresholds),
              (Words{{"АЛЛЕ", 1}, {"ДОМ", 2}, {"ДОМА", 3}}));
}

TEST_F(WordSplitterTest, StopWordsMatchTheEmittedForm) {
    SetStopWords({"КНИГ", "СТАТЬЯМИ"});
    EXPECT_EQ(Split("книгами статьями книги", true), (Words{{"СТАТ", 2}}));
    EXPECT_EQ(Split("книгами статьями", false), (Words{{"КНИГАМИ", 1}}));
}

TEST_F(WordSplitterTest, LongWordsAreCutAtTheLimitAndAtACharacter) {
    const Words ascii = Split(std::string(40000, 'q') + " end", false);
    ASSERT_EQ(ascii.size(), 2u);
    EXPECT_EQ(ascii[0].first, std::string(32000, 'Q'));
    EXPECT_EQ(ascii[1], (std::pair<std::string, int32_t>{"END", 2}));

    // 1 + 2 * 20000 bytes: the limit falls inside a letter, which is dropped whole.
    std::string cyrillic = "x";
    for (int i = 0; i < 20000; ++i) cyrillic += "я";
    const Words cut = Split(cyrillic, false);
    ASSERT_EQ(cut.size(), 1u);
    std::string expected = "X";
    for (int i = 0; i < 15999; ++i) expected += "Я";
    EXPECT_EQ(cut[0].first, expected);
}

// The stemmer sees the first 255 characters of the Windows-1251 form; the cut it
// answers comes off the end of the whole word, whatever stands beyond them.
TEST_F(WordSplitterTest, WordsLongerThanTheStemmerLooksAt) {
    std::string head;
    for (int i = 0; i < 252; ++i) head += "Б";
    head += "АМИ";  // characters 253..255: a three-letter ending
    const Words russianTail = Split(head + "ГАМИ", true);  // 259 letters
    ASSERT_EQ(russianTail.size(), 1u);
    EXPECT_EQ(russianTail[0].first, head + "Г");
    const Words latinTail = Split(head + "x", true);  // the 256th character has a code, "X"
    ASSERT_EQ(latinTail.size(), 1u);
    EXPECT_EQ(latinTail[0].first, head.substr(0, head.size() - 4));  // "МИX" cut
    // A Latin letter among the first 255 characters: never stemmed.
    const Words early = Split("x" + head, true);
    ASSERT_EQ(early.size(), 1u);
    EXPECT_EQ(early[0].first, "X" + head);
}

TEST_F(WordSplitterTest, MalformedWordsAreEmittedEmpty) {
    const std::string ansi = Utf8ToAnsi("слово");  // Windows-1251 bytes, not UTF-8
    EXPECT_EQ(Split("one " + ansi + " two", true), (Words{{"ONE", 1}, {"", 2}, {"TWO", 3}}));
}

TEST_F(WordSplitterTest, FourByteLettersStayInTheWord) {
    EXPECT_EQ(Split("кот\U00020000 дом", true), (Words{{"КОТ\U00020000", 1}, {"ДОМ", 2}}));
}

// Beyond the single-byte range the table marks every byte, and Unicode decides.
TEST_F(WordSplitterTest, CharactersBeyondTheTableAreWordCharactersOnlyWhenUnicodeSaysSo) {
    const struct {
        const char* text;
        Words words;
    } cases[] = {
        {"«always»", {{"ALWAYS", 1}}},
        {"war—peace", {{"WAR", 1}, {"PEACE", 2}}},
        {"and so on…", {{"AND", 1}, {"SO", 2}, {"ON", 3}}},
        {"„Война“ и ‚мир‘", {{"ВОЙНА", 1}, {"И", 2}, {"МИР", 3}}},
        {"cost 5€ • 10 ₽", {{"COST", 1}, {"5", 2}, {"10", 3}}},
        {"кот😀дом", {{"КОТ", 1}, {"ДОМ", 2}}},
        {"Ёлка ёж Straße", {{"ЁЛКА", 1}, {"ЁЖ", 2}, {"STRAßE", 3}}},
        {"café", {{"CAFÉ", 1}}},
        {"cafe\u0301 naïve", {{"CAF\u00C9", 1}, {"NAÏVE", 2}}},  // a combining accent stays in the word, composed
        {"١٢٣ ٤", {{"١٢٣", 1}, {"٤", 2}}},                       // Arabic-Indic digits
        {"日本語 テキスト", {{"日本語", 1}, {"テキスト", 2}}},
        {"x\u00A0y", {{"X", 1}, {"Y", 2}}},                        // no-break space
    };
    for (const auto& c : cases) EXPECT_EQ(Split(c.text, false), c.words) << c.text;
}

// The table still has its say beyond the single-byte range: a letter whose
// bytes it does not mark separates words.
TEST_F(WordSplitterTest, UnmarkedBytesSeparateEvenUnicodeLetters) {
    alphabet_ = Alphabet().MarkRange('A', 'Z').MarkRange('a', 'z');
    EXPECT_EQ(Split("abc\u00E9def кот", false), (Words{{"ABC", 1}, {"DEF", 2}}));
}

// A table read from a file marks the codes 129 to 255 but not 128, the
// byte that ends р (D1 80) and À (C3 80): such letters stay in their words,
// when indexing and when a reader's words are split.
TEST_F(WordSplitterTest, LettersEndingInByte80StayInTheirWords) {
    alphabet_ = Alphabet().MarkRange('A', 'Z').MarkRange('a', 'z').MarkRange('0', '9').MarkRange(129, 255);
    EXPECT_EQ(Split("литература \u00C0vila", false), (Words{{"ЛИТЕРАТУРА", 1}, {"\u00C0VILA", 2}}));
    for (const char32_t letter : {U'\u0440', U'\u00C0', U'\u0100'}) {
        EXPECT_TRUE(IsWordCodePoint(alphabet_.table.data(), letter)) << static_cast<uint32_t>(letter);
        EXPECT_TRUE(IsQueryWordCodePoint(alphabet_.table.data(), letter)) << static_cast<uint32_t>(letter);
    }
    for (const char32_t mark : {U'\u2019', U'\u00AB', U'\u2014', U'\u2026', U'\u2116'}) {
        EXPECT_FALSE(IsWordCodePoint(alphabet_.table.data(), mark)) << static_cast<uint32_t>(mark);
        EXPECT_FALSE(IsQueryWordCodePoint(alphabet_.table.data(), mark)) << static_cast<uint32_t>(mark);
    }
}

TEST_F(WordSplitterTest, EmptyTextAndMissingArguments) {
    EXPECT_TRUE(Split("", true).empty());
    EXPECT_TRUE(Split(" ,.; ", true).empty());
    TPList out;
    EXPECT_EQ(SplitTextIntoWords(nullptr, &stopWords_, &out, alphabet_.table.data(), false), -1);
    EXPECT_EQ(SplitTextIntoWords("a", nullptr, &out, alphabet_.table.data(), false), -1);
    EXPECT_EQ(SplitTextIntoWords("a", &stopWords_, nullptr, alphabet_.table.data(), false), -1);
    EXPECT_EQ(SplitTextIntoWords("a", &stopWords_, &out, nullptr, false), -1);
    EXPECT_EQ(out.Count, 0);
}

// The splitter stems through the Windows-1251 form: converting, cutting and
// converting back must give what it emits, for every listed word and ending in
// several case and hyphen variants.
TEST_F(WordSplitterTest, StemmingAgreesWithTheCodePageRoute) {
    std::vector<std::string> words;
    for (int i = 0; i < kStemExceptionWordCount; ++i) words.push_back(AnsiToUtf8(StemExceptionWords[i]));
    for (int i = 0; i < kStemExceptionEndingCount; ++i)
        words.push_back("ПЕРЕ" + AnsiToUtf8(StemExceptionEndings[i]));
    for (const char* extra : {"ТЕЛЕ-СТАТЬЯМИ", "КРАСНО-БЕЛОГО", "ЯЯЯЯЯЯЯ", "ЧИТАЮТСЯ", "--------"})
        words.push_back(extra);
    alphabet_.Mark('-');
    for (const auto* thresholds : {&kEngineStemThresholds, &kGatewayStemThresholds}) {
        std::string text;
        std::vector<std::string> expected;
        for (const std::string& w : words) {
            for (const std::string& form : {w + "АМИ", w + "У", w}) {
                text += form + " ";
                const std::string ansi = Utf8ToAnsi(form);
                const int32_t cut = ansi.size() > 4 ? StemEndingLength(ansi, *thresholds) : 0;
                expected.push_back(AnsiToUtf8(ansi.substr(0, ansi.size() - cut)));
            }
        }
        const Words got = Split(text, true, *thresholds);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i].first, expected[i]) << i;
    }
}

}  // namespace
}  // namespace tolma
