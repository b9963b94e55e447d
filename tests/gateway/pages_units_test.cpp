// The pages' text routines on their own: replace-all, the 0/1 flag answer,
// the portion, sort descriptions, expression operands, form words and the
// highlighting scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/letter_forms.h"
#include "gateway/core/request_state.h"
#include "gateway/pages/frames_page.h"
#include "gateway/pages/result_command.h"
#include "gateway/pages/result_sorting.h"
#include "gateway/pages/search_expression.h"
#include "gateway/pages/term_highlight.h"
#include "gateway/templates/template_processor.h"
#include "test_support.h"

using namespace tolma::gateway;

TEST(PageText, ReplaceAllOccurrences) {
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"a~~b~~c", "~~", "", "abc"},
        {"~~~~x", "~~", "", "x"},
        {"aabb", "ab", "", ""},              // an occurrence made by a replacement is replaced too
        {"xyz", "y", "yy", "xyyz"},          // a replacement holding the pattern ends
        {"a<.>b", "<.>", "\"", "a\"b"},
        {"text", "", "x", "text"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplaceAllOccurrences(c.text, c.pattern, c.replacement), c.expected) << c.text;
    EXPECT_EQ(ReplaceFirst("<--TIME--> <--TIME-->", "<--TIME-->", "1"), "1 <--TIME-->");
}

TEST(PageText, EvaluateFlagString) {
    EXPECT_TRUE(EvaluateFlagString("1", true));
    EXPECT_FALSE(EvaluateFlagString("0", false));
    EXPECT_TRUE(EvaluateFlagString("10", true));   // the last character is not examined
    EXPECT_FALSE(EvaluateFlagString("01", false));
    EXPECT_TRUE(EvaluateFlagString("011", false));
    EXPECT_FALSE(EvaluateFlagString("011", true));
    EXPECT_FALSE(EvaluateFlagString("", true));
    EXPECT_FALSE(EvaluateFlagString("", false));
}

TEST(PageText, Portion) {
    struct Case {
        int64_t total;
        const char* start;
        const char* count;
        int32_t max, first, last;
    } cases[] = {
        {30, "21", "20", 1000, 20, 29}, {30, "1", "5000", 1000, 0, 29}, {3000, "1", "5000", 1000, 0, 999},
        {30, "x", "y", 1000, 0, 19},    {30, "99", "10", 1000, 20, 29}, {30, "-5", "10", 1000, 0, 9},
        {0, "1", "20", 1000, 0, -1},    {30, "1", "0", 1000, 0, 0},
    };
    for (const Case& c : cases) {
        int32_t first = -7, last = -7;
        ComputePortion(c.total, c.start, c.count, c.max, first, last);
        EXPECT_EQ(first, c.first) << c.total << " " << c.start << " " << c.count;
        EXPECT_EQ(last, c.last) << c.total << " " << c.start << " " << c.count;
    }
}

TEST(PageText, SortDescription) {
    const TSortDescription two = ParseSortDescription(
        {"[HeaderNumber]", "1", "[KeyOptions]", "10", "1", "v700^a", "4", "0", "v210^d", "[HeaderFormat]", "'H',v1"});
    ASSERT_EQ(two.Keys.size(), 2u);
    EXPECT_EQ(two.Headers, 1);
    EXPECT_EQ(two.Keys[0].Length, 10);
    EXPECT_TRUE(two.Keys[0].AllValues);
    EXPECT_EQ(two.Keys[1].Format, "v210^d");
    EXPECT_EQ(two.HeaderFormats, std::vector<std::string>{"'H',v1"});
    // A last key description that ends the file counts like the others; no
    // number gives 0.
    const TSortDescription one = ParseSortDescription({"[HeaderNumber]", "x", "[KeyOptions]", "10", "0", "v700^a"});
    ASSERT_EQ(one.Keys.size(), 1u);
    EXPECT_EQ(one.Keys[0].Format, "v700^a");
    EXPECT_EQ(one.Headers, 0);
    // The header formats that follow the keys are no keys, however many.
    const TSortDescription headed = ParseSortDescription(
        {"[KeyOptions]", "10", "0", "v700^a", "[HeaderFormat]", "v700", "v200", "v210", "[HeaderNumber]", "3"});
    ASSERT_EQ(headed.Keys.size(), 1u);
    EXPECT_EQ(headed.HeaderFormats.size(), 3u);
    EXPECT_EQ(ParseSortDescription({"[KeyOptions]", "10", "0"}).Keys.size(), 0u);
    EXPECT_TRUE(ParseSortDescription({}).Keys.empty());
}

