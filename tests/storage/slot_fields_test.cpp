// Record slots and the field API through the exported calls, on a context
// without files (the slot operations never touch a file).
#include <gtest/gtest.h>

#include <string>

#include "engine/storage/master_file.h"
#include "engine/storage/record_slot.h"
#include "include/tolma64.h"

namespace {

// Each test gets a fresh context set up without files and an empty new record in slot 0, which all
// the calls below address; TearDown closes the context whatever the test did.
class SlotFields : public ::testing::Test {
protected:
    void SetUp() override {
        space = Tolmainit();
        ASSERT_NE(space, nullptr);
        ASSERT_EQ(TolmaInitSpaceDummy(space), 0);
        ASSERT_EQ(Tolmanewrec(space, 0), 0);
    }
    void TearDown() override { Tolmaclose(space); }
    tolma::TShelf& Shelf() { return space->MasterFile->Shelves[0]; }
    // A null answer from Tolmafield becomes "<null>": building a std::string from a null pointer
    // is undefined, and the marker makes a null answer fail visibly against any expected text.
    std::string Field(int32_t index, const char* subfields = nullptr) {
        const char* text = Tolmafield(space, 0, index, subfields);
        return text ? text : "<null>";
    }
    TDbSpace* space = nullptr;
};

TEST_F(SlotFields, NewRecordIsEmpty) {
    EXPECT_EQ(Tolmanfields(space, 0), 0);
    EXPECT_EQ(Tolmamfn(space, 0), 0);
    EXPECT_EQ(Field(1), "");
    // An empty record is the 32-byte leader alone, so the data base sits right after it.
    EXPECT_EQ(Shelf().Leader.RecordLength, 32);
    EXPECT_EQ(Shelf().Leader.Base, 32);
    EXPECT_EQ(Shelf().Leader.Version, 1);
    EXPECT_EQ(Shelf().Leader.Status, 0x20);
}

// Position 0 or one past the end appends, and position 1 inserts before the current field 1.
TEST_F(SlotFields, AddInsertsBeforePositionOrAppends) {
    ASSERT_EQ(Tolmafldadd(space, 0, 200, 0, "second"), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 100, 1, "first"), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 300, 99, "third"), 0);
    EXPECT_EQ(Tolmanfields(space, 0), 3);
    EXPECT_EQ(Tolmafldtag(space, 0, 1), 100);
    EXPECT_EQ(Tolmafldtag(space, 0, 2), 200);
    EXPECT_EQ(Tolmafldtag(space, 0, 3), 300);
    EXPECT_EQ(Tolmafldtag(space, 0, 0), 0);
    EXPECT_EQ(Tolmafldtag(space, 0, 4), 0);
    EXPECT_EQ(Field(1), "first");
    EXPECT_EQ(Field(2), "second");
    // Leader 32 plus three 12-byte directory entries (36), plus the texts "second", "first" and
    // "third" (6 + 5 + 5); data begins after the directory at 68.
    EXPECT_EQ(Shelf().Leader.RecordLength, 32 + 36 + 6 + 5 + 5);
    EXPECT_EQ(Shelf().Leader.Base, 32 + 36);
}

TEST_F(SlotFields, AddRejectsBadArgumentsWithoutChange) {
    ASSERT_EQ(Tolmafldadd(space, 0, 200, 0, "kept"), 0);
    EXPECT_EQ(Tolmafldadd(space, 0, 200, 0, ""), -200);
    EXPECT_EQ(Tolmafldadd(space, 0, 200, 0, nullptr), -200);
    EXPECT_EQ(Tolmafldadd(space, 0, 0, 0, "x"), -200);
    EXPECT_EQ(Tolmafldadd(space, 0, -5, 0, "x"), -200);
    EXPECT_EQ(Tolmafldadd(space, 1, 200, 0, "x"), -102);
    EXPECT_EQ(Tolmanfields(space, 0), 1);
    // One entry (12) and "kept" (4) only, so each rejected call left the record unchanged.
    EXPECT_EQ(Shelf().Leader.RecordLength, 32 + 12 + 4);
}

