// Selectors of the universal function over the record of a slot and the
// format's global lines: field references, holdings, record text and status,
// and the line lists mirrored into the private record.
#include <gtest/gtest.h>

#include <string>

#include "engine/format/format_state.h"
#include "engine/format/unifor/unifor_line_lists.h"
#include "format/format_fixture.h"
#include "format/unifor/unifor_test_support.h"
#include "test_support.h"

namespace tolma_test {
namespace {

// Clears the global lines before and after each test; TearDown also calls "+1", which empties both
// the lines and the private record, so no state reaches the next test.
class UniforRecordTest : public FormatFixture {
protected:
    void SetUp() override {
        FormatFixture::SetUp();
        Globals().clear();
    }
    void TearDown() override {
        Globals().clear();
        CallUnifor(Space, "+1");
        FormatFixture::TearDown();
    }
    // A reference into the shared FormatUnit, so assigning here sets what the selectors read.
    static std::vector<std::string>& Globals() { return tolma::FormatUnit().GlobalVariableList; }

    // The fields of slot 0 as "tag=text;" in directory order.
    std::string FieldsOf(TDbSpace* space) {
        std::string out;
        const int32_t n = Tolmanfields(space, 0);
        for (int32_t i = 1; i <= n; ++i) {
            out += std::to_string(Tolmafldtag(space, 0, i)) + "=" + Tolmafield(space, 0, i, "") + ";";
        }
        return out;
    }
    std::string PrivateFields() { return FieldsOf(tolma::FormatUnit().PrivateContext); }
};

// Each field prints as bold "#tag/occurrence:" with its text; 953 prints a placeholder. Data size
// 11 is 3+6+1+1, and the sizes fit 32 plus 12 per field plus the data: 32+48+11 = 91.
TEST_F(UniforRecordTest, RecordAsRtf) {
    SetRecord(3, {{200, "^aT"}, {953, "BINARY"}, {700, "x"}, {200, "y"}});
    EXPECT_EQ(CallUnifor(Space, "0"),
              "\\b #200/1:_\\b0 ^aT\\par \\b #953/1:_\\b0 [Internal Resource]\\par \\b #700/1:_\\b0 x\\par "
              "\\b #200/2:_\\b0 y\\par \\par fields: 4  data size: 11  record size: 91");
    SetRecord(4, {});
    EXPECT_EQ(CallUnifor(Space, "0"), "\\par fields: 0  data size: 0  record size: 32");
}

// "^*" takes the text before the first subfield, ".n" a length and "*k.n" an offset with a length
// counted in UTF-8 characters; subfield codes ignore case and, without "#", the repeat pass picks
// the occurrence. "AG" reads global lines split at CRLF. "AI" orders distinct values ascending
// ignoring case ("a", "b", "C") and "AD" descending. "PV" joins values with ", " in directory
// order, drops repeats that differ only in case and skips occurrences without the subfield.
TEST_F(UniforRecordTest, FieldReferencesAndDistinctValues) {
    SetRecord(1, {{200, "^aЖука^bx"}, {200, "lead^aSecond"}, {300, "b"}, {300, "a"}, {300, "C"},
                  {400, "^aa"}, {400, "^aA"}, {400, "^ab"}, {400, "^c"}});
    Globals() = {"zero", "l1^aq\r\nl2^ar"};
    CheckUniforCases(Space, {
        {"AV200^A", 0, ""},         {"AV200^A", 2, "Second"},  {"Av200^a#1", 0, "Жука"},
        {"AV200#*", 0, "lead^aSecond"}, {"AV200^*#2", 0, "lead"}, {"AV200^*.2#2", 0, "le"},  {"AV200^**1.2#2", 0, "ea"},
        {"AV200^A*1.2#1", 0, "ук"}, {"AV200*2.3#2", 0, "ad^"},  {"AV200^A*9#1", 0, ""},
        {"AV200#3", 0, ""},         {"AV999#1", 0, ""},        {"AX200#1", 0, ""},
        {"AG1#2", 0, "l2^ar"},      {"AG1^A#1", 0, "q"},       {"AG1#3", 0, ""},  {"AG7#1", 0, ""},
        {"AI300#1", 0, "a"},        {"AD300#1", 0, "C"},       {"AI300#2", 0, "b"}, {"AI300#4", 0, ""},
        {"AI300*2#3", 0, ""},  {"AI300*1#3", 0, "C"},      {"AI300", 0, ""},
        {"PV400^A", 0, "a, b"},     {"PV400^A#2", 0, "b"},     {"PV400^A#3", 0, ""}, {"PV400^A", 1, "a"},
        {"PV300", 0, "b, a, C"},       {"PV999", 0, ""},
    });
    // The upper-cased argument is written back into the caller's argument.
    std::string argument;
    std::string result;
    // UniforCall keeps references to both strings, and Context must be set before RunUnifor.
    tolma::UniforCall call(argument, result);
    call.Context = Space;
    tolma::RunUnifor(call, "av300#1");
    EXPECT_EQ(argument, "AV300#1");
    EXPECT_EQ(result, "b");
}

// "MA"/"MD" sort one tag's occurrences ascending or descending by a subfield, or by the whole
// text, and place them after the other fields; sorting by ^B (1, 2, 9) keeps c, b, a, which is
// already that order.
TEST_F(UniforRecordTest, SortOccurrences) {
    SetRecord(1, {{100, "^Ab^B2"}, {700, "keep"}, {100, "^Aa^B9"}, {100, "^Ac^B1"}});
    EXPECT_EQ(CallUnifor(Space, "MD100^A"), "");
    EXPECT_EQ(FieldsOf(Space), "700=keep;100=^Ac^B1;100=^Ab^B2;100=^Aa^B9;");
    CallUnifor(Space, "ma100^b");
    EXPECT_EQ(FieldsOf(Space), "700=keep;100=^Ac^B1;100=^Ab^B2;100=^Aa^B9;");
    CallUnifor(Space, "MA100");
    EXPECT_EQ(FieldsOf(Space), "700=keep;100=^Aa^B9;100=^Ab^B2;100=^Ac^B1;");
    CallUnifor(Space, "MA555");  // no occurrences: unchanged
    EXPECT_EQ(FieldsOf(Space), "700=keep;100=^Aa^B9;100=^Ab^B2;100=^Ac^B1;");
}

// The summaries group by the ^D letter in alphabetical order with a count in parentheses; a
// non-zero repeat pass gives nothing.
TEST_F(UniforRecordTest, HoldingsSummaries) {
    SetRecord(1, {{910, "^A0^CX^DA"}, {910, "^A0^CX^DB"}, {910, "^AU^CX^DA^15^22"}, {910, "^A0^DA"},
                  {910, "^AU^CX^DB^11^22"}, {910, "^A1^CX^DA"}});
    CheckUniforCases(Space, {{"Y", 0, "A(4), B(1)"}, {"Y", 2, ""}, {"O", 1, ""}});
    SetRecord(2, {{910, "^A6^DR"}, {910, "^A1^DR"}, {910, "^AU^DR"}, {910, "^AC^CX^DS^13"}, {910, "^DT"},
                  {910, "^A1^DZ^10"}});
    EXPECT_EQ(CallUnifor(Space, "O"), "R(1), S(3), T(1), Z(0)");
}

// "Z" replaces each 910 whose ^A is R in either case and whose ^B is "n/start" with n occurrences
// marked ^A0, counting ^B up from start with its prefix and zero-padded width kept ("К-009" to
// "К-011"), and ^H counts up alongside it; other fields stay where they are.
TEST_F(UniforRecordTest, HoldingsExpansion) {
    SetRecord(1, {{200, "t"}, {910, "^AR^B3/К-009^DX"}, {910, "^A0^B5"}, {920, "z"}});
    CallUnifor(Space, "Z");
    EXPECT_EQ(FieldsOf(Space),
              "200=t;910=^A0^BК-009^DX;910=^A0^BК-010^DX;910=^A0^BК-011^DX;910=^A0^B5;920=z;");
    // An empty start continues after the previous numbers: 10 and 11, then 12 and 13.
    SetRecord(2, {{910, "^AR^B2/10"}, {910, "^Ar^B2/"}});
    CallUnifor(Space, "Z");
    EXPECT_EQ(FieldsOf(Space), "910=^A0^B10;910=^A0^B11;910=^A0^B12;910=^A0^B13;");
    // A count of 0 leaves no field, and the width grows past 99 to 100 and 101.
    SetRecord(3, {{910, "^AR^B2/7^H0100^Dq"}, {910, "^AR^B3/99"}, {910, "^AR^B0/5"}});
    CallUnifor(Space, "Z");
    EXPECT_EQ(FieldsOf(Space),
              "910=^A0^B7^H0100^Dq;910=^A0^B8^H0101^Dq;910=^A0^B99;910=^A0^B100;910=^A0^B101;");
}

// "+0" gives three header lines, the second "MFN#0", then "tag#text" per field, each ending in CR;
// text after the selector is ignored, and "+3" gives only the field lines in either letter case.
TEST_F(UniforRecordTest, RecordTextAndStatus) {
    SetRecord(5, {{10, "A"}, {200, "^aB"}});
    EXPECT_EQ(CallUnifor(Space, "+0xyz"), "0\r5#0\r0#1\r10#A\r200#^aB\r");
    EXPECT_EQ(CallUnifor(Space, "+3A"), "10#A\r200#^aB\r");
    EXPECT_EQ(CallUnifor(Space, "+3a"), "10#A\r200#^aB\r");
    SetRecord(6, {{10, "q"}, {700, "^aName"}, {200, "^aTitle^eSub"}, {700, "^aOther"}, {300, "^a^bX"},
                  {301, "^a"}, {302, "lead^aX\\\"y"}, {303, "x^ab\r\n^cd"}});
    // "+@" groups tags ascending with occurrences numbered from 0, puts text before the first
    // subfield under "*", skips empty subfields, escapes backslash and quote, and drops the line
    // break after "b" in 303.
    EXPECT_EQ(CallUnifor(Space, "+@"),
              "0\r6#0\r0#1\r{\"10\":{\"0\":{\"*\":\"q\"}},\"200\":{\"0\":{\"a\":\"Title\",\"e\":\"Sub\"}},"
              "\"300\":{\"0\":{\"b\":\"X\"}},\"302\":{\"0\":{\"*\":\"lead\",\"a\":\"X\\\\\\\"y\"}},"
              "\"303\":{\"0\":{\"*\":\"x\",\"a\":\"b\",\"c\":\"d\"}},"
              "\"700\":{\"0\":{\"a\":\"Name\"},\"1\":{\"a\":\"Other\"}}}");
    SetRecord(7, {});
    EXPECT_EQ(CallUnifor(Space, "+3A"), "");
    EXPECT_EQ(CallUnifor(Space, "+0"), "0\r7#0\r0#1\r");
    EXPECT_EQ(CallUnifor(Space, "+@"), "0\r7#0\r0#1\r{}");
    EXPECT_TRUE(UniforFails(Space, "+4T1"));  // no field to take
    SetRecord(8, {{300, "c"}, {100, "a"}, {200, "b"}});
    // "+4" takes F for text, T for tag, N for directory number; digit 1 orders fields by tag and 0
    // keeps directory order, and the repeat pass picks the position. "+6" gives 1 until the record
    // is deleted, as the last check shows.
    CheckUniforCases(Space, {
        {"+4F1", 0, "a"}, {"+4F0", 0, "c"}, {"+4N0", 3, "3"}, {"+4N1", 3, "1"}, {"+4t0", 2, "100"},
        {"+4T", 0, ""},   {"+4X1", 0, ""},  {"+4F0", 4, ""},
        {"+6", 0, "1"},   {"+60", 0, "1"},  {"+61", 0, "0"}, {"+62", 0, "1"}, {"+63", 0, ""}, {"+6x", 0, "1"},
        {"+a", 0, ""},
    });
    // Fields of one tag keep their directory order among the fields sorted by tag.
    SetRecord(9, {{300, "c"}, {100, "a"}, {300, "d"}, {200, "b"}, {100, "e"}});
    // Tag order here is 100 a (1st), 100 e (2nd), 200 b, 300 c, 300 d, so pass 2 gives directory
    // number 5.
    CheckUniforCases(Space, {
        {"+4F1", 1, "a"}, {"+4F1", 2, "e"}, {"+4N1", 2, "5"}, {"+4F1", 3, "b"}, {"+4F1", 4, "c"},
        {"+4N1", 5, "3"}, {"+4T1", 5, "300"}, {"+4F0", 5, "e"}, {"+4N0", 4, "4"}, {"+4F1", 6, ""},
    });
    ASSERT_EQ(Tolmarecdel(Space, 0), 0);
    EXPECT_EQ(CallUnifor(Space, "+60"), "0");
}

TEST_F(UniforRecordTest, LinePicksAndWrites) {
    Globals() = {"a", "b", "c"};
    CheckUniforCases(Space, {
        {"+1R1,5", 0, "b\rc"}, {"+1R3", 0, ""}, {"+1R*", 2, "c"}, {"+1R*-1", 0, ""}, {"+1r*+1", 1, "c"},
        {"+1R0,x", 0, "a"},    {"+1Rx", 0, ""}, {"+1R0,0", 0, ""},
    });
    Globals().clear();
    CallUnifor(Space, "+1W4#x");
    EXPECT_EQ(Globals(), (std::vector<std::string>{"", "", "", "", "x"}));
    EXPECT_EQ(PrivateFields(), "4=x;");
    CallUnifor(Space, "+1W2,0#p\r\nq\r\nr");
    EXPECT_EQ(Globals(), (std::vector<std::string>{"3", "", "p", "q", "r"}));
    CallUnifor(Space, "+1W*#*", 3);
    EXPECT_EQ(Globals()[3], "3");
    CallUnifor(Space, "+1W#z");  // an empty head writes nothing
    CallUnifor(Space, "+1Wx#z");
    EXPECT_EQ(Globals().size(), 5u);
    // Line numbers beyond the cap write nothing.
    CallUnifor(Space, "+1W2000000000#big");
    CallUnifor(Space, "+1W1,2000000000#a\r\nb");
    EXPECT_EQ(Globals().size(), 5u);
    EXPECT_EQ(PrivateFields(), "2=p;3=3;4=r;");
    CallUnifor(Space, "+1");
    EXPECT_TRUE(Globals().empty());
    EXPECT_EQ(PrivateFields(), "");
}

// "+1G" drops lines repeated ignoring case, keeping the first; "+1T" sorts; "+1I" and "+1V" take
// lines inline, split at CR, and every result line ends in CRLF; a byte that is not valid UTF-8
// makes "+1V" give nothing.
TEST_F(UniforRecordTest, LineSetsRepeatsAndSorting) {
    Globals() = {"x\r\nY\r\ny", "y\r\nx", "", "Жук\r\nжук\r\nа"};
    CheckUniforCases(Space, {
        {"+1M0#1", 0, "x\rY"}, {"+1S0#1", 0, "y"}, {"+1A0#1", 0, "y\r\nx\ry"}, {"+1A0#2", 0, "\rx\rY\ry"},
        {"+1M0", 0, ""},       {"+1G3", 0, "Жук\r\nа\r\n"}, {"+1T3", 0, "а\r\nЖук\r\nжук\r\n"},
        {"+1IB\ra\rb", 0, "B\r\na\r\n"}, {"+1Vb\rA", 0, "A\r\nb\r\n"}, {"+1V\xFF\rA", 0, ""},
        {"+1U", 0, ""},
    });
    // Every "+1" call rebuilds the private record, "+1U" too.
    tolma::FormatUnit().GlobalVariableList = {"", "only"};
    CallUnifor(Space, "+1U");
    EXPECT_EQ(PrivateFields(), "1=only;");
}

// The lines shared by both lists are a30000 to a59999 under either case, and removing repeats from
// a doubled list gives the list once; the CPU-time bound fails if the work grows much faster than
// the line count.
TEST_F(UniforRecordTest, LongLineSetsTakeLinearTime) {
    std::string a;
    std::string b;
    std::string common;
    for (int i = 0; i < 60000; ++i) {
        a += "a" + std::to_string(i) + "\r\n";
        b += "A" + std::to_string(i + 30000) + "\r\n";
        if (i >= 30000) common += (common.empty() ? "a" : "\ra") + std::to_string(i);
    }
    Globals() = {a, b};
    const test_support::TCpuTimer start;
    EXPECT_EQ(CallUnifor(Space, "+1M0#1"), common);
    EXPECT_EQ(CallUnifor(Space, "+1I" + a + a), a);
    EXPECT_LT(start.Seconds(), 3.0);
}

// "+7" works on the lines stored inside one global line: "T" sorts them in the direction its
// number selects; "R" indexes from 1, negative indexes count from the end, 0 gives the whole list,
// and the repeat pass is used when no index is given.
TEST_F(UniforRecordTest, SubLineStores) {
    Globals() = {"a\r\nc\r\nb", "x\r\ny"};
    CallUnifor(Space, "+7T0#1");
    EXPECT_EQ(Globals()[0], "c\r\nb\r\na\r\n");
    CallUnifor(Space, "+7T0#256");
    EXPECT_EQ(Globals()[0], "a\r\nb\r\nc\r\n");
    CheckUniforCases(Space, {
        {"+7R0,-1", 0, "c"}, {"+7R0,9", 0, ""}, {"+7R0,0", 0, "a\r\nb\r\nc\r\n"}, {"+7R0,2", 0, "b"},
        {"+7R0", 2, "b"},    {"+7R5", 0, ""},   {"+7I0#B", 0, "2"}, {"+7I0#", 0, ""}, {"+7I0#q", 0, ""},
    });
    // Minus five lies before the first of three lines, so the call fails rather than giving an
    // empty result.
    EXPECT_TRUE(UniforFails(Space, "+7R0,-5"));
    CallUnifor(Space, "+7U1,1#z");
    EXPECT_EQ(Globals()[1], "z\r\nx\r\ny\r\n");
    CallUnifor(Space, "+7W4#\rnew");
    EXPECT_EQ(Globals()[4], "new");
    EXPECT_EQ(PrivateFields(), "1=z;4=new;");  // "+7" selectors touch only their own field
    CallUnifor(Space, "+7M1#0");
    EXPECT_EQ(Globals()[1], "");
    Globals()[2] = "p\r\nP\r\nq";
    CallUnifor(Space, "+7G2");
    EXPECT_EQ(Globals()[2], "p\r\nq\r\n");
    CallUnifor(Space, "+7S2#0");
    EXPECT_EQ(Globals()[2], "p\rq");
    CallUnifor(Space, "+7A2#4");
    EXPECT_EQ(Globals()[2], "new\rp\rq");
    CallUnifor(Space, "+7W2000000000#x");  // beyond the cap: nothing
    EXPECT_EQ(Globals().size(), 5u);
    CallUnifor(Space, "+7");
    EXPECT_TRUE(Globals().empty());
    EXPECT_EQ(PrivateFields(), "");
}

TEST_F(UniforRecordTest, NumberedValuesFromUrlText) {
    CallUnifor(Space, "+991%23x%0D%0A1%23y%0D%0A0%23no%0D%0Anohash%0D%0A3%23z");
    EXPECT_EQ(Globals(), (std::vector<std::string>{"", "xy", "", "z"}));
    EXPECT_EQ(PrivateFields(), "1=xy;3=z;");
    // A line number that overflows writes nothing and leaves four lines.
    CallUnifor(Space, "+99999999999%23big");
    EXPECT_EQ(Globals().size(), 4u);
}

}  // namespace
}  // namespace tolma_test
