// Letter forms: NFC of composed and decomposed text, folding, the in-place
// forms and the folding file's lines.
#include "engine/foundation/letter_forms.h"

#include <gtest/gtest.h>
#include <unicode/unorm2.h>

#include <random>
#include <string>
#include <vector>

#include "engine/foundation/utf8.h"

#include "engine/foundation/word_splitter.h"

namespace {

using tolma::kFoldAccents;
using tolma::kFoldLetters;
using tolma::kFoldNone;
using tolma::kFoldYo;
using tolma::NormalizeLetters;

TEST(LetterForms, NormalizesAndFolds) {
    struct Case {
        std::string In;
        uint8_t Folding;
        std::string Out;
    };
    const std::vector<Case> cases = {
        {"GARDEN", kFoldNone, "GARDEN"},
        {"AI\xCC\x81" "DA", kFoldNone, "A\xC3\x8D" "DA"},                       // NFD -> NFC
        {"A\xC3\x8D" "DA", kFoldNone, "A\xC3\x8D" "DA"},                        // already NFC
        {"\xD0\x98\xCC\x86", kFoldNone, "\xD0\x99"},                            // И + breve -> Й
        {"\xD0\x95\xCC\x88", kFoldNone, "\xD0\x81"},                            // Е + diaeresis -> Ё
        {"\xD0\x81\xD0\x96", kFoldYo, "\xD0\x95\xD0\x96"},                      // ЁЖ -> ЕЖ
        {"\xD0\x95\xCC\x88", kFoldYo, "\xD0\x95"},                              // decomposed Ё folds too
        {"\xD1\x91", kFoldYo, "\xD0\xB5"},                                      // ё -> е
        {"A\xC3\x8D" "DA", kFoldAccents, "AIDA"},
        {"\xC3\x85NGSTR\xC3\x96M", kFoldAccents, "ANGSTROM"},
        {"\xCE\x86", kFoldAccents, "\xCE\x91"},                                 // Greek Ά -> Α
        {"\xD0\x99\xD0\x81", kFoldAccents, "\xD0\x99\xD0\x81"},                 // Cyrillic keeps its marks
        {"\xC3\x8D", kFoldNone, "\xC3\x8D"},
        {std::string("\xC0\xC1", 2), kFoldAccents, std::string("\xC0\xC1", 2)},  // not UTF-8: as it is
        {"", kFoldAccents, ""},
        // Letters that no accent makes: the accent fold leaves them, the letter fold writes them as typed.
        {"K\xC3\x98" "BENHAVNS", kFoldAccents, "K\xC3\x98" "BENHAVNS"},                        // KØBENHAVNS
        {"K\xC3\x98" "BENHAVNS", kFoldLetters, "KOBENHAVNS"},
        {"\xC3\x86R\xC3\x98", kFoldLetters, "AERO"},                                           // ÆRØ
        {"\xC3\x9E\xC3\x93RR", kFoldAccents | kFoldLetters, "THORR"},                           // ÞÓRR
        {"\xC5\x81\xC3\x93" "D\xC5\xB9", kFoldAccents | kFoldLetters, "LODZ"},                // ŁÓDŹ
        {"\xC3\x90" "\xC4\x90" "\xC4\xA6" "\xC5\xA6" "\xC5\x92", kFoldLetters, "DDHTOE"},   // ÐĐĦŦŒ
        {"STRA\xC3\x9F" "E", kFoldLetters, "STRASSE"},                                           // STRAßE
        {"STRA\xE1\xBA\x9E" "E", kFoldLetters, "STRASSE"},                                      // STRAẞE
        {"\xC7\xBE", kFoldLetters, "\xC3\x93"},                                               // Ǿ: Ó, its accent kept
        {"\xC7\xBE", kFoldAccents | kFoldLetters, "O"},
        {"\xC3\xB8\xC3\xA6", kFoldLetters, "oae"},                                             // øæ
        {"\xD0\x99", kFoldLetters, "\xD0\x99"},                                               // Й as it is
    };
    for (const Case& c : cases) EXPECT_EQ(NormalizeLetters(c.In, c.Folding), c.Out) << c.In;
}

// ICU's NFC of UTF-8 text, computed here apart from the unit.
std::string IcuNfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* nfc = unorm2_getNFCInstance(&status);
    const std::u16string wide = tolma::Utf8ToUtf16(text);
    std::u16string out(wide.size() * 3 + 8, u'\0');
    const int32_t n = unorm2_normalize(nfc, wide.data(), static_cast<int32_t>(wide.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(static_cast<size_t>(n));
    return tolma::Utf16ToUtf8(out);
}

// Seeded sample of short texts mixing plain and composed letters with
// combining marks: the unit's NFC (with its shortcut for plain text) is
// ICU's, and a second pass changes nothing, folded or not.
TEST(LetterForms, AgreesWithIcuOnMixedTexts) {
    const std::vector<std::string> pieces = {"A", "e", " ", "\u00E9", "\u00C5", "\u0419", "\u0401", "\u0451",
                                              "\u0418", "\u0435", "\u0416", "\u0301", "\u0308", "\u0306",
                                              "\u0483", "\u1E9E", "\u212B", "\u0958", "\u00D8", "\u00E6", "\u01FE"};
    std::mt19937 random(38);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 6);
        for (int k = 0; k < length; ++k) text += pieces[random() % pieces.size()];
        EXPECT_EQ(NormalizeLetters(text), IcuNfc(text)) << text;
        for (uint8_t folding : {kFoldNone, kFoldYo, kFoldAccents, static_cast<uint8_t>(kFoldYo | kFoldAccents),
                                kFoldLetters, static_cast<uint8_t>(kFoldAccents | kFoldLetters)}) {
            const std::string once = NormalizeLetters(text, folding);
            EXPECT_EQ(NormalizeLetters(once, folding), once) << text << " " << int(folding);
            if ((folding & kFoldYo) != 0) {
                EXPECT_EQ(once.find("\u0401"), std::string::npos) << text;
            }
        }
    }
}

