// The checks of the journal's invariants (write_journal.h, commit_sequence.h,
// journal_snapshot.h): each names the invariant a broken structure breaks,
// the writer's real transitions keep them, a phase in place ends whatever
// leaves its scope, and where the build checks invariants a transition that
// finds one broken stops the process naming it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/invariant_check.h"
#include "engine/journal/commit_sequence.h"
#include "engine/journal/journal_codec.h"
#include "engine/journal/journal_snapshot.h"
#include "engine/journal/write_journal.h"

namespace {

using namespace tolma;

// The first page of a journal as the writer maps it, in memory.
class CommitPage {
public:
    // The mark is built from the address of this object's own page, so every check and transition
    // given Mark() reads and writes this page in place; the tests keep each CommitPage where it
    // was made.
    CommitPage() { Mark_ = TCommitMark{Page_, true}; }
    const TCommitMark& Mark() const { return Mark_; }
    // Values go in through EncodeCommitSequence so the page holds words as the writer stores them;
    // memcpy writes at any offset without assuming alignment.
    void Put64(int64_t offset, uint64_t value) {
        const uint64_t stored = EncodeCommitSequence(value);
        std::memcpy(Page_ + offset, &stored, sizeof stored);
    }
    // The 32-bit writer word takes its own encoding, EncodeCommitWriter, not the 64-bit one.
    void Put32(int64_t offset, uint32_t value) {
        const uint32_t stored = EncodeCommitWriter(value);
        std::memcpy(Page_ + offset, &stored, sizeof stored);
    }
    // Reads the sequence word back through DecodeCommitSequence, the inverse of the encoding Put64
    // applies.
    uint64_t Sequence() const {
        uint64_t stored = 0;
        std::memcpy(&stored, Page_ + kJournalCommitSequenceOffset, sizeof stored);
        return DecodeCommitSequence(stored);
    }
    // The words of a writer of this process in its phase at the odd value,
    // naming the frames from start to end of the generation salt.
    void InPlace(uint64_t odd, uint64_t salt, uint64_t start, uint64_t end) {
        // An odd sequence together with this process's pid as writer is the state the checks
        // accept as in place; a pid other than getpid() beside it is named "commit sequence 3".
        Put64(kJournalCommitSequenceOffset, odd);
        Put32(kJournalCommitWriterOffset, static_cast<uint32_t>(::getpid()));
        // A nonzero start word beside the writer; once ended it must be 0 again, and a leftover 9
        // is named "commit sequence 3".
        Put64(kJournalCommitWriterStartOffset, 1);
        Put64(kJournalPhaseSaltOffset, salt);
        Put64(kJournalPhaseStartOffset, start);
        Put64(kJournalPhaseEndOffset, end);
        // The tag and the slot chosen by SlotOf both carry the odd value; a tag of 3 or a slot
        // naming 3 under value 5 is named invariant 4 or 6.
        Put64(kJournalPhaseTagOffset, odd);
        Put64(SlotOf(odd), odd);
    }
    // The same phase ended.
    void Ended(uint64_t odd) {
        // Only the sequence, writer and start words change: salt, frames and tag stay. So an ended
        // phase keeps naming its frames, and the tag equals the even value minus one.
        Put64(kJournalCommitSequenceOffset, odd + 1);
        Put32(kJournalCommitWriterOffset, 0);
        Put64(kJournalCommitWriterStartOffset, 0);
    }
    // Odd values map to consecutive slots: 1, 3, 5 shift to 0, 1, 2, taken modulo
    // kJournalInPlaceSlots, each slot kJournalInPlaceSlotSize bytes from
    // kJournalInPlaceSlotsOffset.
    static int64_t SlotOf(uint64_t odd) {
        return kJournalInPlaceSlotsOffset + static_cast<int64_t>((odd >> 1) % kJournalInPlaceSlots) * kJournalInPlaceSlotSize;
    }

private:
    // Zeroed and page-sized; the first BeginInPlaceWrites on a fresh page leaves the sequence at
    // 1, as APhaseInPlaceEndsOnEveryWayOutOfItsScope shows.
    alignas(4096) unsigned char Page_[4096] = {};
    TCommitMark Mark_;
};

// The invariant a check names: its text up to the colon ("commit sequence 3"),
// or "" when it holds.
std::string Named(const char* broken) {
    // A null result means every invariant holds. Otherwise the text up to the first colon is kept,
    // so "commit sequence 3: ..." gives "commit sequence 3"; text with no colon is kept whole,
    // because find returns npos.
    if (broken == nullptr) return "";
    const std::string text(broken);
    return text.substr(0, text.find(':'));
}

TEST(CommitSequenceInvariants, EachBrokenWordNamesItsInvariant) {
    struct TCase {
        const char* What;
        bool InPlace;
        void (*Break)(CommitPage&);
        const char* Expected;
    };
    // Each case starts from the phase in place at 5 (salt 0xABCD, frames 1024 to 4096), then
    // breaks one word; InPlace tells the check which state it must find.
    const TCase cases[] = {
        {"a phase in place as the writer leaves it", true, [](CommitPage&) {}, ""},
        {"an ended phase", false, [](CommitPage& p) { p.Ended(5); }, ""},
        {"an ended phase whose writes failed", false,
         [](CommitPage& p) {
             p.Ended(5);
             // After the end the tag may be the even value 6 flagged with kJournalPhaseUnapplied,
             // the mark of a phase whose writes failed.
             p.Put64(kJournalPhaseTagOffset, 6 | kJournalPhaseUnapplied);
         },
         ""},
        {"a phase ended for a writer that died storing its words", false,
         [](CommitPage& p) {
             p.Ended(5);
             // A tag of 0 after the end is accepted too, for a writer that died before storing its
             // words.
             p.Put64(kJournalPhaseTagOffset, 0);
         },
         ""},
        {"a direct change names nothing", true,
         [](CommitPage& p) {
             // With salt, start and end all zero no frames are named; salt 0 alone while frames
             // are named is invariant 5.
             p.Put64(kJournalPhaseSaltOffset, 0);
             p.Put64(kJournalPhaseStartOffset, 0);
             p.Put64(kJournalPhaseEndOffset, 0);
         },
         ""},
        {"even while in place", true, [](CommitPage& p) { p.Ended(5); }, "commit sequence 1"},
        {"odd once ended", false, [](CommitPage&) {}, "commit sequence 1"},
        {"another process beside the odd value", true,
         [](CommitPage& p) { p.Put32(kJournalCommitWriterOffset, static_cast<uint32_t>(::getpid()) + 1); },
         "commit sequence 3"},
        {"a writer left beside the even value", false,
         [](CommitPage& p) {
             p.Ended(5);
             p.Put32(kJournalCommitWriterOffset, 77);
         },
         "commit sequence 3"},
        {"a start time left beside the even value", false,
         [](CommitPage& p) {
             p.Ended(5);
             p.Put64(kJournalCommitWriterStartOffset, 9);
         },
         "commit sequence 3"},
        {"the tag of another phase in place", true, [](CommitPage& p) { p.Put64(kJournalPhaseTagOffset, 3); },
         "commit sequence 4"},
        {"the tag of an older phase once ended", false,
         [](CommitPage& p) {
             p.Ended(5);
             p.Put64(kJournalPhaseTagOffset, 3);
         },
         "commit sequence 4"},
        {"frames before the first frame's offset", true, [](CommitPage& p) { p.Put64(kJournalPhaseStartOffset, 512); },
         "commit sequence 5"},
        {"frames without a salt", true, [](CommitPage& p) { p.Put64(kJournalPhaseSaltOffset, 0); },
         "commit sequence 5"},
        {"frames that end before they start", true, [](CommitPage& p) { p.Put64(kJournalPhaseEndOffset, 1000); },
         "commit sequence 5"},
        {"a slot that names another phase", true, [](CommitPage& p) { p.Put64(CommitPage::SlotOf(5), 3); },
         "commit sequence 6"},
        {"an odd given-up word", false,
         [](CommitPage& p) {
             p.Ended(5);
             // Once ended at 6, a given-up word must be even and not beyond the sequence, so both
             // 3 and 8 are named invariant 7.
             p.Put64(kJournalGivenUpOffset, 3);
         },
         "commit sequence 7"},
        {"a given-up word beyond the sequence", false,
         [](CommitPage& p) {
             p.Ended(5);
             p.Put64(kJournalGivenUpOffset, 8);
         },
         "commit sequence 7"},
    };
    // A fresh page per case, so no break carries into the next case.
    for (const TCase& c : cases) {
        CommitPage page;
        page.InPlace(5, 0xABCD, 1024, 4096);
        c.Break(page);
        EXPECT_EQ(Named(CheckCommitMark(page.Mark(), c.InPlace)), c.Expected) << c.What;
    }
}

TEST(CommitSequenceInvariants, TheWritersTransitionsKeepThem) {
    CommitPage page;
    TInPlaceRanges ranges;
    ranges.Add(CommitFileTag(1, 2), 0, 4096);
    ranges.Add(CommitFileTag(1, 3), 100, 10);
    // A commit, a phase whose writes failed, a direct change, a give-up.
    BeginInPlaceWrites(page.Mark(), &ranges, TInPlacePhase{7, 1024, 3000});
    // Each step is checked in the state it leaves: in place after a begin, ended after an end.
    EXPECT_EQ(Named(CheckCommitMark(page.Mark(), true)), "");
    EXPECT_EQ(Named(CheckFrameInPlace(page.Mark(), TInPlacePhase{7, 1024, 3000})), "");
    EndInPlaceWrites(page.Mark());
    EXPECT_EQ(Named(CheckCommitMark(page.Mark(), false)), "");
    // The applied check compares the salt and the end of the frames, 3000, not the start.
    EXPECT_EQ(Named(CheckFrameApplied(page.Mark(), 7, 3000)), "");
    BeginInPlaceWrites(page.Mark(), nullptr, TInPlacePhase{7, 3000, 5000});
    // Passing true ends the phase as one whose writes failed; the check still finds the ended
    // state whole.
    EndInPlaceWrites(page.Mark(), true);
    EXPECT_EQ(Named(CheckCommitMark(page.Mark(), false)), "");
    // A phase with no frames, the direct change, stays in place with salt, start and end zero.
    BeginInPlaceWrites(page.Mark(), nullptr, TInPlacePhase{});
    EXPECT_EQ(Named(CheckCommitMark(page.Mark(), true)), "");
    EndInPlaceWrites(page.Mark());
    GiveUpJournal(page.Mark());
    EXPECT_EQ(Named(CheckCommitMark(page.Mark(), false)), "");
    // A writer that died in place leaves the value odd: the next one moves
    // it on to the next odd value and ends it.
    const uint64_t left = page.Sequence() + 1;
    page.InPlace(left, 7, 5000, 6000);
    // A writer word other than this process's pid, so the page looks held by another writer.
    page.Put32(kJournalCommitWriterOffset, 1);
    BeginInPlaceWrites(page.Mark(), nullptr, TInPlacePhase{7, 5000, 6000});
    // Begin skips the abandoned odd value to the next odd one, for example 9 to 11; the end then
    // gives 12, which is left + 3.
    EXPECT_EQ(page.Sequence(), left + 2);
    EXPECT_EQ(Named(CheckCommitMark(page.Mark(), true)), "");
    EndInPlaceWrites(page.Mark());
    EXPECT_EQ(Named(CheckCommitMark(page.Mark(), false)), "");
    EXPECT_EQ(page.Sequence(), left + 3);
}

TEST(CommitSequenceInvariants, TheFrameOfAPhaseIsTheCommits) {
    CommitPage page;
    BeginInPlaceWrites(page.Mark(), nullptr, TInPlacePhase{7, 1024, 3000});
    EXPECT_EQ(Named(CheckFrameInPlace(page.Mark(), TInPlacePhase{7, 1024, 3000})), "");
    // A phase frame differing in start or salt from the one begun is named "write journal 5".
    EXPECT_EQ(Named(CheckFrameInPlace(page.Mark(), TInPlacePhase{7, 3000, 5000})), "write journal 5");
    EXPECT_EQ(Named(CheckFrameInPlace(page.Mark(), TInPlacePhase{8, 1024, 3000})), "write journal 5");
    EndInPlaceWrites(page.Mark());
    EXPECT_EQ(Named(CheckFrameApplied(page.Mark(), 7, 3000)), "");
    EXPECT_EQ(Named(CheckFrameApplied(page.Mark(), 7, 1024)), "write journal 6");
    EXPECT_EQ(Named(CheckFrameApplied(page.Mark(), 8, 3000)), "write journal 6");
}

// Add takes file, first offset and count, keeping Last inclusive: 0+11 gives 0..10, 20+11 gives
// 20..30, and 5+20 gives 5..24, which bridges them into 0..30. Offset 40 stays apart, as does file
// (1,3) at 12, since other files never merge.
TEST(CommitSequenceInvariants, RangesGatheredStayApartWhateverIsAdded) {
    // A range that bridges two makes them one.
    TInPlaceRanges bridged;
    const uint32_t file = CommitFileTag(1, 2);
    bridged.Add(file, 0, 11);
    bridged.Add(CommitFileTag(1, 3), 12, 4);
    bridged.Add(file, 20, 11);
    bridged.Add(file, 40, 5);
    bridged.Add(file, 5, 20);
    ASSERT_EQ(bridged.Count(), 3);
    EXPECT_EQ(Named(CheckInPlaceRanges(bridged)), "");
    int whole = 0;
    for (int i = 0; i < bridged.Count(); ++i)
        if (bridged[i].File == file && bridged[i].First == 0 && bridged[i].Last == 30) ++whole;
    EXPECT_EQ(whole, 1);
    // A fixed seed keeps the 200 rounds repeatable; three files, offsets below 100000 and lengths
    // 1 to 3000 force many overlaps.
    std::mt19937 random(63);
    for (int round = 0; round < 200; ++round) {
        TInPlaceRanges ranges;
        const int adds = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < adds; ++i)
            ranges.Add(CommitFileTag(1, 1 + random() % 3), random() % 100000, 1 + random() % 3000);
        ASSERT_EQ(Named(CheckInPlaceRanges(ranges)), "") << "round " << round;
        // Reduce to the slot's range capacity must keep the ranges apart and at most that many.
        ranges.Reduce(kJournalInPlaceSlotRanges);
        ASSERT_EQ(Named(CheckInPlaceRanges(ranges)), "") << "round " << round;
        ASSERT_LE(ranges.Count(), kJournalInPlaceSlotRanges);
    }
}

