// Batch posting files (line format, batches, deletion of the file, failures)
// and the part workers that apply them to a ten-part inverted file.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/actualize/batch_postings.h"
#include "engine/actualize/part_worker.h"
#include "engine/actualize/update_context.h"
#include "engine/journal/file_access.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/record_locks.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/write_faults.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::IndexContents;
using actualize_test::NotActualized;
using actualize_test::ReadIndex;

// Nine boundary terms cut the inverted file into ten parts, the count that the per-part file
// checks below expect.
const std::vector<std::string> kBoundaries = {"B", "C", "D", "E", "F", "G", "H", "I", "J"};

// The first four space-separated fields are read as numbers (MFN, tag, occurrence, position), and
// everything after the fourth field's single space is the term, byte for byte. The cases show that
// a non-numeric field reads as 0, an empty field as 0, "-5" as its unsigned wrap, and a position
// too large for the field as 0. A line with no term, or an empty one, is dropped.
TEST(PostingLine, FieldsAndIgnoredLines) {
    struct Case {
        const char* Line;
        bool Kept;
        tolma::TPosting Posting;
        const char* Term;
    };
    const Case cases[] = {
        {"12 200 1 5 WAR AND PEACE", true, {12, 200, 1, 5}, "WAR AND PEACE"},
        {"x 200 1 5 T", true, {0, 200, 1, 5}, "T"},
        {"1  3 4 T", true, {1, 0, 3, 4}, "T"},
        {"-5 2 3 99999999999 lower case ", true, {static_cast<uint32_t>(-5), 2, 3, 0}, "lower case "},
        {"1 2 3 4  T", true, {1, 2, 3, 4}, " T"},
        {"1 2 3 T", false, {}, ""},
        {"1 2 3 4 ", false, {}, ""},
        {"", false, {}, ""},
        {"12", false, {}, ""},
    };
    // For dropped lines only the answer is checked; the posting and term are left unread.
    for (const Case& c : cases) {
        tolma::TPosting p{};
        std::string_view term;
        ASSERT_EQ(tolma::ParsePostingLine(c.Line, p, term), c.Kept) << c.Line;
        if (!c.Kept) continue;
        EXPECT_TRUE(p == c.Posting) << c.Line;
        EXPECT_EQ(term, c.Term) << c.Line;
    }
}

// Each apply writes the text to postings.txt in the database folder and hands it over with a wait
// of 5 and the removal flag as 1 or 0.
class BatchFile : public ActualizeDb {
protected:
    std::string File() const { return Folder + "/postings.txt"; }
    int32_t Apply(const std::string& text, bool remove) {
        actualize_test::WriteText(File(), text);
        return TolmaRecIfUpdateFullTextTime(Space, 5, File().c_str(), remove ? 1 : 0);
    }
};

TEST_F(BatchFile, LinesAreAddedUnchangedAndRemoved) {
    // A lone CR ends a line just as CR LF does, while an LF inside a line stays in the term
    // ("a\nb"). The blank line and the three-number line are passed over. The 300-byte term is
    // stored cut to 253 bytes, the repeated "lower" line gives a second equal posting, and nothing
    // after the Ctrl-Z byte is read.
    const std::string text =
        "12 200 1 5 WAR AND PEACE\r\n"
        "3 1 1 1 lower\r"
        "3 1 1 2 a\nb\r\n"
        "\r\n"
        "1 2 3 ignored\r\n"
        "4 1 1 1 " + std::string(300, 'Q') + "\r\n"
        "3 1 1 1 lower\r\n"
        "\x1A" "9 9 9 9 AFTER CTRL-Z\r\n";
    ASSERT_EQ(Apply(text, false), 0);
    EXPECT_FALSE(std::filesystem::exists(File()));
    const IndexContents expected = {{"WAR AND PEACE", {{12, 200, 1, 5}}},
                                    {"lower", {{3, 1, 1, 1}, {3, 1, 1, 1}}},
                                    {"a\nb", {{3, 1, 1, 2}}},
                                    {std::string(253, 'Q'), {{4, 1, 1, 1}}}};
    EXPECT_EQ(ReadIndex(Base), expected);

    // Removal takes away one of the two equal "lower" postings, the WAR AND PEACE posting, and
    // does nothing for the absent term, and it still answers 0.
    ASSERT_EQ(Apply("3 1 1 1 lower\r\n12 200 1 5 WAR AND PEACE\r\n7 7 7 7 ABSENT\r\n", true), 0);
    const IndexContents after = {{"lower", {{3, 1, 1, 1}}},
                                 {"a\nb", {{3, 1, 1, 2}}},
                                 {std::string(253, 'Q'), {{4, 1, 1, 1}}}};
    EXPECT_EQ(ReadIndex(Base), after);
}

