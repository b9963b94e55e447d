// Records indexed by a list (a bulk load) and then edited one by one: each
// edit's indexing finds in the inverted file the postings that the list put
// there (in its fuller blocks, appended chains and passes), removes those of
// the old version and leaves the index exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/actualize/actualization.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::ExpectInvertedFileSound;
using actualize_test::Fields;
using actualize_test::FillSlot;
using actualize_test::NotActualized;
using actualize_test::OpenDatabase;

// A catalogue record: control fields and coded data in 001-099, title (200,
// indexed whole and by words), imprint year (210) and author (700). The
// title's common words give terms of one posting per record; `words` more
// words make a record heavy; version 1 puts a word in front (every word's
// position moves) and drops the year.
Fields CatalogueRecord(int32_t i, int32_t version, int32_t words) {
    std::string title = version == 0 ? "^a" : "^aRevised ";
    title += "Annals of the northern river " + std::to_string(i) + " common";
    for (int32_t w = 0; w < words; ++w) title += " w" + std::to_string(i) + "x" + std::to_string(w);
    Fields fields = {{1, "ocm" + std::to_string(4000000 + i)},
                     {5, "20240301101500.0"},
                     {8, "240301s1998    enk           000 0 eng d"},
                     {20, "^a97801" + std::to_string(1000000 + i)},
                     {40, "^aDLC^beng^cDLC"},
                     {82, "^a551.48" + std::to_string(i % 10)},
                     {200, title},
                     {700, "^aHolloway" + std::to_string(i % 9) + ", M."}};
    if (version == 0) fields.push_back({210, "^d" + std::to_string(1950 + i % 60)});
    return fields;
}

struct TBulkCase {
    const char* Name;
    int32_t Records;
    int32_t PerList;  // records of each list call
    int32_t Words;    // words besides the title's own
};

class BulkThenEdit : public ActualizeDb, public ::testing::WithParamInterface<TBulkCase> {};

TEST_P(BulkThenEdit, EditedRecordsOfAListLeaveTheIndexExact) {
    const TBulkCase c = GetParam();
    std::vector<int32_t> mfns;
    for (int32_t i = 0; i < c.Records; ++i) {
        FillSlot(Space, 0, 0, CatalogueRecord(i, 0, c.Words));
        int32_t written = -1;
        ASSERT_EQ(TolmaRecUpdateTime(Space, 0, 0, 0, 5, &written, nullptr), 0);
        ASSERT_EQ(written, 0);
        mfns.push_back(Tolmamfn(Space, 0));
    }
    for (int32_t from = 0; from < c.Records; from += c.PerList) {
        TIntList list;
        for (int32_t k = from; k < std::min(c.Records, from + c.PerList); ++k) list.Add(mfns[static_cast<size_t>(k)]);
        ASSERT_EQ(TolmaRecIfUpdateListTime(Space, 0, &list, 30), 0);
    }
    ASSERT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
    // Edits by the loading context and by another one, from the first record
    // of the first list to the last of the last.
    TDbSpace* other = OpenDatabase(Base, 3);
    ASSERT_NE(other, nullptr);
    for (int32_t i : {0, 1, c.PerList - 1, c.PerList, c.Records / 2, c.Records - 1}) {
        if (i < 0 || i >= c.Records) continue;
        TDbSpace* editor = i % 2 == 0 ? Space : other;
        const int32_t mfn = mfns[static_cast<size_t>(i)];
        FillSlot(editor, 0, mfn, CatalogueRecord(i, 1, c.Words));
        int32_t written = -1, actualized = -1;
        EXPECT_EQ(TolmaRecUpdateTime(editor, 0, 0, 1, 5, &written, &actualized), 0) << "mfn " << mfn;
        EXPECT_EQ(written, 0) << "mfn " << mfn;
        EXPECT_EQ(actualized, 0) << "mfn " << mfn;
    }
    Tolmaclose(other);
    EXPECT_TRUE(NotActualized(Space).empty());
    ExpectIndexExact();
    ExpectInvertedFileSound(Base);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, BulkThenEdit,
    ::testing::Values(TBulkCase{"OneList", 300, 300, 0},
                      // the later lists append to the chains of the first
                      TBulkCase{"SeveralLists", 900, 300, 0},
                      // over 100,000 postings: a list of more than one pass
                      TBulkCase{"PassesOfOneList", 500, 500, 240}),
    [](const ::testing::TestParamInfo<TBulkCase>& info) { return std::string(info.param.Name); });
static_assert(500 * 240 > tolma::kListPassPostings);

}  // namespace
