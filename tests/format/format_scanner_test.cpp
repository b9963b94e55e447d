// The scanner of the formatting language: symbol kinds, words, numbers and
// literal spans, read straight from a program text.
#include <gtest/gtest.h>

#include <string>

#include "engine/format/format_scanner.h"
#include "include/tolma64.h"

namespace tolma {
namespace {

// Program is kept as a member because Run.Text points into it. Start reassigns both together.
class ScannerTest : public ::testing::Test {
protected:
    // Scanning relies on the character tables, so they are set before each test.
    void SetUp() override { tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr); }

    // Starts scanning program and reads its first symbol.
    TFormatRun& Start(const std::string& program) {
        // The string is stored before Run.Text takes its pointer, and Run is reset so no state
        // leaks from an earlier case. NextFormatChar reads the first character before
        // NextFormatSymbol classifies it.
        Program = program;
        Run = TFormatRun{};
        Run.Text = Program.c_str();
        Run.TextLength = static_cast<int32_t>(Program.size());
        NextFormatChar(Run);
        NextFormatSymbol(Run);
        return Run;
    }
    // The word is built from pointer and length, with no terminator needed.
    std::string Word() const { return std::string(Run.Word, static_cast<size_t>(Run.WordLength)); }
    // For literal symbols Run.Number is the offset of the literal in Program and LiteralLength its
    // size. A length of zero or below, such as -1 for a lone "!", gives an empty string.
    std::string Literal() const {
        if (Run.LiteralLength <= 0) return {};
        return Program.substr(static_cast<size_t>(Run.Number), static_cast<size_t>(Run.LiteralLength));
    }

