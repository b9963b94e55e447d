// The compiled form of a format program: its symbols against the scanner's,
// the skip of an IF's branch in one step against reading the symbols one by
// one, and whole runs of compiled programs against runs that scan the text.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/format/format_compiled.h"
#include "engine/format/format_scanner.h"
#include "engine/format/format_state.h"
#include "format_fixture.h"
#include "include/tolma64.h"

namespace tolma {
namespace {

class CompiledFormatTest : public ::testing::Test {
protected:
    void SetUp() override { tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr); }

    // The number of the count-th symbol (from 0) whose word is word.
    static int32_t Nth(const TCompiledFormat& c, const std::string& word, int count = 0) {
        for (size_t i = 0; i < c.Symbols.size(); ++i) {
            const TScannedSymbol& s = c.Symbols[i];
            if (std::string(s.Word, static_cast<size_t>(s.WordLength)) == word && count-- == 0)
                return static_cast<int32_t>(i);
        }
        return -2;
    }
};

// Every symbol is the scanner's own, from the same position and state.
TEST_F(CompiledFormatTest, SymbolsAreTheScannersOwn) {
    const std::string program = "'a',v200^a*2.3, IF p(v1) THEN |r|v300\"c\" ELSE MFN(3) NP(2) MDU X3 !|e| 12.5E2 FI #";
    const auto compiled = CompileFormat(program);
    TFormatRun scan;
    scan.Text = program.c_str();
    scan.TextLength = static_cast<int32_t>(program.size());
    NextFormatChar(scan);
    size_t count = 0;
    for (;;) {
        const int32_t start = scan.ScanPos;
        ScanNextFormatSymbol(scan);
        if (scan.Kind == kSymEnd) break;
        ASSERT_LT(count, compiled->Symbols.size());
        ASSERT_EQ(compiled->Index[static_cast<size_t>(start)], static_cast<int32_t>(count) + 1);
        const TScannedSymbol& s = compiled->Symbols[count];
        EXPECT_EQ(s.Kind, scan.Kind) << count;
        EXPECT_EQ(std::string(s.Word, static_cast<size_t>(s.WordLength)),
                  std::string(scan.Word, static_cast<size_t>(scan.WordLength)));
        EXPECT_EQ(s.EndPos, scan.ScanPos);
        EXPECT_EQ(s.Writes, scan.SymbolWrites);
        ++count;
    }
    EXPECT_EQ(count, compiled->Symbols.size());
}

// The list stops before the first symbol that raises an error.
TEST_F(CompiledFormatTest, ListEndsAtFirstError) {
    const auto compiled = CompileFormat("'a' 'b' $ 'c' IF");
    ASSERT_EQ(compiled->Symbols.size(), 2u);
    EXPECT_EQ(compiled->Symbols[1].Kind, kSymLiteral);
}

// Where the skips from each branch end, with an IF nested in either branch.
TEST_F(CompiledFormatTest, BranchLinks) {
    const auto c = CompileFormat("IF p(v1) THEN 'b' IF p(v2) THEN 'c' ELSE 'd' FI ELSE 'e' FI 'f'");
    const int32_t outerThen = Nth(*c, "THEN"), innerThen = Nth(*c, "THEN", 1);
    const int32_t innerElse = Nth(*c, "ELSE"), outerElse = Nth(*c, "ELSE", 1);
    const int32_t innerFi = Nth(*c, "FI"), outerFi = Nth(*c, "FI", 1);
    // From the THEN branches: to their own ELSE, or their FI.
    EXPECT_EQ(c->ElseOrFi[outerThen + 1], outerElse);
    EXPECT_EQ(c->Fi[outerThen + 1], outerFi);
    EXPECT_EQ(c->ElseOrFi[innerThen + 1], innerElse);
    EXPECT_EQ(c->Fi[innerThen + 1], innerFi);
    // From the ELSE branches: to their FI.
    EXPECT_EQ(c->Fi[innerElse + 1], innerFi);
    EXPECT_EQ(c->Fi[outerElse + 1], outerFi);
    // After the last FI no skip ends in the list.
    EXPECT_EQ(c->Fi[outerFi + 1], -1);
    EXPECT_EQ(c->ElseOrFi[outerFi + 1], -1);
}

// An IF without its FI, and a FI without its IF.
TEST_F(CompiledFormatTest, UnbalancedBranches) {
    auto c = CompileFormat("IF p(v1) THEN 'a' IF p(v2) THEN 'b' FI");
    EXPECT_EQ(c->Fi[Nth(*c, "THEN") + 1], -1);  // the outer IF is never closed
    EXPECT_EQ(c->Fi[Nth(*c, "THEN", 1) + 1], Nth(*c, "FI"));
    c = CompileFormat("'a' FI 'b' FI");
    EXPECT_EQ(c->Fi[0], Nth(*c, "FI"));
    EXPECT_EQ(c->Fi[Nth(*c, "FI") + 1], Nth(*c, "FI", 1));
    // A skip that meets a nested IF's ELSE goes past it; several ELSEs of
    // one IF: the first ends a THEN branch's skip.
    c = CompileFormat("IF 1=1 THEN IF 1=1 THEN 'a' ELSE 'b' FI ELSE 'c' ELSE 'd' FI");
    EXPECT_EQ(c->ElseOrFi[Nth(*c, "THEN") + 1], Nth(*c, "ELSE", 1));
    EXPECT_EQ(c->Fi[Nth(*c, "ELSE", 1) + 1], Nth(*c, "FI", 1));
}

// The skip as SkipToElseOrFi reads it: symbol after symbol through the
// scanner (no compiled form), from depth 1. False when a symbol raises an
// error or the text ends first.
bool SkipBySymbols(TFormatRun& run, bool stopAtElse, int32_t& depth) {
    auto is = [&run](const char* word) {
        return std::string_view(run.Word, static_cast<size_t>(run.WordLength)) == word;
    };
    for (;;) {
        const uint32_t errors = run.ErrorCount;
        ScanNextFormatSymbol(run);
        if (run.ErrorCount != errors || run.Kind == kSymEnd) return false;
        if (is("IF")) {
            ++depth;
        } else if (is("FI")) {
            --depth;
            if (depth > 0) run.WordLength = 0, run.Word[0] = 0;
        }
        if (stopAtElse && is("ELSE") && depth > 1) run.WordLength = 0, run.Word[0] = 0;
        if (is("FI") || (stopAtElse && is("ELSE"))) return true;
    }
}

// A run state with every symbol field set to garbage, at the start of symbol
// number first of c.
TFormatRun RunAt(const TCompiledFormat& c, int32_t first, std::mt19937& random) {
    TFormatRun run;
    run.Text = c.Text.c_str();
    run.TextLength = static_cast<int32_t>(c.Text.size());
    run.Compiled = &c;
    for (char& byte : run.Word) byte = static_cast<char>(random());
    run.WordLength = static_cast<int32_t>(random() % 11);
    run.Number = static_cast<int32_t>(random());
    run.LiteralLength = static_cast<int32_t>(random());
    run.NumberValue = static_cast<double>(random());
    run.FunctionCode = static_cast<int32_t>(random());
    run.FunctionKind = static_cast<int32_t>(random());
    for (size_t pos = 0; pos < c.Index.size(); ++pos) {
        if (c.Index[pos] == first + 1) {
            run.ScanPos = static_cast<int32_t>(pos);
            run.Ch = c.Symbols[static_cast<size_t>(first)].StartCh;
            run.Look = c.Symbols[static_cast<size_t>(first)].StartLook;
        }
    }
    return run;
}

void ExpectSameState(const TFormatRun& a, const TFormatRun& b, const std::string& where) {
    EXPECT_EQ(a.Ch, b.Ch) << where;
    EXPECT_EQ(a.Look, b.Look) << where;
    EXPECT_EQ(a.ScanPos, b.ScanPos) << where;
    EXPECT_EQ(a.Kind, b.Kind) << where;
    EXPECT_EQ(a.WordLength, b.WordLength) << where;
    EXPECT_EQ(std::memcmp(a.Word, b.Word, sizeof a.Word), 0) << where;
    EXPECT_EQ(a.Number, b.Number) << where;
    EXPECT_EQ(a.LiteralLength, b.LiteralLength) << where;
    EXPECT_EQ(std::memcmp(&a.NumberValue, &b.NumberValue, sizeof a.NumberValue), 0) << where;
    EXPECT_EQ(a.FunctionCode, b.FunctionCode) << where;
    EXPECT_EQ(a.FunctionKind, b.FunctionKind) << where;
}

// Pieces of programs: branch words, symbols that write each optional field,
// words of every length, and symbols that raise errors.
const char* const kPieces[] = {
    "IF", "THEN", "ELSE", "FI", "IF 1=1 THEN", "'lit'", "v200", "^a", "*2", ".3", "|r|", "\"c\"", "12.5",
    "3E2", "MFN(3)", "NP(2)", "NC", "MDU", "MPL", "X3", "C2", "!|e|", "#", "/", "%", ",", "(", ")", "BREAK",
    "&uf('A')", "p(v1)", "a(v2)", "RSUM", "VAL", "ABCDEFGHIJKLM", "G1", "D1", "=", "<>", ":", "$", "MFN(",
};

// The skip in one step leaves the run as the scanner reading the symbols
// one by one does, from every symbol of random programs, whatever the run
// held before.
TEST_F(CompiledFormatTest, SkipAgreesWithReadingSymbolByRandomProgram) {
    std::mt19937 random(20261217);
    int jumps = 0;
    for (int round = 0; round < 400; ++round) {
        std::string program;
        const size_t pieces = 1 + random() % 40;
        for (size_t i = 0; i < pieces; ++i) {
            program += kPieces[random() % std::size(kPieces)];
            program += random() % 4 == 0 ? "" : " ";
        }
        const auto c = CompileFormat(program);
        for (int32_t first = 0; first < static_cast<int32_t>(c->Symbols.size()); ++first) {
            for (const bool stopAtElse : {true, false}) {
                std::mt19937 garbage(static_cast<uint32_t>(round * 1000 + first));
                TFormatRun bySymbols = RunAt(*c, first, garbage);
                TFormatRun inOneStep = bySymbols;
                bySymbols.Compiled = nullptr;
                int32_t depthBySymbols = 1, depthInOneStep = 1;
                const bool reached = SkipBySymbols(bySymbols, stopAtElse, depthBySymbols);
                const bool jumped = SkipCompiledBranch(inOneStep, stopAtElse, depthInOneStep);
                const std::string where = program + " from symbol " + std::to_string(first) +
                                          (stopAtElse ? " to ELSE or FI" : " to FI");
                ASSERT_EQ(jumped, reached) << where;
                if (!jumped) continue;
                ++jumps;
                EXPECT_EQ(depthInOneStep, depthBySymbols) << where;
                ExpectSameState(inOneStep, bySymbols, where);
            }
        }
    }
    EXPECT_GT(jumps, 1000);
}

// A skip that does not start at the IF's own level, or where the run is not
// at a compiled symbol, is left to the symbol-by-symbol reading.
TEST_F(CompiledFormatTest, SkipOnlyFromCompiledSymbolsAtDepthOne) {
    const auto c = CompileFormat("IF 1=1 THEN 'a' FI");
    std::mt19937 random(1);
    TFormatRun run = RunAt(*c, Nth(*c, "THEN") + 1, random);
    int32_t depth = 2;
    EXPECT_FALSE(SkipCompiledBranch(run, true, depth));
    depth = 1;
    run.Look = '#';  // another state at the same position
    EXPECT_FALSE(SkipCompiledBranch(run, true, depth));
    run.Compiled = nullptr;
    EXPECT_FALSE(SkipCompiledBranch(run, true, depth));
    EXPECT_EQ(depth, 1);
}

// A program is compiled when it is run again, and kept with others run in
// between; a program pushed out by many others starts again.
TEST_F(CompiledFormatTest, ProgramsRunAgainAreCompiledOnce) {
    TCompiledFormats forms;
    const std::string program = "'a' IF 1=1 THEN 'b' FI";
    EXPECT_EQ(forms.For(program), nullptr);  // run once: scanned
    const auto compiled = forms.For(program);
    ASSERT_NE(compiled, nullptr);
    EXPECT_EQ(compiled->Text, program);
    auto runOthers = [&forms](int count) {
        for (int i = 0; i < count; ++i) {
            for (int pass = 0; pass < 2; ++pass) forms.For("'other " + std::to_string(i) + "'");
        }
    };
    runOthers(10);
    EXPECT_EQ(forms.For(program), compiled);
    runOthers(40);
    EXPECT_EQ(forms.For(program), nullptr);
    const auto again = forms.For(program);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, compiled);
    const std::string tooLong(kMaxCompiledText + 1, ' ');
    EXPECT_EQ(forms.For(tooLong), nullptr);
    EXPECT_EQ(forms.For(tooLong), nullptr);
}

}  // namespace
}  // namespace tolma