// The phase object's constructor begins at 1; unwinding the exception runs its destructor, which
// ends at 2 and clears WritingInPlace.
TEST(CommitSequenceInvariants, APhaseInPlaceEndsOnEveryWayOutOfItsScope) {
    CommitPage page;
    try {
        TInPlaceWrites phase(page.Mark(), nullptr, TInPlacePhase{7, 1024, 2048});
        EXPECT_EQ(page.Sequence(), 1u);
        EXPECT_TRUE(WritingInPlace());
        throw std::runtime_error("the writes failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(page.Sequence(), 2u);
    EXPECT_FALSE(WritingInPlace());
    EXPECT_EQ(Named(CheckCommitMark(page.Mark(), false)), "");
    {
        TInPlaceWrites phase(page.Mark(), nullptr, TInPlacePhase{7, 2048, 4096});
        // An explicit End moves 3 to 4; the scope's end must then leave the phase begun by hand at
        // 5 alone.
        phase.End(true);
        EXPECT_EQ(page.Sequence(), 4u);
        // Ended once: the scope's end ends nothing more.
        BeginInPlaceWrites(page.Mark(), nullptr, TInPlacePhase{7, 4096, 5000});
    }
    EXPECT_EQ(page.Sequence(), 5u);
    EndInPlaceWrites(page.Mark());
    EXPECT_EQ(page.Sequence(), 6u);
}

TEST(WriteJournalInvariants, EachBrokenExtentNamesItsInvariant) {
    struct TCase {
        const char* What;
        int64_t PreviousEnd, Start, End;
        size_t At;
        bool Zero;
        const char* Expected;
    };
    // Byte runs of data extents must lie inside a frame of 1000 bytes: at 900, 100 bytes fit and
    // 101 do not.
    constexpr size_t kFrame = 1000;
    const TCase cases[] = {
        {"the first extent", -1, 0, 100, 10, false, ""},
        {"one after a gap", 100, 200, 300, 500, false, ""},
        {"one right after the one before", 100, 100, 150, 0, false, ""},
        {"its bytes end where the frame does", -1, 0, 100, 900, false, ""},
        {"zeros hold no bytes of the frame", -1, 0, 5000, 999999, true, ""},
        {"an empty extent", -1, 50, 50, 0, false, "write journal 2"},
        {"one before offset 0", -1, -10, 10, 0, false, "write journal 2"},
        {"one that overlaps the one before", 100, 99, 200, 0, false, "write journal 2"},
        {"one before the one before", 500, 100, 200, 0, true, "write journal 2"},
        {"bytes beyond the frame", -1, 0, 101, 900, false, "write journal 3"},
        {"bytes that start beyond the frame", -1, 0, 1, 1001, false, "write journal 3"},
    };
    // PreviousEnd -1 marks the first extent; an extent must start at or after the one before, at 0
    // or later, and be non-empty, else "write journal 2". Zero extents carry no bytes, so At is
    // not checked.
    for (const TCase& c : cases)
        EXPECT_EQ(Named(CheckOverlayExtent(c.PreviousEnd, c.Start, c.End, c.At, c.Zero, kFrame)), c.Expected) << c.What;
}

TEST(SnapshotInvariants, EachBrokenSnapshotNamesItsInvariant) {
    struct TCase {
        const char* What;
        void (*Break)(TSnapshot&);
        const char* Expected;
    };
    const TCase cases[] = {
        {"a snapshot at an even value", [](TSnapshot&) {}, ""},
        {"at a direct change whose writer is gone",
         [](TSnapshot& s) {
             s.Sequence = s.IndexedSequence = 5;
             s.Salt = 0;
         },
         ""},
        {"frames laid over the files up to F",
         [](TSnapshot& s) {
             s.Unapplied = 1024;
             s.First = s.IndexedTo = 2048;
         },
         ""},
        {"at an odd value with frames of a generation", [](TSnapshot& s) { s.Sequence = s.IndexedSequence = 5; },
         "snapshot 1"},
        {"indexed for a value below its own", [](TSnapshot& s) { s.IndexedSequence = 2; }, "snapshot 2"},
        {"indexed beyond frames it holds", [](TSnapshot& s) { s.IndexedTo = 4096; }, "snapshot 2"},
        {"frames laid over the files that start after F", [](TSnapshot& s) { s.Unapplied = 4096; }, "snapshot 4"},
        {"frames laid over the files that do not reach F",
         [](TSnapshot& s) {
             s.Unapplied = 512;
             s.UnappliedIndexed = true;
         },
         "snapshot 4"},
    };
    // The base snapshot is even at 4, indexed to the same value, with frames and index both at
    // 1024; each case changes one field.
    for (const TCase& c : cases) {
        TSnapshot s;
        s.Salt = 0xABCD;
        s.Sequence = s.IndexedSequence = 4;
        s.First = s.IndexedTo = 1024;
        c.Break(s);
        EXPECT_EQ(Named(CheckSnapshot(s)), c.Expected) << c.What;
    }
}

// Where the build checks invariants, a transition that finds one broken
// stops the process and names it: here a second writer (a broken writer
// lock) made the sequence even under the holder's phase in place.
TEST(InvariantChecksDeathTest, AnEndOfAPhaseFindingTheWordsBrokenStopsNamingIt) {
    // In a build without the checks the transition would not stop, so the test is skipped there.
    if (!kChecksInvariants) GTEST_SKIP() << "this build does not check invariants";
    // The threadsafe style runs the death statement in a freshly started copy of the test binary,
    // so threads of this process play no part in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Begin leaves the sequence odd with this writer; the raw store of 2 makes it even with the
    // writer still set, which End finds and names as invariant 3.
    EXPECT_DEATH(
        {
            CommitPage page;
            BeginInPlaceWrites(page.Mark(), nullptr, TInPlacePhase{7, 1024, 2048});
            page.Put64(kJournalCommitSequenceOffset, 2);
            EndInPlaceWrites(page.Mark());
        },
        "invariant broken at .*commit_sequence.cpp:[0-9]+: commit sequence 3");
}

}  // namespace