TEST(PageText, ExpressionOperandsAndWords) {
    EXPECT_EQ(ExpressionOperands("(\"K=WAR$\"/(200) * \"A=TOLSTOY\") + #1 ^ K=PEACE (G) \"T=A B\""),
              (std::vector<std::string>{"\"K=WAR$\"/(200)", "\"A=TOLSTOY\"", "K=PEACE", "\"T=A B\""}));
    EXPECT_TRUE(ExpressionOperands("#1 * #2").empty());
    EXPECT_EQ(SplitSearchWords("Война, and \"peace now\" |x y| end", nullptr),
              (std::vector<std::string>{"Война", "and", "\"peace now\"", "\"x y\"", "end"}));
    EXPECT_EQ(DotMarkersToQuotes("<.>K=WAR<.>*<.>"), "\"K=WAR\"*\"");
}

TEST(PageText, HighlightTerms) {
    const std::vector<std::string> terms = {"WAR", "ВОЙНА"};
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"<a title=\"war\">War</a> war", "<a title=\"war\">[War]</a> [war]"},
        {"Война и мир, ВОЙНА", "[Война] и мир, [ВОЙНА]"},
        {"<.>war<.> war <!>war<!>", "<.>war<.> [war] <!>war<!>"},
        {"warm", "[war]m"},
        {"wwar", "w[war]"},          // a failed partial match still finds the term
        {"ВВОЙНА", "В[ВОЙНА]"},
        {"wa<i>r</i> war", "wa<i>r</i> [war]"},  // never across markup
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(HighlightTerms(c.text, terms, "[", "]"), c.expected) << c.text;
    EXPECT_EQ(HighlightTerms("aaab", {"AAB"}, "[", "]"), "a[aab]");
    EXPECT_EQ(UpperCaseSameLength("straße ǆ ω"), "STRAßE Ǆ Ω");
}