    std::string Program;
    TFormatRun Run;
};

// One expected first symbol: its kind, its upper-cased word and its number.
struct SymbolCase {
    const char* Program;
    int32_t Kind;
    const char* Word;
    int32_t Number;
};

// A blank after V gives a plain word. "BREAKPOINTS" yields the word "BREAKPOINT" as kind word.
// "=<" and "==" take only "=". The underscore ends "abc".
TEST_F(ScannerTest, FirstSymbol) {
    const SymbolCase cases[] = {
        {"v200", kSymSelectorV, "V", 200},       {"V200", kSymSelectorV, "V", 200},
        {"V 200", kSymWord, "V", 0},             {"d5", kSymSelectorDN, "D", 5},
        {"N7", kSymSelectorDN, "N", 7},          {"g3", kSymSelectorG, "G", 3},
        {"C12", kSymSpacing, "C", 12},           {"x2", kSymSpacing, "X", 2},
        {"#", kSymSpacing, "#", 0},              {"%", kSymSpacing, "%", 0},
        {"/", kSymSpacing, "/", 0},              {"mfn(8)", kSymReserved, "MFN", 8},
        {"MFN (8)", kSymReserved, "MFN", 0},     {"MFN(x5)", kSymReserved, "MFN", 5},
        {"np(3)", kSymControl, "NP", 3},         {"NC", kSymControl, "NC", 0},
        {"if", kSymReserved, "IF", 0},           {"BREAKPOINTS", kSymWord, "BREAKPOINT", 0},
        {"Break", kSymReserved, "BREAK", 0},     {"rsum", kSymFunction, "RSUM", 0},
        {"&unifor", kSymFunction, "&UNIFOR", 0}, {"&", kSymFunction, "&", 0},
        {"abc_d", kSymWord, "ABC", 0},           {"^a", kSymSubfield, "^A", 0},
        {"<>", kSymRelation, "<>", 0},           {"<=", kSymRelation, "<=", 0},
        {">=", kSymRelation, ">=", 0},           {"=<", kSymRelation, "=", 0},
        {"==", kSymRelation, "=", 0},            {":", kSymRelation, ":", 0},
        {"(", kSymChar, "(", 0},                 {"]", kSymChar, "]", 0},
        {"   +", kSymChar, "+", 0},              {"", kSymEnd, "", 0},
    };
    for (const SymbolCase& c : cases) {
        Start(c.Program);
        EXPECT_EQ(Run.Kind, c.Kind) << c.Program;
        EXPECT_EQ(Word(), c.Word) << c.Program;
        // The number is checked only for kinds that carry one.
        if (c.Kind != kSymWord && c.Kind != kSymRelation && c.Kind != kSymChar) {
            EXPECT_EQ(Run.Number, c.Number) << c.Program;
        }
    }
}

// For a mode word, Number holds the second letter and LiteralLength the third.
TEST_F(ScannerTest, ModeWords) {
    Start("mhu");
    EXPECT_EQ(Run.Kind, kSymMode);
    EXPECT_EQ(Run.Number, 'H');
    EXPECT_EQ(Run.LiteralLength, 'U');
}

// Each function name maps to its code and to a kind of 1, 2 or 3.
TEST_F(ScannerTest, FunctionCodesAndKinds) {
    const struct {
        const char* Program;
        int32_t Code;
        int32_t Kind;
    } cases[] = {{"RSUM", 1, 1}, {"RMIN", 2, 1}, {"RMAX", 3, 1}, {"RAVR", 4, 1}, {"VAL", 11, 1}, {"F", 12, 2},
                 {"A", 13, 3},   {"P", 14, 3},   {"L", 15, 1},   {"REF", 16, 2}, {"S", 17, 2},   {"&uf", 18, 2}};
    for (const auto& c : cases) {
        Start(c.Program);
        EXPECT_EQ(Run.Kind, kSymFunction) << c.Program;
        EXPECT_EQ(Run.FunctionCode, c.Code) << c.Program;
        EXPECT_EQ(Run.FunctionKind, c.Kind) << c.Program;
    }
}

// A doubled quote closes one literal and opens the next, so "'abc''d'" gives "abc" then "d". For
// "!#a b#x" the character after "!" delimits the escaped span.
TEST_F(ScannerTest, Literals) {
    Start("'abc''d'");
    EXPECT_EQ(Run.Kind, kSymLiteral);
    EXPECT_EQ(Literal(), "abc");
    NextFormatSymbol(Run);
    EXPECT_EQ(Run.Kind, kSymLiteral);
    EXPECT_EQ(Literal(), "d");

    Start("`it's`");
    EXPECT_EQ(Run.Kind, kSymLiteral);
    EXPECT_EQ(Literal(), "it's");

    Start("\"c\"|r|");
    EXPECT_EQ(Run.Kind, kSymCondLiteral);
    EXPECT_EQ(Literal(), "c");
    NextFormatSymbol(Run);
    EXPECT_EQ(Run.Kind, kSymRepLiteral);
    EXPECT_EQ(Literal(), "r");

    Start("'open to the end");
    EXPECT_EQ(Literal(), "open to the end");
    NextFormatSymbol(Run);
    EXPECT_EQ(Run.Kind, kSymEnd);

    Start("!#a b#x");
    EXPECT_EQ(Run.Kind, kSymEscape);
    EXPECT_EQ(Literal(), "a b");
    NextFormatSymbol(Run);
    EXPECT_EQ(Word(), "X");

    Start("!");
    EXPECT_EQ(Run.Kind, kSymEscape);
    EXPECT_EQ(Run.LiteralLength, -1);
}

// 1E3 and 2e-1 show that exponents in either letter case are read.
TEST_F(ScannerTest, Numbers) {
    Start("12.5");
    EXPECT_EQ(Run.Kind, kSymNumber);
    EXPECT_DOUBLE_EQ(Run.NumberValue, 12.5);
    Start("1E3");
    EXPECT_DOUBLE_EQ(Run.NumberValue, 1000);
    Start("2e-1");
    EXPECT_DOUBLE_EQ(Run.NumberValue, 0.2);
    // Eleven digits: the first ten are the value, the eleventh is consumed.
    Start("12345678901 'a'");
    EXPECT_DOUBLE_EQ(Run.NumberValue, 1234567890);
    NextFormatSymbol(Run);
    EXPECT_EQ(Run.Kind, kSymLiteral);
    // A malformed number raises nothing and is consumed whole.
    Start("1.2.3 'a'");
    EXPECT_EQ(Run.FirstError, 0);
    NextFormatSymbol(Run);
    EXPECT_EQ(Run.Kind, kSymLiteral);
}

// Every character here, including CR, LF and the first byte of a two-byte UTF-8 letter, sets
// kFmtBadSymbol. From then on the scanner keeps returning kSymEnd.
TEST_F(ScannerTest, BadCharactersAndLineEnds) {
    for (const char* program : {"{", "}", "\\", "$", "?", "_", "\r", "\n", "\xC3\xA9"}) {
        Start(program);
        EXPECT_EQ(Run.FirstError, kFmtBadSymbol) << static_cast<int>(static_cast<unsigned char>(program[0]));
        EXPECT_EQ(Run.Kind, kSymEnd);
        // After the first error the scanner stays at the end.
        NextFormatSymbol(Run);
        EXPECT_EQ(Run.Kind, kSymEnd);
    }
}

// A literal where ")" should close MFN( sets kFmtParenExpected.
TEST_F(ScannerTest, UnclosedNumberAfterMfn) {
    Start("MFN(5 'a'");
    EXPECT_EQ(Run.FirstError, kFmtParenExpected);
}

// 4294967297 is 2^32 + 1, which wraps to 1 in 32 bits.
TEST_F(ScannerTest, ReadNumberWraps) {
    Start("MFN(4294967297)");
    EXPECT_EQ(Run.Number, 1);
}

}  // namespace
}  // namespace tolma
