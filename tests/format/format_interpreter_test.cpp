// Golden cases of the format interpreter: (record, program, expected output
// bytes, expected result code).
#include <cstring>
#include <string>
#include <vector>

#include "engine/format/format_run.h"
#include "engine/format/format_state.h"
#include "format_fixture.h"

namespace tolma_test {
namespace {

// Field 200 with the occurrences x and y, field 300 with ^aA^bB and ^bC.
const Fields kRecordA = {{200, "x"}, {200, "y"}, {300, "^aA^bB"}, {300, "^bC"}};
// Field 300 whose first occurrence lacks subfield a and whose second has it.
const Fields kRecordB = {{300, "^bB"}, {300, "^aA"}};
// Assorted texts for the modes.
const Fields kRecordC = {{1, "^aA^jX"}, {2, "^1X^2Y"}, {3, "<The> cat"}, {4, "<a=b>"}, {5, "<a><b>"},
                         {6, "Why?"},   {7, "abcd"},   {8, "абвгд"},     {9, "T^aX"},  {10, "^aA^bB"},
                         {11, "text"},  {12, " text"}, {13, "ıx"},       {14, "ɐa"}};
// Field 300 with ^bC first and ^aA^bB second (the A and P examples).
const Fields kRecordD = {{200, "x"}, {200, "y"}, {300, "^bC"}, {300, "^aA^bB"}};
const Fields kRecordE = {{200, "x"}, {200, "y"}, {200, "z"}};
// Offsets over several occurrences and astral characters; more mode texts.
const Fields kRecordF = {{1, "абв"}, {1, "гд"}, {2, "a\xF0\x9F\x98\x80" "bc"}, {3, "ab "}, {4, "a=b"}, {5, "^a^bB"}};

struct GoldenCase {
    const char* Name;
    const Fields* Record;
    const char* Program;
    const char* Expected;
    int32_t Code;
};

const GoldenCase kGolden[] = {
    // Literals, commas, the end and bad symbols.
    {"Empty", &kRecordA, "", "", 0},
    {"Literal", &kRecordA, "'abc'", "abc", 0},
    {"TwoLiteralsNoEscape", &kRecordA, "'a''b'", "ab", 0},
    {"BackquoteLiteral", &kRecordA, "`a'b`", "a'b", 0},
    {"UnterminatedLiteral", &kRecordA, "'a' 'bcd", "abcd", 0},
    {"Commas", &kRecordA, ",,'a',,'b'", "ab", 0},
    {"BadCharacter", &kRecordA, "'a' $ 'b'", "a", 99},
    {"CloseParenFirst", &kRecordA, ")'a'", "", 99},
    {"WordIsNoItem", &kRecordA, "'a' hello 'b'", "a", 99},
    {"FirstErrorWins", &kRecordA, "IF 1 THEN 'a' FI $", "", 26},
    {"LineEndOutsideLiteral", &kRecordA, "'a'\r'b'", "a", 99},
    // Spacing and control commands.
    {"HashNewLine", &kRecordA, "'a'#'b'", "a\rb", 0},
    {"SlashNewLine", &kRecordA, "'a'/'b'", "a\rb", 0},
    {"SlashAtColumnOne", &kRecordA, "/'b'", "b", 0},
    {"PercentTrims", &kRecordA, "'a'##%'b'", "a\rb", 0},
    {"PercentEmptyLiteral", &kRecordA, "'a'#%''", "a", 0},
    {"Spaces", &kRecordA, "X3'a'", "   a", 0},
    {"SpacesPastWidth", &kRecordA, "'a'%X2'b'", "a\rb", 0},
    {"Tab", &kRecordA, "'ab'C5'c'", "ab  c", 0},
    {"TabBackwards", &kRecordA, "'abcd'C2'e'", "abcd\r e", 0},
    {"NewPage", &kRecordA, "'a'NP(3)", "a\x0c\x03", 0},
    {"NewPageWithoutNumberEndsText", &kRecordA, "'a'NP'b'", "a\x0c", 0},
    {"NewColumn", &kRecordA, "NC(65)", "\x0b" "A", 0},
    {"EscapeLiteral", &kRecordA, "!/abc/'d'", "\x1b" "abc", 0},
    // MFN.
    {"Mfn", &kRecordA, "MFN", "0000000123", 0},
    {"MfnWidth", &kRecordA, "MFN(5)", "00123", 0},
    {"MfnBlankBeforeParen", &kRecordA, "MFN (5)", "0000000123", 99},
    {"MfnUnclosed", &kRecordA, "MFN(5", "00123", 19},  // the word MFN still dispatches
    // Field selectors.
    {"AllOccurrences", &kRecordA, "V200", "xy", 0},
    {"LowerCaseSelector", &kRecordA, "v200", "xy", 0},
    {"BlankAfterLetter", &kRecordA, "V 200", "", 99},
    {"PlusSuffix", &kRecordA, "V200+|, |", "x, y", 0},
    {"PlusPrefix", &kRecordA, "|; |+V200", "x; y", 0},
    {"RepeatablePrefix", &kRecordA, "|<|V200", "<x<y", 0},
    {"RepeatableSuffix", &kRecordA, "V200|>|", "x>y>", 0},
    {"ConditionalPrefix", &kRecordA, "\"A: \"V200", "A: xy", 0},
    {"ConditionalSuffix", &kRecordA, "V200\" end\"", "xy end", 0},
    {"ConditionalSuffixSubfield", &kRecordA, "V300^b\"!\"", "BC!", 0},
    {"Subfield", &kRecordA, "V300^a", "A", 0},
    {"SubfieldUpperCode", &kRecordA, "V300^B", "BC", 0},
    {"WholeField", &kRecordA, "V300", "^aA^bB^bC", 0},
    {"FirstSubfield", &kRecordA, "V300^*", "AC", 0},
    {"FirstSubfieldTextBefore", &kRecordC, "V9^*", "T", 0},
    {"PrefixCountsEmptyFirst", &kRecordB, "\"p\"V300^a", "A", 0},
    {"PlusPrefixSecond", &kRecordB, "|;|+V300^a", ";A", 0},
    {"SuffixNeverOnEmptyLast", &kRecordA, "V300^a\"!\"", "A", 0},
    {"OffsetLength", &kRecordC, "V7*1.2", "bc", 0},
    {"OffsetOnly", &kRecordC, "V7*2", "cd", 0},
    {"LengthOnly", &kRecordC, "V7.3", "abc", 0},
    {"OffsetPastEnd", &kRecordC, "\"p\"V7*9", "", 0},
    {"OffsetLengthCyrillic", &kRecordC, "V8*1.2", "бв", 0},
    {"OffsetLengthEveryOccurrence", &kRecordF, "V1*1.1", "бд", 0},
    {"OffsetLengthAstral", &kRecordF, "V2*1.2", "\xF0\x9F\x98\x80", 0},
    {"Present", &kRecordA, "\"yes\"D200", "yes", 0},
    {"PresentAbsent", &kRecordA, "\"yes\"D999", "", 0},
    {"Absent", &kRecordA, "\"no\"N999", "no", 0},
    {"AbsentPresent", &kRecordA, "\"no\"N200", "", 0},
    {"AbsentFirstSubfield", &kRecordB, "\"x\"N300^a", "x", 0},
    {"ConditionalThenUnconditional", &kRecordA, "\"x\"'z'", "z", 0},
    {"RepeatableThenConditional", &kRecordA, "|r|\"c\"V200", "cxy", 0},
    {"IndentAtColumnOne", &kRecordA, "V200(3)", "   xy", 0},
    {"IndentUnclosed", &kRecordA, "V200(5,3", "     xy", 19},
    {"PlusWithoutRepeatable", &kRecordA, "V200+'z'", "xy", 54},
    {"IndentMidLine", &kRecordC, "'a'V11(4,2)", "atext", 0},
    {"IndentLineStart", &kRecordC, "V11(4,2)", "    text", 0},
    {"PercentPrefixBreaks", &kRecordC, "'a' \"\"% V11(4,2)", "a\r    text", 0},
    {"PercentPrefixLeadingBlank", &kRecordC, "'a' \"\"% V12(4,2)", "a\r  text", 0},
    {"PercentPrefixThenLiteral", &kRecordA, "'a'#\"\" % \"b\" V200", "a\rbxy", 0},
    {"PercentPrefixAfterBlank", &kRecordA, "'a' \"p q\" % \"r\" V200", "ap q\rrxy", 0},
    {"PrefixModeCommand", &kRecordA, "\"<\"MHL V300^a", "<A", 0},
    {"LiteralsWithoutSelector", &kRecordA, "\"a\"|b| 'c'", "c", 0},
    // Modes and their punctuation.
    {"ProofMode", &kRecordC, "MPL V10", "^aA^bB", 0},
    {"HeadingMode", &kRecordC, "MHL V10", "A, B", 0},
    {"DataMode", &kRecordC, "MDL V10", "A, B.  ", 0},
    {"HeadingOtherCode", &kRecordC, "MHL V1", "A. X", 0},
    {"HeadingDigitCodes", &kRecordC, "MHL V2", "X. Y", 0},
    {"DataQuestionMark", &kRecordC, "MDL V6", "Why?  ", 0},
    {"DataWithSuffix", &kRecordC, "MDL V10|;|", "A, B;", 0},
    {"DataEveryOccurrence", &kRecordA, "MDL V200", "x.  y.  ", 0},
    {"DataConditionalSuffixLastOnly", &kRecordA, "MDL V200\";\"", "x.  y;", 0},
    {"DataPlusSuffixNotAfterLast", &kRecordA, "MDL V200+|;|", "x;y.  ", 0},
    {"DataEndsInBlank", &kRecordF, "MDL V3", "ab   ", 0},
    {"HeadingEqualsOutsideGroup", &kRecordF, "MHL V4", "a=b", 0},
    {"HeadingEmptyFirstSubfield", &kRecordF, "MHL V5", "B", 0},
    {"AngleBrackets", &kRecordC, "MHL V3", "The cat", 0},
    {"AngleEquals", &kRecordC, "MHL V4", "a", 0},
    {"AngleJoin", &kRecordC, "MHL V5", "a; b", 0},
    {"UpperCaseMode", &kRecordC, "MDU V8 MPL", "АБВГД.  ", 0},
    {"UpperCaseToEnd", &kRecordA, "'a' MHU 'bc'", "aBC", 0},
    {"UpperCaseEndsAtMode", &kRecordA, "MHU 'bc' MPL 'd'", "BCd", 0},
    {"UpperCaseShorter", &kRecordC, "MPU V13 MPL 'y'", "IXy", 0},
    {"UpperCaseLonger", &kRecordC, "MPU V14 MPL 'b'", "ⱯAb", 0},
    // Repeat groups and BREAK.
    {"GroupPasses", &kRecordA, "(V200'-')", "x-y--", 0},
    {"GroupNoField", &kRecordA, "('a')", "a", 0},
    {"GroupThreeOccurrences", &kRecordE, "(V200|,|)", "x,y,z,", 0},
    {"GroupFourPasses", &kRecordE, "(V200'-')", "x-y-z--", 0},
    {"GroupEmptySubfieldRepeats", &kRecordB, "(V300^a'-')", "-A--", 0},
    {"GroupNested", &kRecordA, "(V200 '-' (V300))", "x-y--", 2},  // every pass ends at the inner "("
    {"GroupConditionalPrefixFirstPass", &kRecordA, "(\"a\"V200)", "axy", 0},
    {"GroupConditionalSuffixLastPass", &kRecordA, "(V200\"!\")", "xy!", 0},
    {"GroupPlusPrefix", &kRecordA, "(|;|+V200)", "x;y", 0},
    {"GroupPlusSuffix", &kRecordA, "(V200+|;|)", "x;y", 0},
    {"GroupConditionOnPass", &kRecordA, "(IF V200 = 'y' THEN 'Y' FI)", "Y", 0},
    {"IndentReadsNextNumber", &kRecordA, "V200(V3)", "   xy", 0},
    {"GroupUnclosed", &kRecordA, "(V200", "xy", 19},
    // After an error the group goes on while its fields find occurrences.
    {"GroupUnclosedEveryOccurrence", &kRecordE, "(V200", "xyz", 19},
    {"GroupLaterErrorsIgnored", &kRecordA, "(V200,'-',V999+)", "x-y--", 54},
    {"GroupErrorRepeatedGoesOn", &kRecordE, "(V200 'a' $)", "xayazaa", 99},
    {"GroupBreakInIf", &kRecordA, "(V200 IF V200 = 'y' THEN BREAK FI '-')", "x-y-", 0},
    {"BreakEndsRun", &kRecordA, "'a' BREAK 'b'", "a", 0},
    {"BreakInGroupEndsRun", &kRecordA, "(V200 BREAK) 'b'", "x", 0},
    {"BreakInIfOutsideGroup", &kRecordA, "IF 1 = 1 THEN 'a' BREAK 'b' FI 'c'", "a", 0},
    {"GroupPresenceTest", &kRecordD, "(IF P(V300^a) THEN 'y' ELSE 'n' FI)", "nyn", 0},
    // IF, conditions and relations.
    {"IfPresent", &kRecordA, "IF P(V200) THEN 'yes' ELSE 'no' FI", "yes", 0},
    {"IfAbsent", &kRecordA, "IF P(V999) THEN 'yes' ELSE 'no' FI", "no", 0},
    {"IfA", &kRecordA, "IF A(V999) THEN 'yes' FI", "yes", 0},
    {"IfSubfieldPresent", &kRecordD, "IF P(V300^a) THEN 'y' ELSE 'n' FI", "y", 0},
    {"IfSubfieldAbsent", &kRecordD, "IF P(V300^c) THEN 'y' ELSE 'n' FI", "n", 0},
    {"IfNestedSkipped", &kRecordA, "IF P(V999) THEN IF P(V200) THEN 'a' ELSE 'b' FI ELSE 'c' FI", "c", 0},
    {"IfNestedTaken", &kRecordA, "IF P(V200) THEN IF P(V999) THEN 'a' ELSE 'b' FI ELSE 'c' FI 'd'", "bd", 0},
    {"IfFieldEmpty", &kRecordA, "IF V10 = '' THEN 'e' FI", "e", 0},
    {"IfFieldText", &kRecordA, "IF V200 = 'xy' THEN 'eq' FI", "eq", 0},
    {"IfFieldTextHidden", &kRecordA, "'<' IF V200 = 'x' THEN 'y' FI '>'", "<>", 0},
    {"IfContains", &kRecordA, "IF 'abc' : 'B' THEN 'y' ELSE 'n' FI", "y", 0},
    {"IfEqualsCase", &kRecordA, "IF 'abc' = 'ABC' THEN 'y' ELSE 'n' FI", "n", 0},
    {"IfContainsEmptyBoth", &kRecordA, "IF '' : '' THEN 'y' ELSE 'n' FI", "y", 0},
    {"IfContainsEmptyRight", &kRecordA, "IF 'abc' : '' THEN 'y' ELSE 'n' FI", "n", 0},
    {"IfContainsLonger", &kRecordA, "IF 'ab' : 'abc' THEN 'y' ELSE 'n' FI", "n", 0},
    {"IfContainsAtEnd", &kRecordA, "IF 'xaAB' : 'ab' THEN 'y' ELSE 'n' FI", "y", 0},
    {"IfContainsNotLetters", &kRecordA, "IF 'a[b' : '{B' THEN 'y' ELSE 'n' FI", "n", 0},
    {"IfContainsCyrillicIgnoringCase", &kRecordA, "IF 'Жук и ab' : 'жУК' THEN 'y' ELSE 'n' FI", "y", 0},
    {"IfContainsLatinInCyrillic", &kRecordA, "IF 'Жук и aB' : 'Ab' THEN 'y' ELSE 'n' FI", "y", 0},
    {"IfAbsentFieldContains", &kRecordA, "IF V10 : 'x' THEN 'y' ELSE 'n' FI", "n", 0},
    {"IfAndOfNumbers", &kRecordA, "IF (1 AND 1) = 1 AND (2 AND 0) = 1 THEN 'y' FI", "y", 0},
    {"IfTruthCompared", &kRecordA, "IF A(V10) = 1 THEN 'y' FI", "", 26},
    {"IfLiteralHidesFi", &kRecordA, "IF 1 = 2 THEN 'FI' ELSE 'e' FI", "e", 0},
    {"IfElseSkipsNestedIf", &kRecordA, "IF 1 = 1 THEN 'a' ELSE IF 1 = 1 THEN 'b' FI 'c' FI 'd'", "ad", 0},
    {"IfSecondElseSkipped", &kRecordA, "IF 1 = 1 THEN 'b' ELSE 'c' ELSE 'd' FI 'e'", "be", 0},
    {"IfSecondElseOutOfPlace", &kRecordA, "IF 1 = 2 THEN 'b' ELSE 'c' ELSE 'd' FI", "c", 99},
    {"GroupBreakInsideIf", &kRecordA, "IF 1 = 1 THEN (V200 IF 1 = 1 THEN BREAK FI '-') FI 'c'", "x-c", 0},
    {"IfContainsCyrillic", &kRecordC, "IF V8 : 'ВГ' THEN 'y' ELSE 'n' FI", "y", 0},
    {"IfLess", &kRecordA, "IF 'ab' < 'abc' AND 'b' > 'abc' THEN 'y' FI IF 'a' < 'B' THEN 'n' FI", "y", 0},
    {"IfArithmetic", &kRecordA,
     "IF 1 + 2 * 3 = 7 AND (1 + 2) * 3 = 9 AND -2 * 3 = -6 AND 10 - 2 - 3 = 5 THEN 'y' FI", "y", 0},
    {"IfDecimal", &kRecordA, "IF 0.5 * 2 = 1 THEN 'y' FI", "y", 0},
    {"IfNotOr", &kRecordA, "IF NOT 1 = 2 OR 1 = 2 THEN 'y' ELSE 'n' FI", "y", 0},
    {"IfNotAndOr", &kRecordA, "IF NOT 1 = 1 AND 2 = 2 OR 1 = 2 THEN 'y' ELSE 'n' FI", "n", 0},
    {"IfNotInsideAnd", &kRecordA, "IF 1 = 1 AND NOT 2 = 3 THEN 'y' FI", "", 20},
    {"IfNotParenthesised", &kRecordA, "IF 1 = 1 AND (NOT 2 = 3) THEN 'y' FI", "y", 0},
    {"IfMfn", &kRecordA, "IF MFN > 10 AND MFN(5) > 10 THEN 'y' FI", "y", 0},
    {"IfTruthSum", &kRecordA, "IF A(V200) + A(V999) THEN 'y' FI", "y", 0},
    {"IfDivisionByZero", &kRecordA, "'a' IF 7 / 0 = 1 THEN 'y' FI", "a", 62},
    {"IfOrEvaluatesRight", &kRecordA, "IF 1 = 1 OR 1 / 0 = 1 THEN 'y' FI", "", 62},
    {"IfNumberCondition", &kRecordA, "IF 1 THEN 'y' FI", "", 26},
    {"IfTextCondition", &kRecordA, "IF V200 THEN 'y' FI", "", 26},
    {"IfTwoRelations", &kRecordA, "IF 1 < 2 < 3 THEN 'y' FI", "", 26},
    {"IfTextNumber", &kRecordA, "IF 'abc' = 5 THEN 'y' FI", "", 26},
    {"IfMinusText", &kRecordA, "IF -'abc' = 'x' THEN 'y' FI", "", 26},
    {"IfNoOperand", &kRecordA, "IF * THEN 'y' FI", "", 20},
    {"IfPointNumber", &kRecordA, "IF .5 = 1 THEN 'y' FI", "", 20},
    {"IfUnclosedParen", &kRecordA, "IF (1 = 1 THEN 'y' FI", "", 19},
    {"IfThenMissing", &kRecordA, "IF 1 = 1 'y' FI", "", 8},
    {"IfFiMissingTrue", &kRecordA, "IF 1 = 1 THEN 'y'", "y", 53},
    {"IfFiMissingFalse", &kRecordA, "IF 1 = 2 THEN 'y'", "", 53},
    {"ElseOutOfPlace", &kRecordA, "'a' ELSE", "a", 99},
    {"PresenceNotSelector", &kRecordA, "IF P(D200) THEN 'y' FI", "", 61},
    {"PresenceTwoSelectors", &kRecordA, "IF P(V200, V300) THEN 'y' FI", "", 19},
    {"PresenceAsStatement", &kRecordA, "'a' P(V200)", "a", 60},
    // Call-outs with an unassigned selector or another name: an empty result.
    {"CallOutEmpty", &kRecordA, "'a' &unifor('x') 'b'", "ab", 0},
    {"CallOutOtherName", &kRecordA, "&XYZ('abc')(3,1) 'b'", "b", 0},
    {"CallOutIndentUnclosed", &kRecordA, "&uf('x')(3 'b'", "", 19},
    {"CallOutIndentUnclosedWritesResult", &kRecordA, "&uf('9ab')(3", "   ab", 19},
    {"CallOutArgumentErrorNotMade", &kRecordA, "'a' &uf('9ab' $)", "a", 99},
    {"CallOutArgumentTrimsBefore", &kRecordA, "'a'# &uf(%) 'b'", "a\rb", 0},
    // Post-processing of the output.
    {"StyleTagsHtml", &kRecordA, "'</>xx[[b]]w[[/b]]'", "</>xx<b>w</b>", 0},
    {"StyleTagsPlain", &kRecordA, "'xx[[b]]w[[/b]]'", "xx[[b]]w[[/b]]", 0},
};

class GoldenTest : public FormatFixture, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(GoldenTest, Output) {
    const GoldenCase& c = GetParam();
    SetRecord(123, *c.Record);
    const FormatResult r = Run(c.Program);
    EXPECT_EQ(r.Code, c.Code) << c.Program;
    EXPECT_EQ(r.Text, c.Expected) << c.Program;
}

// The same program formatted again: the later runs read the symbols the
// earlier ones remembered and must write exactly what the first one wrote.
TEST_P(GoldenTest, SameOutputWhenRunAgain) {
    const GoldenCase& c = GetParam();
    SetRecord(123, *c.Record);
    for (int pass = 0; pass < 3; ++pass) {
        const FormatResult r = Run(c.Program);
        EXPECT_EQ(r.Code, c.Code) << c.Program << " pass " << pass;
        EXPECT_EQ(r.Text, c.Expected) << c.Program << " pass " << pass;
    }
}

INSTANTIATE_TEST_SUITE_P(Interpreter, GoldenTest, ::testing::ValuesIn(kGolden),
                         [](const ::testing::TestParamInfo<GoldenCase>& info) { return info.param.Name; });

using InterpreterTest = FormatFixture;

TEST_F(InterpreterTest, MfnTruncatedToWidth) {
    SetRecord(12345, {});
    EXPECT_EQ(Run("MFN(2)").Text, "12");
}

TEST_F(InterpreterTest, BadSlotKeepsOutput) {
    SetRecord(1, {{200, "x"}});
    ASSERT_EQ(Run("V200").Text, "x");
    EXPECT_EQ(Tolma_Format(Space, 1, 2, 0, 32000, "TOLMA64"), -102);
    EXPECT_EQ(Tolma_Format(Space, -1, 0, 0, 32000, "TOLMA64"), -102);
    EXPECT_STREQ(Space->OutputText, "x");
    EXPECT_EQ(Tolma_Format(nullptr, 0, 1, 0, 32000, "TOLMA64"), -102);
}

TEST_F(InterpreterTest, CallOutWithoutCallerName) {
    SetRecord(1, {});
    const FormatResult r = Run("'a' &unifor('x') 'b'", nullptr);
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Text, "ab");
}

TEST_F(InterpreterTest, GlobalRecordSelector) {
    TDbSpace* global = tolma::FormatUnit().PrivateContext;
    ASSERT_NE(global, nullptr);
    ASSERT_EQ(Tolmafldempty(global, 0), 0);
    ASSERT_EQ(Tolmafldadd(global, 0, 3, 0, "p"), 0);
    ASSERT_EQ(Tolmafldadd(global, 0, 3, 0, "q"), 0);
    SetRecord(1, {});
    EXPECT_EQ(Run("G3").Text, "pq");
    EXPECT_EQ(Run("IF P(G3) THEN 'y' FI").Text, "y");
    EXPECT_EQ(Run("IF G3 = 'pq' THEN 'eq' FI").Text, "eq");
    Tolmafldempty(global, 0);
}

TEST_F(InterpreterTest, StrictErrorsKeepFirstCode) {
    tolma_set_options(0, 0, 1);
    SetRecord(1, {{200, "x"}, {200, "y"}});
    FormatResult r = Run("'a' $ 'b'");
    EXPECT_EQ(r.Code, 99);
    EXPECT_EQ(r.Text, "a");
    r = Run("(V200 $)");
    EXPECT_EQ(r.Code, 99);
    EXPECT_EQ(r.Text, "x");
    // The end read a second time is itself an error under strict errors.
    r = Run("'a' IF 1 = 1 THEN 'b'");
    EXPECT_EQ(r.Code, 53);
}

TEST_F(InterpreterTest, InternalFailureCode) {
    SetRecord(1, {});
    const FormatResult r = Run("'a' IF 1E300 * 1E300 = 1 THEN 'y' FI");
    EXPECT_EQ(r.Code, TOLMA_FORMAT_INTERNAL_FAILURE);
    EXPECT_EQ(r.Text, "a");
}

TEST_F(InterpreterTest, DeepNestingIsBounded) {
    SetRecord(1, {});
    const std::string program = "'a' IF " + std::string(400, '(') + "1 = 1" + std::string(400, ')') + " THEN 'y' FI";
    const FormatResult r = Run(program);
    EXPECT_EQ(r.Code, TOLMA_FORMAT_TOO_DEEP);
    EXPECT_EQ(r.Text, "a");
    std::string nestedIfs;
    for (int i = 0; i < 400; ++i) nestedIfs += "IF 1 = 1 THEN ";
    EXPECT_EQ(Run("'a' " + nestedIfs + "'b'").Code, TOLMA_FORMAT_TOO_DEEP);
    // A moderate depth evaluates, growing the value stack past its first ten entries.
    std::string sum = "1";
    for (int i = 0; i < 30; ++i) sum = "1 + (" + sum + ")";
    EXPECT_EQ(Run("IF " + sum + " = 31 THEN 'y' FI").Text, "y");
}

TEST_F(InterpreterTest, OutputLimit) {
    SetRecord(1, {});
    FormatResult r = Run("X99999999'a'");
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Text.size(), 100000000u);
    EXPECT_EQ(r.Text.back(), 'a');
    r = Run("X99999999'ab'");
    EXPECT_EQ(r.Code, 56);
    EXPECT_EQ(r.Text.size(), 100000000u);
    // A field item that ends at the limit is written whole, as a literal is;
    // one byte more is cut with error 56.
    SetRecord(1, {{200, "a"}, {201, "ab"}, {202, "abc"}});
    for (const char* program : {"X99999999v200", "mhu,X99999997v202"}) {
        r = Run(program);
        EXPECT_EQ(r.Code, 0) << program;
        EXPECT_EQ(r.Text.size(), 100000000u) << program;
    }
    r = Run("X99999999v201");
    EXPECT_EQ(r.Code, 56);
    EXPECT_EQ(r.Text.size(), 100000000u);
}