// A word's forms are marked only where they stand as whole words; the other
// terms still inside longer words, as the truncation that found them.
TEST(PageText, HighlightTermsAsWholeWords) {
    uint8_t alphabet[256] = {};
    for (int c = 129; c <= 255; ++c) alphabet[c - 1] = 1;  // as a table read from a file marks them
    struct Case {
        const char* text;
        std::vector<THighlightTerm> terms;
        uint8_t folding;
        const char* expected;
    } cases[] = {
        {"Лес, лесу и Лесков", {{"ЛЕС", true}, {"ЛЕСУ", true}}, tolma::kFoldNone, "[Лес], [лесу] и Лесков"},
        {"Перелесок лес", {{"ЛЕС", true}}, tolma::kFoldNone, "Перелесок [лес]"},
        {"лес-лесом лес1", {{"ЛЕС", true}}, tolma::kFoldNone, "[лес]-лесом лес1"},
        {"<b>лес</b>ной «лес»", {{"ЛЕС", true}}, tolma::kFoldNone, "<b>[лес]</b>ной «[лес]»"},
        {"Лёс и лесок", {{"ЛЕС", true}}, tolma::kFoldYo, "[Лёс] и лесок"},
        {"garden gardens", {{"GARDEN", true}}, tolma::kFoldNone, "[garden] gardens"},
        {"gardens", {{"GARD", false}}, tolma::kFoldNone, "[gard]ens"},
        {"Children\u2019s", {{"CHILDREN", true}}, tolma::kFoldNone, "[Children]\u2019s"},
        {"literaturer literature", {{"LITERATURE", true}}, tolma::kFoldNone, "literaturer [literature]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HighlightTerms(c.text, c.terms, "[", "]", c.folding, alphabet), c.expected) << c.text;
}

// Folded as the database folds its terms, a term is marked where the record
// writes its letters otherwise; the marks wrap the text as written.
TEST(PageText, HighlightTermsFoldedAsTheDatabase) {
    struct Case {
        const char* text;
        std::vector<std::string> terms;
        uint8_t folding;
        const char* expected;
    } cases[] = {
        {"Лёс и лес, ЛЁС", {"ЛЕС"}, tolma::kFoldYo, "[Лёс] и [лес], [ЛЁС]"},
        {"Лёс и лес", {"ЛЁС"}, tolma::kFoldYo, "[Лёс] и [лес]"},             // a term typed with Ё
        {"Лёс и лес", {"ЛЕС"}, tolma::kFoldNone, "Лёс и [лес]"},            // no folding: as before
        {"Aïda, AÍDA, Aída", {"AIDA"}, tolma::kFoldAccents, "[Aïda], [AÍDA], [Aída]"},
        {"Ai\xcc\x81" "da!", {"AIDA"}, tolma::kFoldAccents, "[Ai\xcc\x81" "da]!"},  // decomposed: the mark stays inside
        {"Йод", {"ИОД"}, tolma::kFoldAccents, "Йод"},                      // Cyrillic letters keep their marks
        {"<b title=\"ёж\">ёж</b>", {"ЕЖ"}, tolma::kFoldYo, "<b title=\"ёж\">[ёж]</b>"},
        // A term inside a letter already marked whole marks nothing more.
        {"q\xcc\x83q", {"Q", "\xcc\x83"}, tolma::kFoldYo, "[q\xcc\x83][q]"},
    };
    for (const Case& c : cases) EXPECT_EQ(HighlightTerms(c.text, c.terms, "[", "]", c.folding), c.expected) << c.text;
}

// The form's groups of full-text logic read FT_REQUEST once and write it
// once: the first group sets it, with its prefix, and the later ones, the
// request set, join the expression; however many groups a request holds, a hundred times the
// groups take about a hundred times as long (a few hundred with the memory's
// own costs), never the ten thousand times of a look-up through every field
// for each group. The best of three rounds each.
TEST(PageText, FullTextGroupsReadTheRequestOnce) {
    const auto build = [](int groups, std::string& expression, tolma::TMemIni& web) {
        web = tolma::TMemIni();
        tolma::TMemIni::Section& form = web.AddSection("Form Literal");
        for (int g = 0; g < groups; ++g) {
            const std::string prefix = "G" + std::to_string(100000 + g);
            form.Lines.push_back(prefix + "S21LOG=4");
            form.Lines.push_back(prefix + "S21P03=" + (g % 2 == 0 ? "K=" : "T="));
            form.Lines.push_back(prefix + "S21STR=word" + std::to_string(g));
        }
        TResponse response;
        std::vector<std::string> trace;
        TRequestState state(web, response, trace);
        std::string terms;
        const test_support::TCpuTimer timer;
        GetSearchString(state, expression, terms);
        return timer.Seconds();
    };
    std::string expression;
    tolma::TMemIni web;
    build(3, expression, web);
    EXPECT_EQ(expression, "(\"T=word1\")*(\"K=word2\")");
    EXPECT_EQ(web.ReadString("Form Literal", "FT_REQUEST", ""), "word0");
    EXPECT_EQ(web.ReadString("Form Literal", "FT_PREFIX", ""), "K=");
    const auto [small, large] = test_support::LeastSecondsOfThree(
        [&](size_t groups) { return build(static_cast<int>(groups), expression, web); }, 30, 3000);
    EXPECT_LT(large, 1000 * small) << "30 groups " << small << " s, 3,000 groups " << large << " s";
}
