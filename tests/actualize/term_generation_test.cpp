// Term generation: every method's segments, items and positions, prefixes,
// normalisation (length, case, blanks, stop words, UTF-8) and image terms.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/actualize/term_generation.h"
#include "engine/storage/record_slot.h"
#include "include/tolma64.h"

namespace {

using tolma::TPosting;

// One generated term with its posting's tag, occurrence and position; the defaulted equality
// compares every field, so a case's expected vector must match the generated terms in order as
// well as in content.
struct Term {
    std::string Text;
    uint32_t Tag, Occ, Pos;
    bool operator==(const Term&) const = default;
};

// Tag and Occ are printed as signed numbers so that image terms, whose words are negated rectangle
// corners, read as small negative values in failure messages.
std::ostream& operator<<(std::ostream& os, const Term& t) {
    return os << "{" << t.Text << " " << static_cast<int32_t>(t.Tag) << " " << static_cast<int32_t>(t.Occ) << " "
              << t.Pos << "}";
}

class TermGeneration : public ::testing::Test {
protected:
    // The space has no database behind it: record slot 0 is made a new record and given MFN 7,
    // which Generate then expects on every posting it reads back.
    void SetUp() override {
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        Space = Tolmainit();
        ASSERT_NE(Space, nullptr);
        ASSERT_EQ(TolmaInitSpaceDummy(Space), 0);
        TolmaInitUACTAB(Space);
        ASSERT_EQ(Tolmanewrec(Space, 0), 0);
        ASSERT_EQ(Tolmachangemfn(Space, 0, 7), 0);
    }
    // Resets the main ini to none, so the ini that the image test loads does not reach later
    // tests.
    void TearDown() override {
        Tolmaclose(Space);
        tolma_MainIni_Init(nullptr);
    }

    // One index-definition line (identifier 1) with an inline UTF-8 program.
    std::vector<Term> Generate(int32_t method, const std::string& program) {
        // The format and method lists are cleared and refilled together, so that the format at
        // index 0 pairs with the method at index 0; the value 1 is the line's identifier, which
        // appears as each posting's tag.
        Space->FstFormats->Clear();
        Space->FstMethods->Clear();
        Space->FstFormats->AddWithValue(("!" + program).c_str(), 1);
        Space->FstMethods->AddWithValue("", method);
        TPList terms;
        TIfpPostingList postings;
        tolma::TTermWorkLists work;
        // The 1 passed here is stored as each posting's value and checked below;
        // IdentifierOfEachLineIsTheTag passes 0 and reads 0 back.
        tolma::GenerateRecordTerms(*Space, 0, terms, postings, 1, work);
        std::vector<Term> out;
        // Each term's value is a handle into postings; it is used to fetch the MFN, tag,
        // occurrence and position of that term.
        for (int32_t i = 0; i < terms.Count; ++i) {
            TPosting p;
            postings.Get(terms.GetValue(i), p);
            EXPECT_EQ(p.Mfn, 7u);
            EXPECT_EQ(postings.GetValue(terms.GetValue(i)), 1);
            out.push_back({terms.Get(i), p.Tag, p.Occurrence, p.Position});
        }
        return out;
    }

    void AddStopWords(std::initializer_list<const char*> words) {
        for (const char* w : words) Space->StopWords->Add(w);
        Space->StopWords->Sort();
    }