TEST_F(SlotFields, OccurrencesAndIndexes) {
    for (int32_t tag : {200, 910, 700, 910}) ASSERT_EQ(Tolmafldadd(space, 0, tag, 0, "v"), 0);
    EXPECT_EQ(Tolmanocc(space, 0, 910), 2);
    EXPECT_EQ(Tolmanocc(space, 0, 911), 0);
    // Tolmafieldn gives the field index of the nth occurrence of a tag. With tags 200, 910, 700,
    // 910 at indexes 1 to 4, occurrence 1 is index 2, occurrence 2 is index 4, and any other
    // occurrence number answers 0.
    EXPECT_EQ(Tolmafieldn(space, 0, 910, 1), 2);
    EXPECT_EQ(Tolmafieldn(space, 0, 910, 2), 4);
    EXPECT_EQ(Tolmafieldn(space, 0, 910, 3), 0);
    EXPECT_EQ(Tolmafieldn(space, 0, 910, 0), 0);
    EXPECT_EQ(Tolmafieldn(space, 0, 910, -1), 0);
    // Queries on a bad slot answer 0.
    EXPECT_EQ(Tolmanocc(space, 5, 910), 0);
    EXPECT_EQ(Tolmafieldn(space, -1, 910, 1), 0);
    EXPECT_EQ(Tolmamfn(space, 3), 0);
}

// Subfield codes match either case, several codes join their values in the order they are asked,
// and a repeated code repeats its value. "^*" and "*" give the text before the first subfield, but
// on a field with no subfields only "^*" gives the whole text.
TEST_F(SlotFields, SubfieldSpecs) {
    ASSERT_EQ(Tolmafldadd(space, 0, 200, 0, "Title^aFirst^bSecond"), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 300, 0, "plain text"), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 400, 0, "^Aupper^alower^x^^caret"), 0);
    struct Case { int32_t index; const char* subfields; const char* expected; };
    const Case cases[] = {
        {1, nullptr, "Title^aFirst^bSecond"},
        {1, "", "Title^aFirst^bSecond"},
        {1, "^*", "Title"},
        {1, "a", "First"},
        {1, "A", "First"},
        {1, "ba", "SecondFirst"},
        {1, "B", "Second"},
        {1, "^a^b", "FirstSecond"},  // "^" matches only "^^" in the text
        {1, "c", ""},
        {1, "*", "Title"},
        {1, "aa", "FirstFirst"},
        {2, "^*", "plain text"},
        {2, "*", ""},
        {2, "a", ""},
        {3, "a", "upper"},       // the upper-case code is looked for first
        {3, "x", ""},            // empty value
        {3, "^", "caret"},
        {4, nullptr, ""},        // no such field
        {0, "a", ""},
    };
    // The message names the index and the spec, so a failing row can be told apart from the
    // others.
    for (const Case& c : cases) EXPECT_EQ(Field(c.index, c.subfields), c.expected) << c.index << " " << (c.subfields ? c.subfields : "null");
}

TEST_F(SlotFields, ResultHasNoLengthLimit) {
    ASSERT_EQ(Tolmafldadd(space, 0, 10, 0, "^a0123456789"), 0);
    // 10000 requests for the 10-byte value of ^a give 100000 bytes.
    std::string subfields(10000, 'a');  // 10 x 10000 bytes > slot capacity
    std::string result = Field(1, subfields.c_str());
    EXPECT_EQ(result.size(), 100000u);
    EXPECT_EQ(result.substr(0, 20), "01234567890123456789");
}

TEST_F(SlotFields, ReplaceKeepsPlaceAndMovesText) {
    ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, "aaa"), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 2, 0, "bbbb"), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 3, 0, "cc"), 0);
    const int32_t length = Shelf().Leader.RecordLength;
    // Same length: overwritten in place.
    ASSERT_EQ(Tolmafldrep(space, 0, 2, "BBBB"), 0);
    EXPECT_EQ(Shelf().Leader.RecordLength, length);
    // "aaa" is 3 bytes, so field 2 starts at data offset 3, and a same-length replace leaves it
    // there.
    EXPECT_EQ(Shelf().Directory[1].Position, 3);
    // Longer text: moves to the end of the data, keeps its directory place.
    ASSERT_EQ(Tolmafldrep(space, 0, 1, "AAAAAA"), 0);
    // Six bytes replace three, so the length grows by 3; the old "aaa" is gone from Data rather
    // than left behind.
    EXPECT_EQ(Shelf().Leader.RecordLength, length + 3);
    EXPECT_EQ(Shelf().Data, "BBBBccAAAAAA");
    EXPECT_EQ(Field(1), "AAAAAA");
    EXPECT_EQ(Field(2), "BBBB");
    EXPECT_EQ(Field(3), "cc");
    // Empty text deletes; later indexes shift.
    ASSERT_EQ(Tolmafldrep(space, 0, 2, ""), 0);
    EXPECT_EQ(Tolmanfields(space, 0), 2);
    EXPECT_EQ(Field(2), "cc");
    // Two entries (24) plus "cc" and "AAAAAA" (8).
    EXPECT_EQ(Shelf().Leader.RecordLength, 32 + 24 + 8);
    ASSERT_EQ(Tolmafldrep(space, 0, 1, nullptr), 0);
    EXPECT_EQ(Field(1), "cc");
    // After the deletions only one field is left, so index 2 is past the end, and index 0 is never
    // valid.
    EXPECT_EQ(Tolmafldrep(space, 0, 2, "x"), -200);
    EXPECT_EQ(Tolmafldrep(space, 0, 0, "x"), -200);
}

