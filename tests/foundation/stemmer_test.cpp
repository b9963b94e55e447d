// The Russian stemmer in both builds: the engine library's thresholds and the
// gateway's, one letter shorter.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/stemmer.h"

namespace tolma {
namespace {

// The stem of a UTF-8 word: converted to Windows-1251, cut, converted back.
std::string Stem(const std::string& utf8, const TStemThresholds& thresholds) {
    const std::string ansi = Utf8ToAnsi(utf8);
    const int32_t cut = StemEndingLength(ansi, thresholds);
    EXPECT_GE(cut, 0);
    EXPECT_LE(cut, 6);
    return AnsiToUtf8(ansi.substr(0, ansi.size() - static_cast<size_t>(cut)));
}

struct StemCase {
    const char* word;
    const char* engine;   // stem in the engine library
    const char* gateway;  // stem in the gateway's build
};

const StemCase kStemCases[] = {
    // Listed words and listed endings hold the stemmer back.
    {"АГРОНОМ", "АГРОНОМ", "АГРОНОМ"},
    {"АГРОНОМУ", "АГРОНОМ", "АГРОНОМ"},
    {"ТАНТЬЕМУ", "ТАНТЬЕМ", "ТАНТЬЕМ"},  // the one listed word with a four-letter ending
    {"ТРЕТЬЕМУ", "ТРЕТ", "ТРЕТ"},        // the same ending, not listed
    {"ЗДАНИЙ", "ЗДАНИ", "ЗДАНИ"},
    {"ЗДАНИЕ", "ЗДАНИ", "ЗДАНИ"},
    {"ЗАДАНИЙ", "ЗАДАНИ", "ЗАДАНИ"},
    {"ПРОБЛЕМУ", "ПРОБЛЕМ", "ПРОБЛЕМ"},
    {"ПОДСХЕМУ", "ПОДСХЕМ", "ПОДСХЕМ"},
    {"ОСЕННЕМУ", "ОСЕНН", "ОСЕНН"},  // ЕМУ, neither word nor ending listed
    {"БАТАРЕЕ", "БАТАРЕ", "БАТАРЕ"},
    {"БАТАРЕЙ", "БАТАРЕ", "БАТАРЕ"},
    {"БАТАРЕЮ", "БАТАРЕ", "БАТАРЕ"},
    {"БАТАРЕЯ", "БАТАРЕ", "БАТАРЕ"},
    {"КНИГАМИ", "КНИГ", "КНИГ"},
    {"ОРУЖИЕ", "ОРУЖИ", "ОРУЖИ"},  // six letters, listed, ИЕ: exactly one letter
    {"УСПЕНЬЕВ", "УСПЕНЬЕВ", "УСПЕНЬЕВ"},
    {"ВОРОБЬЕВ", "ВОРОБ", "ВОРОБ"},
    // Words whose stems differ between the two builds.
    {"АЛЛЕЙ", "АЛЛЕЙ", "АЛЛЕ"},
    {"АЛЛЕЕ", "АЛЛЕ", "АЛЛЕ"},
    {"АЛЛЕЮ", "АЛЛЕ", "АЛЛЕ"},
    {"ЯЧЕЙ", "ЯЧЕЙ", "ЯЧЕЙ"},
    {"ГЕРОЙ", "ГЕРОЙ", "ГЕРО"},
    {"ГЕРОЯ", "ГЕРО", "ГЕРО"},
    {"ГУРЬЕВ", "ГУРЬ", "ГУРЬЕВ"},
    {"ЮРЬЕВ", "ЮРЬЕВ", "ЮРЬ"},
    {"КРАЙ", "КРАЙ", "КРА"},
    {"ЗМИЙ", "ЗМИЙ", "ЗМИЙ"},
    {"ДОМАХ", "ДОМАХ", "ДОМ"},
    {"ДОМА", "ДОМА", "ДОМ"},
    // Plain endings.
    {"СТАТЬЯМИ", "СТАТ", "СТАТ"},
    {"ЧИТАТЬСЯ", "ЧИТАТ", "ЧИТАТ"},
    {"ДОБРЫМИ", "ДОБР", "ДОБР"},
    {"СТАТЬЮ", "СТАТ", "СТАТ"},
    {"КНИГА", "КНИГ", "КНИГ"},
    {"БОДАЕТСЯ", "БОДАЕТ", "БОДАЕТ"},
    {"МОЕТСЯ", "МОЕТ", "МОЕТ"},
    {"ЧЕРНО-БЕЛЫМИ", "ЧЕРНО-БЕЛ", "ЧЕРНО-БЕЛ"},
    // Never stemmed.
    {"ДОМ", "ДОМ", "ДОМ"},
    {"ЁЛКАМИ", "ЁЛКАМИ", "ЁЛКАМИ"},
    {"ROAD", "ROAD", "ROAD"},
    {"1990", "1990", "1990"},
};

void PrintTo(const StemCase& c, std::ostream* os) { *os << c.word; }

class StemTableTest : public ::testing::TestWithParam<StemCase> {};

TEST_P(StemTableTest, EngineBuild) {
    EXPECT_EQ(Stem(GetParam().word, kEngineStemThresholds), GetParam().engine);
}

TEST_P(StemTableTest, GatewayBuild) {
    EXPECT_EQ(Stem(GetParam().word, kGatewayStemThresholds), GetParam().gateway);
}

INSTANTIATE_TEST_SUITE_P(Stems, StemTableTest, ::testing::ValuesIn(kStemCases));

TEST(StemmerTest, AllTenFormsOfAListedWordMeet) {
    for (const char* form : {"АВТОДРОМ", "АВТОДРОМА", "АВТОДРОМУ", "АВТОДРОМОМ", "АВТОДРОМЕ",
                             "АВТОДРОМЫ", "АВТОДРОМОВ", "АВТОДРОМАМ", "АВТОДРОМАМИ", "АВТОДРОМАХ"}) {
        EXPECT_EQ(Stem(form, kEngineStemThresholds), "АВТОДРОМ") << form;
        EXPECT_EQ(Stem(form, kGatewayStemThresholds), "АВТОДРОМ") << form;
    }
}

TEST(StemmerTest, LowerCaseWordsAreUpperCasedFirst) {
    EXPECT_EQ(StemEndingLength(Utf8ToAnsi("книгами")), 3);
    EXPECT_EQ(StemEndingLength(Utf8ToAnsi("Агроному")), 1);
}

TEST(StemmerTest, OnlyTheFirst255CharactersAreExamined) {
    const std::string ami = Utf8ToAnsi("АМИ");
    const std::string b(1, '\xC1');  // Б
    std::string word;
    for (int i = 0; i < 252; ++i) word += b;
    word += ami;                           // characters 253..255
    EXPECT_EQ(StemEndingLength(word), 3);  // 255 characters
    for (int i = 0; i < 45; ++i) word += b;
    EXPECT_EQ(StemEndingLength(word), 3);  // still the ending at 253..255
}

TEST(StemmerTest, ShortAndEmptyWords) {
    EXPECT_EQ(StemEndingLength(""), 0);
    EXPECT_EQ(StemEndingLength(Utf8ToAnsi("СЯ")), 0);
    EXPECT_EQ(StemEndingLength(Utf8ToAnsi("АЯЯ")), 0);
    EXPECT_EQ(StemEndingLength(Utf8ToAnsi("ЗДАНИ Й")), 0);  // a blank is no letter
}

}  // namespace
}  // namespace tolma