    TDbSpace* Space = nullptr;
};

struct MethodCase {
    int32_t Method;
    const char* Program;
    std::vector<Term> Expected;
};

// The expected values trace the rules: in method 0 each "%" starts the next occurrence, so "A%%B"
// puts B at occurrence 3, and each further output line ("#") raises the position within an
// occurrence. Method 2 takes only closed angle-bracket items, method 3 takes slash-delimited
// items, and method 6 applies the prefix between the "#" marks to each item.
TEST_F(TermGeneration, MethodsCutSegmentsAndItems) {
    const std::vector<MethodCase> cases = {
        {0, "'A%B'", {{"A", 1, 1, 1}, {"B", 1, 2, 1}}},
        {0, "'A%%B'", {{"A", 1, 1, 1}, {"B", 1, 3, 1}}},
        {0, "'a'#'b%c'", {{"A", 1, 1, 1}, {"B", 1, 1, 2}, {"C", 1, 2, 1}}},
        {0, "'x%'", {{"X", 1, 1, 1}}},
        {1, "'A%B'", {}},
        {2, "'a>b<c>'", {{"C", 1, 1, 2}}},
        {2, "'<one><two'", {{"ONE", 1, 1, 1}}},
        {3, "'/A//B/'", {{"A", 1, 1, 1}, {"B", 1, 1, 2}}},
        {3, "'/A/B/'", {{"A", 1, 1, 1}}},
        {3, "'/ /'", {}},
        {4, "'war, peace%tolstoy'", {{"WAR", 1, 1, 1}, {"PEACE", 1, 1, 2}, {"TOLSTOY", 1, 2, 1}}},
        {5, "'#P=#abc'", {}},
        {6, "'#K=#<x><y>'", {{"K=X", 1, 1, 1}, {"K=Y", 1, 1, 2}}},
        {6, "'#K=#<>'", {{"K=", 1, 1, 1}}},
        {6, "'##<z>'", {{"Z", 1, 1, 1}}},
        {6, "'#K'", {}},
        {6, "'#K=<x>'", {}},
        {7, "'#P=#/ /'", {{"P=", 1, 1, 1}}},
        {8, "'/K=/war peace'", {{"K=WAR", 1, 1, 1}, {"K=PEACE", 1, 1, 2}}},
        {9, "'#I=#a.txt'", {}},
    };
    for (const MethodCase& c : cases) {
        EXPECT_EQ(Generate(c.Method, c.Program), c.Expected) << c.Method << " " << c.Program;
    }
}

// "<and>" becomes K=AND and is dropped as a stop word, while "the end" is kept whole and stays at
// position 2; the word splitter likewise leaves PEACE at position 3.
TEST_F(TermGeneration, StopWordsAreDroppedAlsoBehindAPrefix) {
    AddStopWords({"AND", "THE"});
    EXPECT_EQ(Generate(6, "'#K=#<and><the end>'"), (std::vector<Term>{{"K=THE END", 1, 1, 2}}));
    EXPECT_EQ(Generate(0, "'the%War'"), (std::vector<Term>{{"WAR", 1, 2, 1}}));
    // The word splitter drops them too, keeping their ordinals.
    EXPECT_EQ(Generate(4, "'war and peace'"), (std::vector<Term>{{"WAR", 1, 1, 1}, {"PEACE", 1, 1, 3}}));
}

// The 300-byte term is cut to 252 bytes, 126 whole two-byte sequences, while ASCII keeps 253
// bytes. The limit is therefore 253, backed off to the last complete sequence.
TEST_F(TermGeneration, LongTermsAreCutAtACharacterBoundary) {
    std::string cyrillic;
    for (int i = 0; i < 150; ++i) cyrillic += "\xD0\xAF";  // 300 bytes
    const std::vector<Term> terms = Generate(0, "'" + cyrillic + "'");
    ASSERT_EQ(terms.size(), 1u);
    EXPECT_EQ(terms[0].Text, cyrillic.substr(0, 252));
    const std::vector<Term> ascii = Generate(0, "'" + std::string(300, 'q') + "'");
    ASSERT_EQ(ascii.size(), 1u);
    EXPECT_EQ(ascii[0].Text, std::string(253, 'Q'));
}

// Two lines with identifiers 12 and 30: the second term, B, carries tag 30, and the 0 passed as
// the last argument comes back as its value.
TEST_F(TermGeneration, IdentifierOfEachLineIsTheTag) {
    Space->FstFormats->Clear();
    Space->FstMethods->Clear();
    Space->FstFormats->AddWithValue("!'a'", 12);
    Space->FstMethods->AddWithValue("", 0);
    Space->FstFormats->AddWithValue("!'b'", 30);
    Space->FstMethods->AddWithValue("", 0);
    TPList terms;
    TIfpPostingList postings;
    tolma::TTermWorkLists work;
    tolma::GenerateRecordTerms(*Space, 0, terms, postings, 0, work);
    ASSERT_EQ(terms.Count, 2);
    TPosting p;
    postings.Get(terms.GetValue(1), p);
    EXPECT_STREQ(terms.Get(1), "B");
    EXPECT_EQ(p.Tag, 30u);
    EXPECT_EQ(postings.GetValue(terms.GetValue(1)), 0);
}

// Worked cases: 65535 + 65536 * 65535 is 2^32 - 1, which negates to 1. In "70000,-1", 70000 wraps
// to 4464 and -1 to 65535. Non-numeric, empty or oversized numbers count as 0, and with only two
// numbers Occ stays 0.
TEST(ImageRectangle, WordsAreNegatedRectangleCorners) {
    // -(x + 65536 * y) in 32-bit two's complement.
    auto neg = [](uint32_t x, uint32_t y) { return static_cast<uint32_t>(-(int64_t{x} + 65536 * int64_t{y})); };
    struct Case {
        const char* Rect;
        uint32_t Tag, Occ;
    };
    const Case cases[] = {
        {"10,20,30,40", neg(10, 20), neg(30, 40)},
        {"10,20", neg(10, 20), 0},
        {"x,5,,7", neg(0, 5), neg(0, 7)},
        {"65535,65535,65535,32767", 1, neg(65535, 32767)},
        {"70000,-1,0,0", neg(4464, 65535), 0},
        {"99999999999,1,2,3", neg(0, 1), neg(2, 3)},
    };
    for (const Case& c : cases) {
        uint32_t tag = 0, occ = 0;
        tolma::ImageRectangleWords(c.Rect, tag, occ);
        EXPECT_EQ(tag, c.Tag) << c.Rect;
        EXPECT_EQ(occ, c.Occ) << c.Rect;
    }
}

// Tag 953 is named in the ini; its fields hold a rectangle, a blank, then a word. "noblank" gives
// no term, and the term positions count the fields that did give one.
TEST_F(TermGeneration, ImageTermsComeFromJpegSegmentsOnly) {
    const std::string ini = std::string(TOLMA_TEST_BINARY_DIR) + "/image_terms.ini";
    {
        std::ofstream out(ini);
        out << "[Texts]\nFULL_TEXT_IMAGE_TAG=953\n";
    }
    tolma_MainIni_Init(ini.c_str());
    ASSERT_EQ(Tolmafldadd(Space, 0, 953, 0, "10,20,30,40 word"), 0);
    ASSERT_EQ(Tolmafldadd(Space, 0, 953, 0, "10,20 other"), 0);
    ASSERT_EQ(Tolmafldadd(Space, 0, 953, 0, "noblank"), 0);
    const std::vector<Term> expected = {
        {"I=WORD", static_cast<uint32_t>(-(10 + 65536 * 20)), static_cast<uint32_t>(-(30 + 65536 * 40)), 1},
        {"I=OTHER", static_cast<uint32_t>(-(10 + 65536 * 20)), 0, 2},
    };
    EXPECT_EQ(Generate(9, "'#I=#page1.Jpg%notes.txt'"), expected);
    // Without "%" every line of the output is a segment; two JPEG lines give
    // the record's image terms twice.
    std::vector<Term> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    // 'c:\x.jpg\d' gives nothing because it does not end in ".jpg".
    EXPECT_EQ(Generate(9, "'#I=#a.jpg'#'b.JPG'#'c:\\x.jpg\\d'"), twice);
    // Without a main ini there are no image terms.
    tolma_MainIni_Init(nullptr);
    EXPECT_TRUE(Generate(9, "'#I=#page1.jpg'").empty());
    std::remove(ini.c_str());
}

// A sequence cut short at the end, or one whose continuation byte is replaced by an ASCII letter,
// makes the term ill-formed.
TEST(TermUtf8Test, AcceptsWholeSequencesOnly) {
    EXPECT_TRUE(tolma::IsWellFormedTerm("ABC"));
    EXPECT_TRUE(tolma::IsWellFormedTerm("\xD0\xAF\xE2\x82\xAC"));
    EXPECT_TRUE(tolma::IsWellFormedTerm("A\xF0\x9F\x98\x80"));
    EXPECT_FALSE(tolma::IsWellFormedTerm("A\xD0"));
    EXPECT_FALSE(tolma::IsWellFormedTerm("\xE2\x82"));
    EXPECT_FALSE(tolma::IsWellFormedTerm("\xD0\x41"));
}

}  // namespace
