// Record selectors of the "+" family: the database name, occurrence counts,
// directory numbers and field 991 rebuilt from lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/format/format_state.h"
#include "format/format_fixture.h"
#include "unifor_test_support.h"

namespace tolma_test {
namespace {

// Fixture over FormatFixture's Space that can point the space at a master file path and read back
// every field of slot 0.
class UniforPlusRecords : public FormatFixture {
protected:
    // Frees the old MstPath with std::free and stores a strdup copy, so MstPath must always hold
    // memory from the C allocator; "+D" reads the database name from this path.
    void SetMaster(const char* path) {
        std::free(Space->MstPath);
        Space->MstPath = ::strdup(path);
    }
    // Directory indices run from 1 to Tolmanfields, so the pairs come out in directory order, not
    // sorted by tag.
    std::vector<std::pair<int32_t, std::string>> Fields() {
        std::vector<std::pair<int32_t, std::string>> out;
        for (int32_t i = 1; i <= Tolmanfields(Space, 0); ++i) {
            out.emplace_back(Tolmafldtag(Space, 0, i), Tolmafield(Space, 0, i, ""));
        }
        return out;
    }
};

// "+D" gives the last component of the master path, split at either "\" or "/"; text after the
// letter is ignored and a lower-case "d" works the same.
TEST_F(UniforPlusRecords, DatabaseName) {
    SetMaster("C:\\data\\books\\BOOKS");
    EXPECT_EQ(CallUnifor(Space, "+D"), "BOOKS");
    EXPECT_EQ(CallUnifor(Space, "+dany text"), "BOOKS");
    SetMaster("/srv/cat/CAT");
    EXPECT_EQ(CallUnifor(Space, "+D"), "CAT");
    // The unit's private context gives the empty result.
    EXPECT_EQ(CallUnifor(tolma::FormatUnit().PrivateContext, "+D"), "");
}

// "+N<tag>#<text>" counts occurrences whose text contains <text>, ignoring case: "war" matches
// "War and peace" and "Wartime", so 2. "+E<tag>#<n>" gives the directory number of the n-th
// occurrence: 700 sits at directory numbers 1 and 3, so "#2" gives 3. "*" takes the repeat pass;
// 0, empty or non-numeric fall back to the first occurrence; an occurrence past the end or a tag
// of 0 or below gives nothing.
TEST_F(UniforPlusRecords, CountsAndDirectoryNumbers) {
    SetRecord(1, {{700, "Tolstoy"}, {200, "War and peace"}, {700, "Smith"}, {200, "Wartime"}, {200, "Peace"}});
    const std::vector<std::tuple<std::string, int32_t, std::string>> cases = {
        {"+N200", 0, "3"},
        {"+N200#war", 0, "2"},  // any letter case
        {"+N200#PEACE", 0, "2"},
        {"+N200#", 0, "3"},
        {"+N200#none", 0, "0"},
        {"+Nx", 0, "0"},
        {"+E700#2", 0, "3"},
        {"+E700#*", 2, "3"},
        {"+E700#*", 0, "1"},
        {"+E700#0", 0, "1"},
        {"+E700#", 0, "1"},
        {"+E700", 0, "1"},
        {"+E700#x", 0, "1"},
        {"+E700#9", 0, ""},
        {"+E0#1", 0, ""},
        {"+E-1#1", 0, ""},
    };
    // The second tuple member is passed as the repeat pass that "*" reads.
    for (const auto& [argument, repeat, expected] : cases) {
        EXPECT_EQ(CallUnifor(Space, argument, repeat), expected) << argument << " in pass " << repeat;
    }
}

// "+M" removes every 991 occurrence and appends one 991 per non-empty line after the remaining
// fields; LF, CRLF and CR all split, and empty lines or a trailing break add no field.
TEST_F(UniforPlusRecords, LinesIntoField991) {
    SetRecord(1, {{991, "old1"}, {200, "Title"}, {991, "old2"}, {991, "old3"}});
    EXPECT_EQ(CallUnifor(Space, "+Ma\n\nb"), "");
    const std::vector<std::pair<int32_t, std::string>> expected = {{200, "Title"}, {991, "a"}, {991, "b"}};
    EXPECT_EQ(Fields(), expected);
    EXPECT_EQ(CallUnifor(Space, "+Mx\r\ny\rz\r\n"), "");
    const std::vector<std::pair<int32_t, std::string>> lines = {{200, "Title"}, {991, "x"}, {991, "y"}, {991, "z"}};
    EXPECT_EQ(Fields(), lines);
    EXPECT_EQ(CallUnifor(Space, "+M"), "");
    const std::vector<std::pair<int32_t, std::string>> none = {{200, "Title"}};
    EXPECT_EQ(Fields(), none);
}

// A context from Tolmainit with no record counts 0 for "+N", and every other selector gives the
// empty result.
TEST_F(UniforPlusRecords, ContextWithoutMasterFileCountsNothing) {
    TDbSpace* bare = Tolmainit();
    EXPECT_EQ(CallUnifor(bare, "+N200"), "0");
    EXPECT_EQ(CallUnifor(bare, "+E200#1"), "");
    EXPECT_EQ(CallUnifor(bare, "+Ma"), "");
    EXPECT_EQ(CallUnifor(bare, "+D"), "");
    Tolmaclose(bare);
}

}  // namespace
}  // namespace tolma_test
