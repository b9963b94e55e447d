// An actualization changes every posting of its records or none: one whose
// change of a later term fails (here a damaged block of that term) leaves the
// terms it changed before as they were, and answers -403; once the damage is
// gone, the next actualization makes the index exact.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/posting_reader.h"
#include "engine/storage/term_context.h"
#include "tests/actualize/actualize_fixture.h"

namespace {

using actualize_test::ActualizeDb;
using actualize_test::ExpectInvertedFileSound;
using actualize_test::FillSlot;
using actualize_test::OpenDatabase;
using actualize_test::ReadIndex;

// The offset of the first block of term in base's inverted file.
int64_t FirstBlockOf(const std::string& base, const char* term, const tolma::TPosting& held) {
    TDbSpace* reader = OpenDatabase(base, 1);
    EXPECT_NE(reader, nullptr);
    if (reader == nullptr) return -1;
    EXPECT_EQ(tolma::FindPosting(*reader, term, held), 0) << term;
    const int64_t offset = reader->TermContexts[0]->BlockOffset;
    Tolmaclose(reader);
    return offset;
}

class AllOrNothing : public ActualizeDb {
protected:
    // A guarded write of slot 0 with its actualization: the actualization's
    // answer (the write itself must succeed).
    int32_t WriteActualized(int32_t mfn, const actualize_test::Fields& fields) {
        FillSlot(Space, 0, mfn, fields);
        int32_t written = -1, actualized = -1;
        EXPECT_EQ(TolmaRecUpdateTime(Space, 0, 0, 1, 5, &written, &actualized), 0);
        EXPECT_EQ(written, 0);
        return actualized;
    }
    // Makes the Used word of the block at offset exceed any capacity (a
    // damaged header every change of its term refuses), or puts it back.
    void SetUsed(int64_t offset, int32_t used) {
        record_test::PutWord(Base + ".ifp", offset + 12, used);
        // A fresh context: nothing it kept of the files stands for them.
        Tolmaclose(Space);
        Space = OpenDatabase(Base, 4);
        ASSERT_NE(Space, nullptr);
    }
};

TEST_F(AllOrNothing, AFailingTermLeavesTheTermsBeforeItAsTheyWere) {
    ASSERT_EQ(WriteActualized(0, {{700, "^aZeta"}}), 0);
    ASSERT_EQ(WriteActualized(0, {{700, "^aAlpha"}, {200, "^aFirst words"}}), 0);
    struct TCase {
        const char* Name;
        // Makes records whose actualization reaches A=ZETA after earlier
        // terms, and actualizes them: the answer.
        std::function<int32_t()> Actualize;
    };
    const TCase cases[] = {
        {"a guarded write of a record (one by one)",
         [&] { return WriteActualized(2, {{700, "^aBeta"}, {700, "^aZeta"}, {200, "^aOther words"}}); }},
        {"a list of new records (one pass)",
         [&] {
             TIntList list;
             for (const char* name : {"^aAlpha", "^aZeta"}) {
                 FillSlot(Space, 0, 0, {{700, name}, {200, "^aListed words"}});
                 EXPECT_EQ(TolmaRecUpdate0(Space, 0, 0), 0);
                 list.Add(Tolmamfn(Space, 0));
             }
             return TolmaRecIfUpdateListTime(Space, 0, &list, 5);
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const actualize_test::IndexContents before = ReadIndex(Base);
        const int64_t zeta = FirstBlockOf(Base, "A=ZETA", tolma::TPosting{1, 1, 1, 1});
        ASSERT_GT(zeta, 0);
        const int32_t used = record_test::WordAt(record_test::ReadBytes(Base + ".ifp"), static_cast<size_t>(zeta) + 12);
        SetUsed(zeta, 1 << 30);
        EXPECT_EQ(c.Actualize(), -403);
        SetUsed(zeta, used);
        EXPECT_EQ(ReadIndex(Base), before);
        // Nothing is left half made: the next actualization of every record
        // makes the index exact.
        TIntList all;
        for (int32_t mfn = 1; mfn < Tolmamaxmfn(Space); ++mfn) all.Add(mfn);
        EXPECT_EQ(TolmaRecIfUpdateListTime(Space, 1, &all, 5), 0);
        ExpectIndexExact();
        ExpectInvertedFileSound(Base);
    }
}

}  // namespace
