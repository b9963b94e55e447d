// Global variables mirrored in the private record, read by "G" selectors;
// the outside-program runner.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "engine/format/format_state.h"
#include "engine/format/format_statements.h"
#include "engine/format/unifor/global_record.h"
#include "engine/format/unifor/program_runner.h"
#include "format/format_fixture.h"

namespace tolma_test {
namespace {

// CR LF, a lone LF and a lone CR each end one line, and a final terminator adds no empty line.
// That is why "a\n\r" gives two lines: the LF ends "a" and the CR ends an empty line.
TEST(GlobalRecordLines, SplitsAsAStringList) {
    struct Case {
        const char* Text;
        std::vector<std::string> Lines;
    };
    const Case cases[] = {
        {"a\r\nb", {"a", "b"}}, {"a\r\n\r\nb", {"a", "", "b"}}, {"a\r\n", {"a"}}, {"", {}},
        {"a\nb\rc", {"a", "b", "c"}}, {"\r\n", {""}}, {"a\n\r", {"a", ""}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string_view> lines = tolma::SplitTextLines(c.Text);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.Lines) << c.Text;
    }
}

// TearDown empties the variable list and rebuilds, so the next test starts with an empty private
// record.
class GlobalRecordTest : public FormatFixture {
protected:
    void TearDown() override {
        tolma::FormatUnit().GlobalVariableList.clear();
        tolma::RebuildGlobalRecord();
        FormatFixture::TearDown();
    }
    // Tags and texts of the private record, "tag=text" in directory order.
    static std::string Fields() {
        // Fields are counted and indexed from 1 in the record in slot 0 of the private context.
        TDbSpace* space = tolma::FormatUnit().PrivateContext;
        std::string out;
        for (int32_t i = 1; i <= Tolmanfields(space, 0); ++i) {
            out += std::to_string(Tolmafldtag(space, 0, i)) + "=" + Tolmafield(space, 0, i, nullptr) + ";";
        }
        return out;
    }
};

// Element 0 and empty elements add no field. Each non-empty line of element n becomes a field
// tagged n, and blank lines inside an element are dropped, so "a\r\n\r\nb\r\n" gives 5=a;5=b. G5
// joins its lines, a repeat group visits them one at a time, and G0 is absent.
TEST_F(GlobalRecordTest, RebuildMirrorsVariablesFromOne) {
    auto& list = tolma::FormatUnit().GlobalVariableList;
    list = {"zero", "", "p\r\nq", "", "", "a\r\n\r\nb\r\n"};
    tolma::RebuildGlobalRecord();
    EXPECT_EQ(Fields(), "2=p;2=q;5=a;5=b;");
    SetRecord(1, {});
    EXPECT_EQ(Run("G5 '|' G2").Text, "ab|pq");
    EXPECT_EQ(Run("(G5 |,|)").Text, "a,b,");
    EXPECT_EQ(Run("IF P(G5) AND A(G0) THEN 'y' FI").Text, "y");
    list.clear();
    tolma::RebuildGlobalRecord();
    EXPECT_EQ(Fields(), "");
}

// Replacing drops every field with the tag and appends the new lines at the end, and an empty text
// only drops. A position of 0 or below appends, while 1 puts the field first. At position 2 both
// lines of "p\r\nq" go into the same place, so q ends up ahead of p. Tags 0 and -1 change nothing.
TEST_F(GlobalRecordTest, ReplaceAndAdd) {
    auto& list = tolma::FormatUnit().GlobalVariableList;
    list = {"", "one", "two"};
    tolma::RebuildGlobalRecord();
    tolma::ReplaceGlobalField(1, "x\r\ny");
    EXPECT_EQ(Fields(), "2=two;1=x;1=y;");
    tolma::ReplaceGlobalField(1, "");
    EXPECT_EQ(Fields(), "2=two;");
    tolma::AddGlobalField(3, "end", 0);
    tolma::AddGlobalField(3, "last", -5);
    tolma::AddGlobalField(4, "first", 1);
    EXPECT_EQ(Fields(), "4=first;2=two;3=end;3=last;");
    tolma::AddGlobalField(5, "p\r\nq", 2);
    EXPECT_EQ(Fields(), "4=first;5=q;5=p;2=two;3=end;3=last;");
    tolma::AddGlobalField(0, "none", 0);
    tolma::ReplaceGlobalField(-1, "none");
    EXPECT_EQ(Fields(), "4=first;5=q;5=p;2=two;3=end;3=last;");
}

// "tag=text;" of each field the list's mirror has, in its order.
std::string MirrorOfList() {
    // Starts at 1 and skips empty lines, the way the rebuild is shown to mirror the list in
    // RebuildMirrorsVariablesFromOne.
    const auto& list = tolma::FormatUnit().GlobalVariableList;
    std::string out;
    for (size_t n = 1; n < list.size(); ++n) {
        for (const std::string_view line : tolma::SplitTextLines(list[n])) {
            if (!line.empty()) out += std::to_string(n) + "=" + std::string(line) + ";";
        }
    }
    return out;
}

// Each run starts from the same list and counts the mirror fields written. The count may grow by
// at most about two fields for each repeat pass.
TEST_F(GlobalRecordTest, ARepeatGroupCostsTheRecordWhatItChanges) {
    const char* programs[] = {
        // A line grows at every pass and is sorted; two lines are united.
        "&uf('+1W2,0#p'/'q'),&uf('+0R0,5'(,&uf('+1A2#3'),&uf('+7U1,1#z&&&&&'),&ufg'+7T1#1')",
        "(&uf('+7U1#x'),&uf('+1R0'))",
        "(&uf('+7U2,1#x*'),&uf('+7W3#y'),&uf('+1R0'))",
        // A new line at every pass.
        "(&uf('+1W*#x'),&uf('+1R0'))",
        // Sub-lines added first, last and between, beside empty ones.
        "&uf('+7W1#a\r\n\r\nb\r\n'),&uf('+7U1#x'),&uf('+1R0'),&uf('+7U1,1#y'),&uf('+1R0'),&uf('+7U1,3#z'),"
        "&uf('+1R0'),&uf('+7U1,1#'),&uf('+1R0'),&uf('+7U5#v'),&uf('+1R0'),&uf('+7U2,1#w'),&uf('+1R0')",
    };
    tolma::TFormatWork& work = tolma::FormatUnit().Work;
    for (const char* program : programs) {
        // Reset for every program, because each run changes the list.
        tolma::FormatUnit().GlobalVariableList = {"", "g1", "p\r\nq"};
        tolma::RebuildGlobalRecord();
        SetRecord(1, {});
        const uint64_t before = work.GlobalMirrorFields;
        Run(program);
        // At most a field or two a pass, where writing the record whole at
        // each pass writes more fields each time.
        EXPECT_LE(work.GlobalMirrorFields - before, 2u * tolma::kMaxRepeatPasses + 10) << program;
        EXPECT_GE(tolma::FormatUnit().GlobalVariableList.size(), 2u) << program;
        // Rebuilding before the comparison checks that the list the run left still mirrors line
        // for line.
        tolma::RebuildGlobalRecord();
        EXPECT_EQ(Fields(), MirrorOfList()) << program;
    }
}

// Replace and Add leave the fields in the order they were edited. A rebuild puts them back into
// tag order from 1 upward, following the list's current lines.
TEST_F(GlobalRecordTest, RebuildPutsBackWhatTheLineSelectorsMoved) {
    auto& list = tolma::FormatUnit().GlobalVariableList;
    list = {"", "one", "two\r\nthree", "four"};
    tolma::RebuildGlobalRecord();
    list[1] = "x\r\ny";
    tolma::ReplaceGlobalField(1, list[1]);
    list[3] = "new\r\nfour";
    tolma::AddGlobalField(3, "new", 1);
    EXPECT_EQ(Fields(), "3=new;2=two;2=three;3=four;1=x;1=y;");
    tolma::RebuildGlobalRecord();
    EXPECT_EQ(Fields(), "1=x;1=y;2=two;2=three;3=new;3=four;");
    // A change made to the list alone is mirrored too.
    list[2] = "two";
    list.push_back("five");
    tolma::RebuildGlobalRecord();
    EXPECT_EQ(Fields(), "1=x;1=y;2=two;3=new;3=four;4=five;");
}

// Whitespace splits the line into arguments. Double quotes group text and may sit inside a word,
// "" inside quotes gives one quote, and an empty pair gives an empty argument. Single quotes and
// shell characters are ordinary, and an unclosed quote runs to the end of the line.
TEST(ProgramRunner, TokenizerHonoursQuotesOnly) {
    struct Case {
        const char* Line;
        std::vector<std::string> Arguments;
    };
    const Case cases[] = {
        {"prog a  b\tc", {"prog", "a", "b", "c"}},
        {"prog \"a b\" c", {"prog", "a b", "c"}},
        {"prog a\"b c\"d", {"prog", "ab cd"}},
        {"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},
        {"prog \"\" x", {"prog", "", "x"}},
        {"prog 'a b'", {"prog", "'a", "b'"}},
        {"prog a;b|c&d $(x) `y` >z *", {"prog", "a;b|c&d", "$(x)", "`y`", ">z", "*"}},
        {"C:\\bin\\p.exe \"open", {"C:\\bin\\p.exe", "open"}},
        {"   ", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tolma::SplitCommandLine(c.Line), c.Arguments) << c.Line;
}

class ProgramRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::string(TOLMA_TEST_BINARY_DIR) + "/run_XXXXXX";
        // mkdtemp needs a writable, NUL-terminated copy of the pattern.
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        ASSERT_NE(::mkdtemp(buffer.data()), nullptr);
        dir_ = buffer.data();
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.insert(entry.path().filename());
        return names;
    }
    std::string dir_;
};

// Each argument is a file name for touch. Had a shell parsed the line, the ; | & > $( ) and *
// would have been acted on instead of appearing in the names.
TEST_F(ProgramRunnerTest, ArgumentsArriveAsWrittenWithoutAShell) {
    const std::string line = "touch \"" + dir_ + "/a b\" " + dir_ + "/x;touch " + dir_ + "/$(id) " + dir_ +
                             "/p|q&r>s \"" + dir_ + "/*\"";
    // The folder is read right after this call, so the test relies on true making the call wait
    // for the program.
    ASSERT_GT(tolma::RunExternalProgram(line, true), 0);
    EXPECT_EQ(Names(), (std::set<std::string>{"a b", "x;touch", "$(id)", "p|q&r>s", "*"}));
}

TEST_F(ProgramRunnerTest, ProgramGetsNoDescriptorOfTheHost) {
    // dup2 puts the open descriptor at 57, and the child lists its own descriptors to show that 57
    // is not among them.
    const int fd = ::open("/dev/null", O_RDONLY);  // deliberately inheritable
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::dup2(fd, 57), 57);
    const std::string line = "/bin/sh -c \"ls /proc/self/fd > " + dir_ + "/fds\"";
    const int64_t pid = tolma::RunExternalProgram(line, true);
    ::close(57);
    ::close(fd);
    ASSERT_GT(pid, 0);
    std::ifstream in(dir_ + "/fds");
    std::set<std::string> fds;
    for (std::string name; in >> name;) fds.insert(name);
    EXPECT_TRUE(fds.count("0") && fds.count("1") && fds.count("2"));
    EXPECT_EQ(fds.count("57"), 0u);
    EXPECT_LE(fds.size(), 4u);  // 0, 1, 2 and the folder ls reads
}

// A missing program, a blank line and an empty program name all return -1.
TEST_F(ProgramRunnerTest, MissingProgramStartsNothing) {
    EXPECT_EQ(tolma::RunExternalProgram("/nonexistent/program arg"), -1);
    EXPECT_EQ(tolma::RunExternalProgram("no-such-program-here-xyz"), -1);
    EXPECT_EQ(tolma::RunExternalProgram("  "), -1);
    EXPECT_EQ(tolma::RunExternalProgram("\"\" x"), -1);
}

TEST_F(ProgramRunnerTest, UnwaitedProgramIsReaped) {
    // With false the call returns without waiting. The loop then polls /proc for up to 200 × 10
    // ms, about two seconds, for the process to vanish.
    const int64_t pid = tolma::RunExternalProgram("true", false);
    ASSERT_GT(pid, 0);
    // The detached reaper collects the child: it neither lingers as a zombie
    // nor stays our child for long.
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !std::filesystem::exists("/proc/" + std::to_string(pid));
        if (!gone) ::usleep(10000);
    }
    EXPECT_TRUE(gone);
}

}  // namespace
}  // namespace tolma_test
