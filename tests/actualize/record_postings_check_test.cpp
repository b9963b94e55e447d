// The check of the records' postings: a record whose postings lack one that
// its index definition gives its actualized version, or hold one it does not
// give, is named, and so is a posting of no record; a posting of a tag no line
// of the definition gives is not judged.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "engine/actualize/record_postings_check.h"
#include "engine/storage/posting_writer.h"
#include "engine/storage/term_insertion.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::FillSlot;

class RecordPostingsCheck : public ActualizeDb {
protected:
    // Writes and actualizes two records (authors 1/1/1 and 1/2/1 of record 1).
    void WriteRecords() {
        for (const char* author : {"^aFirst", "^aSecond"}) {
            FillSlot(Space, 0, 0, {{700, author}, {700, "^aShared"}, {200, "^aSome title"}, {210, "^d1999"}});
            ASSERT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 5, nullptr, nullptr), 0);
        }
    }
    // Changes the inverted file behind the records' back.
    void Change(const std::function<tolma::Status(TDbSpace&)>& change) {
        TDbSpace* writer = Tolmainit();
        ASSERT_NE(writer, nullptr);
        EXPECT_EQ(tolma::OpenInvertedFileForUpdate(*writer, Base.c_str()), 0);
        EXPECT_EQ(change(*writer), tolma::kOk);
        Tolmaclose(writer);
    }
    tolma::TRecordPostingsReport Check() {
        tolma::TInvertedCheckReport index;
        tolma::TRecordPostingsReport report = tolma::CheckRecordPostings(*Space, Space->ShelfCount - 1, index);
        EXPECT_TRUE(index.Ok()) << index.Text();
        EXPECT_TRUE(report.Compared);
        return report;
    }
};

TEST_F(RecordPostingsCheck, NamesTheRecordsWhosePostingsDiffer) {
    struct TCase {
        const char* Name;
        std::function<tolma::Status(TDbSpace&)> Change;
        int64_t Differing, Strays;
        const char* Named;  // in the report
    };
    const TCase cases[] = {
        {"nothing changed", [](TDbSpace&) { return tolma::kOk; }, 0, 0, ""},
        {"a posting taken away",
         [](TDbSpace& s) { return tolma::DeletePosting(s, "A=SHARED", tolma::TPosting{2, 1, 2, 1}); }, 1, 0,
         "record 2: the inverted file lacks A=SHARED (2/1/2/1), which its index definition gives"},
        {"a posting the record does not give",
         [](TDbSpace& s) { return tolma::InsertTermPosting(s, "A=GHOST", tolma::TPosting{1, 1, 3, 1}); }, 1, 0,
         "record 1: the inverted file holds A=GHOST (1/1/3/1), which its index definition does not give"},
        {"a posting of no record",
         [](TDbSpace& s) { return tolma::InsertTermPosting(s, "A=GHOST", tolma::TPosting{9, 1, 1, 1}); }, 0, 1,
         "no record has the posting A=GHOST (9/1/1/1)"},
        {"a posting of a tag no line gives (not judged)",
         [](TDbSpace& s) { return tolma::InsertTermPosting(s, "FULLTEXT", tolma::TPosting{1, 951, 1, 1}); }, 0, 0,
         ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Tolmaclose(Space);
        std::filesystem::remove_all(Folder);
        Create(actualize_test::kDefaultFst, "AND\nTHE\n");
        WriteRecords();
        Change(c.Change);
        const tolma::TRecordPostingsReport report = Check();
        EXPECT_EQ(report.Records, 2);
        EXPECT_EQ(report.Differing, c.Differing);
        EXPECT_EQ(report.Strays, c.Strays);
        EXPECT_EQ(report.Ok(), c.Differing == 0 && c.Strays == 0) << report.Text();
        if (*c.Named != '\0') {
            EXPECT_NE(report.Text().find(c.Named), std::string::npos) << report.Text();
        }
    }
}

// A record whose newest versions wait for their indexing must hold its
// actualized version's postings (none when it has none): that is what a
// failed actualization leaves, and what it must leave whole.
TEST_F(RecordPostingsCheck, RecordsWaitingForTheirIndexingAreComparedWithTheirActualizedVersion) {
    WriteRecords();
    FillSlot(Space, 0, 1, {{700, "^aRenamed"}});
    ASSERT_EQ(TolmaRecUpdate0(Space, 0, 0), 0);
    FillSlot(Space, 0, 0, {{700, "^aNever indexed"}});
    ASSERT_EQ(TolmaRecUpdate0(Space, 0, 0), 0);
    const tolma::TRecordPostingsReport waiting = Check();
    EXPECT_EQ(waiting.Records, 3);
    EXPECT_TRUE(waiting.Ok()) << waiting.Text();
    // Half of an actualization of record 1: its old author taken away, its
    // new one not added.
    Change([](TDbSpace& s) { return tolma::DeletePosting(s, "A=FIRST", tolma::TPosting{1, 1, 1, 1}); });
    const tolma::TRecordPostingsReport half = Check();
    EXPECT_EQ(half.Differing, 1);
    EXPECT_NE(half.Text().find("record 1: the inverted file lacks A=FIRST (1/1/1/1)"), std::string::npos)
        << half.Text();
    TIntList both;
    both.Add(1);
    both.Add(3);
    ASSERT_EQ(TolmaRecIfUpdateListTime(Space, 0, &both, 5), 0);
    const tolma::TRecordPostingsReport after = Check();
    EXPECT_EQ(after.Records, 3);
    EXPECT_TRUE(after.Ok()) << after.Text();
}

}  // namespace
