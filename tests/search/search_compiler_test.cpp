// The search-expression compiler: expressions to steps and codes, and the
// operator splitting and text replacement it is built on.
#include "engine/search/search_compiler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tolma::TSearchStepList;

// Steps shown as "operands with / for the line break : code".
std::vector<std::string> Compile(const std::string& expression, int32_t first = 1) {
    // The first argument sets the number given to the first step's result; later steps refer to
    // earlier results as #number.
    TSearchStepList steps;
    tolma::UnpackSearchExpression(expression, steps, first);
    std::vector<std::string> out;
    for (const auto& s : steps) {
        std::string text = s.Operands;
        // Operands come joined by CRLF, so "A/B : 1" means operands A and B under code 1.
        for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "/");
        out.push_back(text + " : " + std::to_string(s.Code));
    }
    return out;
}

struct TCompileCase {
    const char* Expression;
    std::vector<std::string> Steps;
};

TEST(SearchCompiler, ExpressionsGiveTheirSteps) {
    // From these cases: the operators * and ^ bind before (G) and (F), which bind before +; the .
    // and $ operators bind tightest. A run of one operator becomes a single step, as in A/B/C.
    // Quoted text and dots without surrounding spaces are not split. An unknown operator gives
    // code -1.
    const TCompileCase cases[] = {
        {"K=ABC", {"K=ABC : 0"}},
        {"A * B", {"A/B : 1"}},
        {"A + B * C", {"B/C : 1", "A/#1 : 0"}},
        {"A * B ^ C * D", {"A/B : 1", "#1/C : 2", "#2/D : 1"}},
        {"A . B . C", {"A/B/C : 9"}},
        {"A .. B", {"A/B : 10"}},
        {"A $$$ B", {"A/B : 21"}},
        {"A .B", {"A .B : 0"}},
        {"U.S.A.", {"U.S.A. : 0"}},
        {"A . U.S.A.", {"A/U.S.A. : 9"}},
        {"(A + B) * C", {"A/B : 0", "#1/C : 1"}},
        {"(A + B) (F) C", {"A/B : 0", "#1/C : 4"}},
        {"A (G) B", {"A/B : 3"}},
        {"A (F) B (F) C", {"A/B/C : 4"}},
        {"A [F] B", {"A/B : 4"}},
        {"A [G] B", {"A/B : 3"}},
        {"\"A + B\" * C", {"\"A + B\"/C : 1"}},
        {"\"A (F) B\"", {"\"A (F) B\" : 0"}},
        {"K=WORD/(200)", {"K=WORD/(200) : 0"}},
        {"K=WORD/(200) * K=X/(7", {"K=WORD/(200)/K=X/(7 : 1"}},
        {"A (F)", {}},
        {"B + A (F)", {"B/#0 : 0"}},
        {"A) (B", {"A : 0", "B : 0"}},
        {"A ** B", {"A/B : -1"}},
        {"A ........... B", {"A/B : -1"}},
        {"A . B $ C", {"A/B : 9", "#1/C : 19"}},
        {"A + B (G) C . D", {"C/D : 9", "B/#1 : 3", "A/#2 : 0"}},
        {"A * (B + (C ^ D))", {"C/D : 2", "B/#1 : 0", "A/#2 : 1"}},
        {"(A + B", {"A/B : 0", " : 0"}},
        {"", {" : 0"}},
        {"A +  + B", {"A//B : 0"}},
        {"\"(21)\" + (X)", {"X : 0", "\"#1\"/#1 : 0"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Compile(c.Expression), c.Steps) << c.Expression;
}

TEST(SearchCompiler, PlaceholdersOfManyGroups) {
    // Groups 1 and 12 of level 2 stand as (21) and (212) in the outer text.
    std::string expression;
    std::vector<std::string> expected;
    std::string last;
    // Builds "(T1) + (T2) + ... + (T12)". Each group compiles to its own step, and a last step
    // joins #1 to #12.
    for (int k = 1; k <= 12; ++k) {
        const std::string term = "T" + std::to_string(k);
        expression += (k > 1 ? " + (" : "(") + term + ")";
        expected.push_back(term + " : 0");
        last += (k > 1 ? "/#" : "#") + std::to_string(k);
    }
    expected.push_back(last + " : 0");
    EXPECT_EQ(Compile(expression), expected);
    // Placeholder-like texts of groups that do not exist stay as written.
    EXPECT_EQ(Compile("(X) + \"(212)\" + \"(2012)\""), (std::vector<std::string>{"X : 0", "#1/\"(212)\"/\"(2012)\" : 0"}));
}

TEST(SearchCompiler, FirstStepNumberZero) {
    // Starting at 0, the group's result is referred to as #0.
    EXPECT_EQ(Compile("(A + B) * C", 0), (std::vector<std::string>{"A/B : 0", "#0/C : 1"}));
}

TEST(SearchCompiler, NestingBeyondTheGroupTableCompilesNothing) {
    // One hundred nested groups compile to no steps, while ninety-nine still compile.
    const std::string deep = std::string(100, '(') + "A" + std::string(100, ')');
    EXPECT_TRUE(Compile(deep).empty());
    const std::string allowed = std::string(99, '(') + "A" + std::string(99, ')');
    EXPECT_EQ(Compile(allowed).front(), "A : 0");
}

TEST(SearchCompiler, OperatorCodes) {
    EXPECT_EQ(tolma::SearchOperatorCode("+"), 0);
    EXPECT_EQ(tolma::SearchOperatorCode("(F)"), 4);
    // The number of dots or dollar signs sets the code: one to ten dots give 9 to 18, and one to
    // ten dollar signs give 19 to 28.
    EXPECT_EQ(tolma::SearchOperatorCode(" . "), 9);
    EXPECT_EQ(tolma::SearchOperatorCode(" .......... "), 18);
    EXPECT_EQ(tolma::SearchOperatorCode(" $$$$$$$$$$ "), 28);
    EXPECT_EQ(tolma::SearchOperatorCode(""), -1);
    EXPECT_EQ(tolma::SearchOperatorCode("**"), -1);
}

struct TSplitCase {
    const char* Text;
    const char* Op1;
    const char* Op2;
    int32_t Result;
    std::vector<std::string> Pieces;
    std::vector<std::string> Operators;
};

TEST(SearchCompiler, SplitByOperators) {
    // The call returns 1 when it splits and 0 otherwise. A split trims the pieces, and an unsplit
    // text keeps its spaces. Spaced operators such as " . " need spaces on both sides, and quoted
    // text is never split. A trailing + leaves an empty last piece.
    const TSplitCase cases[] = {
        {" A ", "+", "", 0, {" A "}, {}},
        {"A+B + C", "+", "", 1, {"A", "B", "C"}, {"+", "+"}},
        {"A *B^ C", "*", "^", 1, {"A", "B", "C"}, {"*", "^"}},
        {"A ^^ B", "*", "^", 1, {"A", "B"}, {"^^"}},
        {"A . B .. C", " $ ", " . ", 1, {"A", "B", "C"}, {" . ", " .. "}},
        {"A .B", " $ ", " . ", 0, {"A .B"}, {}},
        {". A", " $ ", " . ", 0, {". A"}, {}},
        {"\"A . B\" . C", " $ ", " . ", 1, {"\"A . B\"", "C"}, {" . "}},
        {"A $ B . C", " $ ", " . ", 1, {"A", "B", "C"}, {" $ ", " . "}},
        {"A +", "+", "", 1, {"A", ""}, {"+"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> pieces, operators;
        EXPECT_EQ(tolma::SplitByOperators(pieces, operators, c.Text, c.Op1, c.Op2), c.Result) << c.Text;
        EXPECT_EQ(pieces, c.Pieces) << c.Text;
        EXPECT_EQ(operators, c.Operators) << c.Text;
    }
}

TEST(SearchCompiler, ReplaceAllStartsOverAfterEachReplacement) {
    // "aabb" becomes "aab", whose new "ab" becomes "aa". Yet "aa" with "a" replaced by "aa" stops
    // at "aaaa": each occurrence in the text is replaced once, and a new occurrence counts only
    // when the replacement joins the text before it.
    EXPECT_EQ(tolma::ReplaceAll("aabb", "ab", "a"), "aa");
    EXPECT_EQ(tolma::ReplaceAll("x(21)y(21)", "(21)", "#3"), "x#3y#3");
    EXPECT_EQ(tolma::ReplaceAll("abc", "", "z"), "abc");
    EXPECT_EQ(tolma::ReplaceAll("aa", "a", "aa"), "aaaa");
    EXPECT_EQ(tolma::ReplaceAll("a<.>>b", "<.>", ">"), "a>>b");
    // "<<.>.>>": the "<.>" at index 1 turns into "<", which leaves "<<.>>"; its new "<.>" turns
    // into "<", which gives "<<>".
    EXPECT_EQ(tolma::ReplaceAll("<<.>.>>", "<.>", "<"), "<<>");  // the first replacement makes the second occurrence
}

// Texts of a request's size: one pass, however many occurrences there are
// and however many the replacements make (each replaced in place would move
// the rest of the text every time).
TEST(SearchCompiler, ReplaceAllOverLongTexts) {
    constexpr size_t n = 400000;
    const std::string quotes(n, '"');
    // 400000 quotes become 1200000 bytes of markers, and replacing the markers gives the quotes
    // back.
    const std::string markers = tolma::ReplaceAll(quotes, "\"", "<.>");
    ASSERT_EQ(markers.size(), 3 * n);
    EXPECT_EQ(markers.substr(0, 6), "<.><.>");
    EXPECT_EQ(tolma::ReplaceAll(markers, "<.>", "\""), quotes);
    // Each replacement makes the next occurrence with the text before it.
    EXPECT_EQ(tolma::ReplaceAll(std::string(n, 'a') + std::string(n, 'b') + "c", "ab", ""), "c");
    EXPECT_EQ(tolma::ReplaceAll(std::string(2 * n, '~') + "x", "~~", ""), "x");
    EXPECT_EQ(tolma::ReplaceAll(std::string(n, 'y'), "y", "yy").size(), 2 * n);
}

}  // namespace