TEST_F(SlotFields, ReplaceWithOwnResultText) {
    ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, "^aalpha^bbeta"), 0);
    std::string big(40000, 'z');
    ASSERT_EQ(Tolmafldadd(space, 0, 2, 0, big.c_str()), 0);
    // The text passed back in points at the context's own result, so replace and add must take it
    // before they change that storage.
    const char* value = Tolmafield(space, 0, 1, "b");
    ASSERT_EQ(Tolmafldrep(space, 0, 1, value), 0);
    EXPECT_EQ(Field(1), "beta");
    value = Tolmafield(space, 0, 2, nullptr);
    ASSERT_EQ(Tolmafldadd(space, 0, 3, 0, value), 0);  // grows the slot
    EXPECT_EQ(Field(3), big);
}

TEST_F(SlotFields, GrowthSteps) {
    EXPECT_EQ(Shelf().Capacity, 32000);
    std::string big(50000, 'x');
    ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, big.c_str()), 0);
    // An add that needs room grows capacity by 32000 plus the text length: 32000 + 32000 + 50000 =
    // 114000.
    EXPECT_EQ(Shelf().Capacity, 32000 + 32000 + 50000);
    EXPECT_EQ(Field(1).size(), 50000u);
    // A replace that needs room grows by 32000 + the new length.
    std::string bigger(120000, 'y');
    ASSERT_EQ(Tolmafldrep(space, 0, 1, bigger.c_str()), 0);
    EXPECT_EQ(Shelf().Capacity, 114000 + 32000 + 120000);
    // Many small fields grow the directory area too.
    ASSERT_EQ(Tolmanewrec(space, 0), 0);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(Tolmafldadd(space, 0, 1 + i % 7, 0, "v"), 0);
    EXPECT_EQ(Tolmanfields(space, 0), 3000);
    // 3000 entries of 12 bytes are 36000, more than the 32000 first capacity, so growth cannot
    // come from the one-byte texts alone.
    EXPECT_GT(Shelf().Capacity, 32 + 12 * 3000);
}

TEST_F(SlotFields, EmptyKeepsIdentity) {
    ASSERT_EQ(Tolmachangemfn(space, 0, 17), 0);
    ASSERT_EQ(Tolmafldadd(space, 0, 1, 0, "text"), 0);
    // Version is set directly to a value that emptying would not produce, so keeping it is
    // observable.
    Shelf().Leader.Version = 5;
    ASSERT_EQ(Tolmafldempty(space, 0), 0);
    EXPECT_EQ(Tolmanfields(space, 0), 0);
    EXPECT_EQ(Tolmamfn(space, 0), 17);
    EXPECT_EQ(Shelf().Leader.Version, 5);
    EXPECT_EQ(Shelf().Leader.RecordLength, 32);
    EXPECT_EQ(Tolmafldempty(space, 2), -102);
}

// ExtractSubfield returns 0 when it finds the code, even with an empty value. It returns -1 when
// the code is absent, when a caret has no code after it, or when '*' is asked of text with no
// caret. Digits work as codes.
TEST(Subfields, ExtractSubfield) {
    std::string out = "untouched";
    EXPECT_EQ(tolma::ExtractSubfield("x^aone^btwo", out, 'b'), 0);
    EXPECT_EQ(out, "two");
    EXPECT_EQ(tolma::ExtractSubfield("x^aone^btwo", out, '*'), 0);
    EXPECT_EQ(out, "x");
    EXPECT_EQ(tolma::ExtractSubfield("no subfields", out, '*'), -1);
    EXPECT_EQ(tolma::ExtractSubfield("x^a", out, 'a'), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(tolma::ExtractSubfield("x^", out, 'a'), -1);
    EXPECT_EQ(tolma::ExtractSubfield("^1digit", out, '1'), 0);
    EXPECT_EQ(out, "digit");
}

}  // namespace