namespace tolma_test {
namespace {

// Whole runs: a compiled program writes what the same program writes when
// its runs scan the text. A program padded with blanks beyond the length
// that is compiled reads the same symbols and is scanned symbol by symbol.
class CompiledRunTest : public FormatFixture {
protected:
    FormatResult RunText(const std::string& text) {
        tolma::GrowContextText(Space->FormatText, Space->FormatCapacity, static_cast<int32_t>(text.size()));
        std::memcpy(Space->FormatText, text.data(), text.size());
        Space->FormatText[text.size()] = 0;
        FormatResult result;
        result.Code = Tolma_Format(Space, 0, 1, 0, 32000, "TOLMA64");
        result.Text = Space->OutputText;
        return result;
    }
    // The run of the compiled program (its second run: the first scans it),
    // checked against the scanned one.
    FormatResult Compare(const std::string& program) {
        RunText(program);
        const FormatResult compiled = RunText(program);
        const FormatResult scanned = RunText(program + std::string(tolma::kMaxCompiledText, ' '));
        EXPECT_EQ(compiled.Code, scanned.Code) << program;
        EXPECT_EQ(compiled.Text, scanned.Text) << program;
        return compiled;
    }
};

// The skips of branches: nested in either branch, several ELSEs, BREAK in a
// branch inside and outside a repeat group, IF inside a function's argument
// and in a condition's call, an IF never closed and a stray FI.
TEST_F(CompiledRunTest, BranchesSkipAsScanned) {
    SetRecord(7, {{200, "x"}, {200, "y"}, {300, "^aA^bB"}, {1, "one"}});
    const struct {
        const char* Program;
        const char* Expected;
        int32_t Code;
    } kCases[] = {
        {"IF P(V1) THEN 'a' ELSE 'b' FI 'c'", "ac", 0},
        {"IF A(V1) THEN 'a' ELSE 'b' FI 'c'", "bc", 0},
        {"IF A(V1) THEN 'a' FI 'c'", "c", 0},
        {"IF A(V1) THEN IF P(V1) THEN 'a' ELSE 'b' FI ELSE IF P(V1) THEN 'c' ELSE 'd' FI FI", "c", 0},
        {"IF P(V1) THEN IF A(V1) THEN 'a' ELSE 'b' FI ELSE IF P(V1) THEN 'c' ELSE 'd' FI FI", "b", 0},
        {"IF A(V1) THEN 'a' ELSE 'b' ELSE 'c' FI 'd'", "b", 99},
        {"IF P(V1) THEN 'a' ELSE 'b' ELSE 'c' FI 'd'", "ad", 0},
        {"(V200 IF V200 = 'x' THEN BREAK 'n' ELSE 'e' FI '-')", "x-", 0},
        {"(V200 IF V200 = 'z' THEN BREAK FI '-')", "x-y--", 0},
        {"IF P(V1) THEN 'a' BREAK 'b' ELSE 'c' FI 'd'", "a", 0},
        {"&uf('+3H', IF A(V1) THEN 'a' ELSE V1 FI) 'b'", "oneb", 0},
        {"IF &uf('+3H', IF P(V1) THEN 'y' FI) = 'y' THEN 'a' ELSE 'b' FI", "a", 0},
        {"IF A(V1) THEN 'a' IF P(V1) THEN 'b'", "", 53},
        {"IF A(V1) THEN 'a' FI FI 'b'", "", 99},
        {"'a' IF A(V1) THEN $ ELSE 'b' FI", "a", 99},
        {"IF A(V1) THEN 'a' ELSE 'b' FI V300^a MFN(3) 'c'", "bA007c", 0},
    };
    for (const auto& c : kCases) {
        const FormatResult r = Compare(c.Program);
        EXPECT_EQ(r.Text, c.Expected) << c.Program;
        EXPECT_EQ(r.Code, c.Code) << c.Program;
    }
}

// Random programs of branches, groups and items: the compiled runs write
// what the scanned ones write, errors and all.
TEST_F(CompiledRunTest, RandomProgramsRunAsScanned) {
    SetRecord(7, {{200, "x"}, {200, "y"}, {300, "^aA^bB"}, {1, "one"}});
    const char* const kItems[] = {
        "IF P(V1) THEN", "IF A(V1) THEN", "IF V200 = 'y' THEN", "ELSE", "FI", "'a'", "V200", "V300^a", "|r|V200|s|",
        "\"c\"V1", "MFN(2)", "MDU", "MPL", "X2", "#", ",", "(", ")", "BREAK", "&uf('+3H', V1)", "F(12.5,4,1)", "$",
    };
    std::mt19937 random(17);
    for (int round = 0; round < 300; ++round) {
        std::string program;
        const size_t items = 1 + random() % 24;
        for (size_t i = 0; i < items; ++i) program += std::string(kItems[random() % std::size(kItems)]) + " ";
        Compare(program);
    }
}

}  // namespace
}  // namespace tolma_test