TEST_F(InterpreterTest, OutputGrowsPastFirstCapacity) {
    std::string big(70000, 'q');
    SetRecord(1, {{200, big}, {201, "tail"}});
    const FormatResult r = Run("V200 IF V200 = V200 THEN V201 FI");
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Text, big + "tail");
    EXPECT_GE(Space->OutputCapacity, 70004);
}

}  // namespace
}  // namespace tolma_test

namespace tolma_test {
namespace {

// A call-out library that starts nested runs, as the function library's
// selectors that format other records do.
class NestedRunTest : public FormatFixture {
protected:
    void TearDown() override {
        tolma::SetFormatExtensionHandler("UNIFOR", nullptr);
        FormatFixture::TearDown();
    }
    static inline std::vector<int32_t> InnerCodes;
    static inline std::string OuterProgramSeen;
};

TEST_F(NestedRunTest, NestingDepthIsBounded) {
    InnerCodes.clear();
    // Every call formats the same context again: the program calls itself.
    tolma::SetFormatExtensionHandler("UNIFOR", [](tolma::TFormatRun& run, int32_t, int32_t, const char*,
                                                  std::string&) {
        InnerCodes.push_back(Tolma_Format(run.Context, run.Slot, run.Slot + 1, 0, 32000, "TOLMA64"));
    });
    SetRecord(1, {});
    const FormatResult r = Run("'a' &uf('x') 'b'");
    EXPECT_EQ(r.Code, 0);
    ASSERT_FALSE(InnerCodes.empty());
    EXPECT_EQ(InnerCodes.front(), TOLMA_FORMAT_TOO_DEEP);  // the innermost call returns first
    EXPECT_EQ(InnerCodes.size(), static_cast<size_t>(tolma::kMaxNestedRuns));
}

TEST_F(NestedRunTest, DeepProgramsInNestedRunsShareOneBound) {
    InnerCodes.clear();
    tolma::SetFormatExtensionHandler("UNIFOR", [](tolma::TFormatRun& run, int32_t, int32_t, const char*,
                                                  std::string&) {
        InnerCodes.push_back(Tolma_Format(run.Context, run.Slot, run.Slot + 1, 0, 32000, "TOLMA64"));
    });
    SetRecord(1, {});
    // Each run calls the next from inside 200 parentheses.
    const FormatResult r =
        Run("IF " + std::string(200, '(') + "&uf('x') = ''" + std::string(200, ')') + " THEN 'y' FI");
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Text, "y");
    ASSERT_FALSE(InnerCodes.empty());
    EXPECT_EQ(InnerCodes.front(), TOLMA_FORMAT_TOO_DEEP);
    EXPECT_LT(InnerCodes.size(), static_cast<size_t>(tolma::kMaxNestedRuns));
}

TEST_F(NestedRunTest, InnerRunKeepsOuterProgramAndPositions) {
    // The inner run loads another program into the same context and writes
    // enough output to move the buffer; the handler keeps the outer text as
    // the function library does. The outer run goes on with its own program
    // at its own offsets.
    tolma::SetFormatExtensionHandler("UNIFOR", [](tolma::TFormatRun& run, int32_t, int32_t, const char*,
                                                  std::string&) {
        TDbSpace* space = run.Context;
        const std::string outer(space->OutputText, static_cast<size_t>(run.OutPos));
        ASSERT_EQ(Tolma_InitPFT(space, "!X70000'inner'"), 0);
        InnerCodes.push_back(Tolma_Format(space, run.Slot, run.Slot + 1, 0, 32000, "TOLMA64"));
        ASSERT_GE(space->OutputCapacity, 70005);
        std::memcpy(space->OutputText, outer.data(), outer.size());
    });
    InnerCodes.clear();
    SetRecord(1, {{200, "x"}});
    const FormatResult r = Run("'abc' &uf('x') V200 'def'");
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Text, "abcxdef");
    ASSERT_EQ(InnerCodes.size(), 1u);
    EXPECT_EQ(InnerCodes[0], 0);
}

}  // namespace
}  // namespace tolma_test