TEST_F(BatchFile, RefusedFilesStay) {
    // A missing file and a null path are both refused with -403 before anything is read.
    EXPECT_EQ(TolmaRecIfUpdateFullTextTime(Space, 5, (Folder + "/missing.txt").c_str(), 0), -403);
    EXPECT_EQ(TolmaRecIfUpdateFullTextTime(Space, 5, nullptr, 0), -403);
    // With the database locked by this same context, the apply answers -300 and leaves both the
    // file and the empty index untouched.
    ASSERT_EQ(TolmaLockDBTime(Space, 5), 0);
    EXPECT_EQ(Apply("1 1 1 1 X\r\n", false), -300);
    EXPECT_TRUE(std::filesystem::exists(File()));
    ASSERT_EQ(TolmaUnLockDBTime(Space, 5), 0);
    EXPECT_TRUE(ReadIndex(Base).empty());
}

// Lines whose term no dictionary key can hold (bytes that are not UTF-8, a
// NUL byte inside or at the start of the term) are passed over like the other
// unusable lines: they neither fail the file nor stop the other lines.
TEST_F(BatchFile, LinesWithTermsNoKeyCanHoldArePassedOver) {
    // The explicit lengths 15 and 17 keep the embedded NUL bytes, which a plain C string would cut
    // off.
    const std::string text = std::string("1 1 1 1 GOOD\r\n") +
                             "2 1 1 1 \xFF\xFE\r\n" +
                             std::string("3 1 1 1 \0LEAD\r\n", 15) +
                             std::string("4 1 1 1 IN\0SIDE\r\n", 17) +
                             "5 1 1 1 ALSO GOOD\r\n";
    // The second pass reuses the same database after the first one removed everything, turned into
    // ten parts. Tolmainitterm is needed so that Space reads the part files.
    for (const bool partitioned : {false, true}) {
        SCOPED_TRACE(partitioned ? "ten parts" : "one part");
        if (partitioned) {
            actualize_test::MakePartitioned(Base, kBoundaries);
            ASSERT_EQ(Tolmainitterm(Space, Base.c_str()), 0);
        }
        ASSERT_EQ(Apply(text, false), 0);
        EXPECT_FALSE(std::filesystem::exists(File()));
        const IndexContents added = {{"GOOD", {{1, 1, 1, 1}}}, {"ALSO GOOD", {{5, 1, 1, 1}}}};
        EXPECT_EQ(ReadIndex(Base), added);
        ASSERT_EQ(Apply(text, true), 0);
        EXPECT_FALSE(std::filesystem::exists(File()));
        EXPECT_TRUE(ReadIndex(Base).empty());
    }
}

// The posting-file lines of the current version of each listed record.
std::string LinesOf(TDbSpace* space, int32_t slot, std::initializer_list<int32_t> mfns, size_t drop = 0) {
    // Writes each posting of the record in the line format that ParsePostingLine accepts. drop
    // leaves off the last drop terms: with 5 terms and drop 1, only terms 0 to 3 are written.
    std::string text;
    for (int32_t mfn : mfns) {
        EXPECT_EQ(TolmaRecord(space, slot, mfn), 0);
        TPList terms;
        TIfpPostingList postings;
        tolma::TTermWorkLists work;
        tolma::GenerateRecordTerms(*space, slot, terms, postings, 0, work);
        for (int32_t i = 0; i + static_cast<int32_t>(drop) < terms.Count; ++i) {
            tolma::TPosting p;
            postings.Get(terms.GetValue(i), p);
            text += std::to_string(p.Mfn) + " " + std::to_string(p.Tag) + " " + std::to_string(p.Occurrence) + " " +
                    std::to_string(p.Position) + " " + terms.Get(i) + "\r\n";
        }
    }
    return text;
}