TEST(LetterForms, BufferFormIsCutAtAWholeCharacter) {
    char buffer[8] = "AI\xCC\x81" "DA";
    tolma::NormalizeLettersInBuffer(buffer, sizeof buffer, kFoldNone);
    EXPECT_STREQ(buffer, "A\xC3\x8D" "DA");
    // Room for "A" and half of Í: the half is dropped.
    char small[8] = "AI\xCC\x81" "DA";
    tolma::NormalizeLettersInBuffer(small, 3, kFoldNone);
    EXPECT_STREQ(small, "A");
}

TEST(LetterForms, FoldingFileLines) {
    std::string unknown;
    EXPECT_EQ(tolma::ParseFoldingLines("; comment\r\n\r\n yo \r\nAccents\r\n", unknown), kFoldYo | kFoldAccents);
    EXPECT_TRUE(unknown.empty());
    EXPECT_EQ(tolma::ParseFoldingLines("YO\nUMLAUTS\nCASE\n", unknown), kFoldYo);
    EXPECT_EQ(unknown, "UMLAUTS");
    EXPECT_EQ(tolma::ParseFoldingLines("", unknown), kFoldNone);
    EXPECT_EQ(tolma::ParseFoldingLines("ACCENTS\nletters\n", unknown), kFoldAccents | kFoldLetters);
    EXPECT_TRUE(unknown.empty());
}

TEST(LetterForms, WordSplitterEmitsOneFormBeforeStemming) {
    uint8_t alphabet[256] = {};
    for (int c = 'A'; c <= 'Z'; ++c) alphabet[c - 1] = 1;
    for (int c = 'a'; c <= 'z'; ++c) alphabet[c - 1] = 1;
    for (int c = 0x80; c <= 0xFF; ++c) alphabet[c - 1] = 1;
    TPList stop, words;
    // "aída" decomposed, and ЛЕСНОЙ with its Й decomposed: composed, it is
    // stemmed as the composed word is.
    ASSERT_EQ(tolma::SplitTextIntoWords("ai\xCC\x81" "da \xD0\xBB\xD0\xB5\xD1\x81\xD0\xBD\xD0\xBE\xD0\xB8\xCC\x86",
                                        &stop, &words, alphabet, true),
              0);
    TPList composed;
    ASSERT_EQ(tolma::SplitTextIntoWords("\xD0\xBB\xD0\xB5\xD1\x81\xD0\xBD\xD0\xBE\xD0\xB9", &stop, &composed,
                                        alphabet, true),
              0);
    ASSERT_EQ(words.Count, 2);
    EXPECT_STREQ(words.Get(0), "A\xC3\x8D" "DA");
    EXPECT_STREQ(words.Get(1), composed.Get(0));
    TPList folded;
    ASSERT_EQ(tolma::SplitTextIntoWords("\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0", &stop, &folded, alphabet, false,
                                        tolma::kEngineStemThresholds, kFoldYo),
              0);
    EXPECT_STREQ(folded.Get(0), "\xD0\x95\xD0\x9B\xD0\x9A\xD0\x90");
}

}  // namespace