// A file that brings a record's postings in marks it actualized; one that
// brings only some of them, a record with an older version, and a removal
// leave the marks as they are.
TEST_F(BatchFile, RecordsWhosePostingsAFileBroughtAreMarkedActualized) {
    const int32_t whole = Write(0, {{700, "^aTolstoy"}, {200, "^aWar and peace"}, {210, "^d1869"}});
    const int32_t part = Write(0, {{700, "^aChekhov"}, {200, "^aThe seagull"}});
    const int32_t versions = Write(0, {{700, "^aGogol"}, {200, "^aDead souls"}});
    Write(versions, {{700, "^aGogol"}, {200, "^aThe nose"}});
    // The terms are generated from the last slot, so the slot is filled by TolmaRecord inside
    // LinesOf.
    const int32_t slot = Space->ShelfCount - 1;
    const std::string lines = LinesOf(Space, slot, {whole}) + LinesOf(Space, slot, {part}, 1) +
                              LinesOf(Space, slot, {versions}) + "99 1 1 1 NO RECORD\r\n";
    ASSERT_EQ(Apply(lines, false), 0);
    EXPECT_EQ(NotActualized(Space), (std::vector<int32_t>{part, versions}));
    // Even a removal carrying all of part's postings leaves it unmarked.
    ASSERT_EQ(Apply(LinesOf(Space, slot, {part}), true), 0);
    EXPECT_EQ(NotActualized(Space), (std::vector<int32_t>{part, versions}));
}

TEST_F(BatchFile, SmallBatchesGiveTheSameIndex) {
    std::string text;
    // Terms are T(i % 4): T1 comes from i = 1, 5, ..., 25 (7 lines) and T0 from i = 4, ..., 24 (6
    // lines).
    for (int i = 1; i <= 25; ++i) text += std::to_string(i) + " 1 1 1 T" + std::to_string(i % 4) + "\r\n";
    actualize_test::WriteText(File(), text);
    // A batch size of 7 splits the 25 lines into batches of 7, 7, 7 and 4.
    ASSERT_EQ(tolma::ApplyPostingFile(*Space, File().c_str(), false, 7), 0);
    const IndexContents index = ReadIndex(Base);
    ASSERT_EQ(index.size(), 4u);
    EXPECT_EQ(index.at("T1").size(), 7u);
    EXPECT_EQ(index.at("T0").size(), 6u);
}

TEST_F(BatchFile, TenPartFileIsWrittenByPartWorkers) {
    actualize_test::MakePartitioned(Base, kBoundaries);
    ASSERT_EQ(Tolmainitterm(Space, Base.c_str()), 0);
    ASSERT_EQ(Space->Partitioned, 1);
    // An empty file: ten workers start and stop.
    EXPECT_EQ(Apply("", false), 0);
    std::string text;
    IndexContents expected;
    for (uint32_t mfn = 1; mfn <= 300; ++mfn) {
        // First letters 'A' to 'L' cover every range of kBoundaries, so each of the ten parts gets
        // terms.
        const std::string term = std::string(1, static_cast<char>('A' + mfn % 12)) + std::to_string(mfn % 17);
        text += std::to_string(mfn) + " 5 1 " + std::to_string(mfn % 3 + 1) + " " + term + "\r\n";
        expected[term].emplace_back(mfn, 5, 1, mfn % 3 + 1);
    }
    ASSERT_EQ(Apply(text, false), 0);
    EXPECT_EQ(ReadIndex(Base), expected);
    TDbSpace* check = Tolmainit();
    ASSERT_EQ(Tolmainitterm(check, Base.c_str()), 0);
    // The second CheckInvertedFile call, inside the message, runs only when the first one fails.
    EXPECT_TRUE(tolma::CheckInvertedFile(*check).Ok()) << tolma::CheckInvertedFile(*check).Text();
    Tolmaclose(check);
    // Every part got terms.
    for (int n = 1; n <= 10; ++n) EXPECT_GT(std::filesystem::file_size(Base + ".ifp_" + std::to_string(n)), 0u) << n;
}

TEST_F(BatchFile, FailedPartWorkerKeepsTheFileAndOtherPartsApply) {
    actualize_test::MakePartitioned(Base, kBoundaries);
    // Applying C1 first makes part 3's files exist before they are damaged.
    ASSERT_EQ(Apply("1 1 1 1 C1\r\n", false), 0);
    // Part 3's index now names a root beyond its file: its insertions fail.
    const std::string n01 = actualize_test::ReadAll(Base + ".n01_3");
    actualize_test::WriteText(Base + ".n01_3", std::string("\0\0\x03\xE8", 4) + n01.substr(4));
    // A1 and J9 belong to other parts and are applied even though the whole file answers -403.
    EXPECT_EQ(Apply("2 1 1 1 A1\r\n2 1 1 1 C2\r\n2 1 1 1 J9\r\n", false), -403);
    EXPECT_TRUE(std::filesystem::exists(File()));
    // The original index is put back before ReadIndex so the parts can be read.
    actualize_test::WriteText(Base + ".n01_3", n01);
    const IndexContents index = ReadIndex(Base);
    EXPECT_EQ(index.count("A1"), 1u);
    EXPECT_EQ(index.count("J9"), 1u);
}

// A failure at any write of a file's application (inverted files, progress
// record, removal of the file) answers -403 and keeps the file; the retry
// applies the rest, so every line reaches the inverted file exactly once.
// (A ten-part file: every third write point.)
TEST_F(BatchFile, RetryAfterAFailureAppliesEachLineOnce) {
    std::string adds;
    std::string removes;
    // Terms of two parts of a ten-part file (each part written costs
    // megabytes of preallocation at every write point tried).
    for (uint32_t mfn = 1; mfn <= 14; ++mfn) {
        const std::string line = std::to_string(mfn) + " 7 1 " + std::to_string(mfn % 3 + 1) + " " +
                                 (mfn % 2 ? "A" : "J") + std::to_string(mfn % 4) + "\r\n";
        adds += line;
        if (mfn % 2 == 0) removes += line;
    }
    const struct {
        bool Remove;
        bool Partitioned;
    } cases[] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Remove ? "remove" : "add") << (c.Partitioned ? " ten parts" : ""));
        IndexContents expected;
        bool failed = true;
        // Each fault point starts from a new database, so earlier runs leave nothing behind. A
        // removal case first applies all the additions cleanly, giving it postings to remove.
        for (write_faults::TWriteFaultSweep sweep(10000, c.Partitioned ? 3 : 1); sweep.Next();) {
            const int64_t n = sweep.N();
            Tolmaclose(Space);
            std::error_code ec;
            std::filesystem::remove_all(Folder, ec);
            Create(actualize_test::kDefaultFst, "");
            if (c.Partitioned) {
                actualize_test::MakePartitioned(Base, kBoundaries);
                ASSERT_EQ(Tolmainitterm(Space, Base.c_str()), 0);
            }
            if (c.Remove) {
                ASSERT_EQ(Apply(adds, false), 0);
            }
            actualize_test::WriteText(File(), c.Remove ? removes : adds);
            const int32_t rc = sweep.Run([&] { return tolma::ApplyPostingFile(*Space, File().c_str(), c.Remove, 4); });
            // A fault at the first write must fail. The clean rerun on the same database then
            // gives the reference index for every later point.
            if (n == 1) {
                ASSERT_EQ(rc, -403);
                // Nothing applied yet: what one clean run gives.
                ASSERT_EQ(tolma::ApplyPostingFile(*Space, File().c_str(), c.Remove, 4), 0);
                expected = ReadIndex(Base);
                ASSERT_FALSE(expected.empty());
                continue;
            }
            // A run that succeeds means the fault point lay past its last write, which ends the
            // sweep.
            failed = rc != 0;
            if (!failed) break;
            ASSERT_EQ(rc, -403) << n;
            ASSERT_TRUE(std::filesystem::exists(File())) << n;
            // A retry with another batch size is still applied once.
            ASSERT_EQ(tolma::ApplyPostingFile(*Space, File().c_str(), c.Remove, n % 2 ? 4 : 3), 0) << n;
            EXPECT_FALSE(std::filesystem::exists(File())) << n;
            // Success removes the .applied progress file along with the posting file.
            EXPECT_FALSE(std::filesystem::exists(File() + ".applied")) << n;
            ASSERT_EQ(ReadIndex(Base), expected) << "fault at write " << n;
            TDbSpace* check = Tolmainit();
            ASSERT_EQ(Tolmainitterm(check, Base.c_str()), 0);
            const tolma::TInvertedCheckReport report = tolma::CheckInvertedFile(*check);
            Tolmaclose(check);
            ASSERT_TRUE(report.Ok()) << "fault at write " << n << "\n" << report.Text();
        }
        // If the sweep ran out of points with every run failing, some write points were never
        // reached.
        EXPECT_FALSE(failed) << "every write point tried";
    }
}

// A progress record of another file of the same name counts for nothing.
TEST_F(BatchFile, ProgressOfAnotherFileIsIgnored) {
    ASSERT_EQ(Apply("1 1 1 1 ONE\r\n2 1 1 1 TWO\r\n", false), 0);
    // The stale .applied left beside a new file of the same name must not make any of the new
    // lines count as done: all four terms end up indexed.
    actualize_test::WriteText(File() + ".applied", "1 2 3 4 5 14 28\n");
    ASSERT_EQ(Apply("3 1 1 1 THREE\r\n4 1 1 1 FOUR\r\n", false), 0);
    EXPECT_FALSE(std::filesystem::exists(File() + ".applied"));
    EXPECT_EQ(ReadIndex(Base).size(), 4u);
}

class PartWorker : public ActualizeDb {
protected:
    // The update context opened here stays open across Run calls. TearDown closes it before the
    // base fixture closes the database.
    void SetUp() override {
        ActualizeDb::SetUp();
        actualize_test::MakePartitioned(Base, kBoundaries);
        ASSERT_EQ(Tolmainitterm(Space, Base.c_str()), 0);
        ASSERT_EQ(Update.Open(*Space), 0);
    }
    void TearDown() override {
        Update.Close();
        ActualizeDb::TearDown();
    }
    // Runs one worker of part 1 ("A..." and "B" terms) over the queue.
    bool Run(const std::vector<std::tuple<std::string, tolma::TPosting, bool>>& queue) {
        // Only part 1 is worked on, on the update context's space.
        tolma::TRecIfUpdateThread worker(Update.Space(), 1);
        for (const auto& [term, p, remove] : queue) worker.AddTerm(term, p, remove);
        worker.Start();
        worker.Wait();
        // The answer is read after Wait, once the worker has stopped.
        return !worker.Failed();
    }
    tolma::TUpdateContext Update;
};

TEST_F(PartWorker, AppliesItsQueueInOrder) {
    const tolma::TPosting p{4, 1, 1, 1};
    EXPECT_TRUE(Run({}));
    // Changes are applied in queue order: AX is added then removed, so it ends up absent. Removing
    // AY before it exists fails nothing, and the later add keeps it.
    EXPECT_TRUE(Run({{"AX", p, false}, {"AX", p, true}, {"AY", p, true}, {"AY", p, false}}));
    // Removing an absent term passes, and the AZ posting with the wrapped MFN does not reach the
    // index, but the run still succeeds. The 253-byte term is stored whole.
    EXPECT_TRUE(Run({{"ABSENT", p, true}, {"AZ", {static_cast<uint32_t>(-3), 1, 1, 1}, false},
                     {std::string(253, 'A'), p, false}}));
    // The index is read with the update context closed, and the context is reopened before the
    // next Run.
    Update.Close();
    EXPECT_EQ(ReadIndex(Base), (IndexContents{{"AY", {{4, 1, 1, 1}}}, {std::string(253, 'A'), {{4, 1, 1, 1}}}}));
    ASSERT_EQ(Update.Open(*Space), 0);
    EXPECT_TRUE(Run({{std::string(253, 'A'), p, true}}));
    Update.Close();
    EXPECT_EQ(ReadIndex(Base), (IndexContents{{"AY", {{4, 1, 1, 1}}}}));
}

TEST_F(PartWorker, ManyPostingsOfOneTerm) {
    std::vector<std::tuple<std::string, tolma::TPosting, bool>> queue;
    // The postings are queued in descending MFN order, 600 down to 1.
    for (uint32_t mfn = 600; mfn >= 1; --mfn) queue.emplace_back("AMANY", tolma::TPosting{mfn, 1, 1, 1}, false);
    EXPECT_TRUE(Run(queue));
    queue.clear();
    for (uint32_t mfn = 2; mfn <= 600; mfn += 2) queue.emplace_back("AMANY", tolma::TPosting{mfn, 1, 1, 1}, true);
    EXPECT_TRUE(Run(queue));
    Update.Close();
    const IndexContents index = ReadIndex(Base);
    // Removing the 300 even MFNs leaves 300 postings. The front is 1 and the back is 599, so the
    // index keeps postings in ascending MFN order whatever order they came in.
    ASSERT_EQ(index.at("AMANY").size(), 300u);
    EXPECT_EQ(std::get<0>(index.at("AMANY").front()), 1u);
    EXPECT_EQ(std::get<0>(index.at("AMANY").back()), 599u);
}

}  // namespace
