// Writes cut at every write point of a guarded new record, a guarded update,
// a deletion, a node split, a block split, a batch posting file and an
// emptying (its truncations and removals count as writes): a writer killed
// with its write cut at a page boundary (durability none), and a power loss
// that keeps any subset of the unsynced pages and removals (ordered and
// full). After each stop: reopen, repair, one actualization pass (and the
// batch file again while it is still there), then every record reads as one
// of its acknowledged versions, the index equals the one rebuilt from the
// records plus the batch postings once each, and both checkers are clean; an
// emptying leaves the database as before it or empty, and records written
// after it are indexed alone.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/journal/journal_codec.h"
#include "engine/journal/write_journal.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/master_check.h"
#include "power_loss_disk.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/write_faults.h"

namespace {

using actualize_test::Fields;
using actualize_test::IndexContents;
using tolma::TDurability;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSampled = true;  // a seeded sample of the stops; every kind of write still cut
#else
constexpr bool kSampled = false;
#endif

// Every record has the word COMMON, so its chain of blocks grows by one
// posting per record; 21 records fill blocks of capacity 1..6 exactly.
constexpr int32_t kRecords = 21;
constexpr uint32_t kBatchTag = 9;

std::string LongWord(int32_t i, char c) { return "w" + std::to_string(i) + std::string(200, c); }

Fields RecordFields(int32_t i) {
    return {{700, "^aAuthor" + std::to_string(i % 3)}, {200, "^acommon " + LongWord(i, static_cast<char>('a' + i % 26))}};
}

enum TOp { kNewRecord, kUpdate, kDeletion, kNodeSplit, kBlockSplit, kBatchFile, kEmptying };
const char* kOpNames[] = {"new record", "update", "deletion", "node split", "block split", "batch file", "emptying"};
constexpr TOp kAllOps[] = {kNewRecord, kUpdate, kDeletion, kNodeSplit, kBlockSplit, kBatchFile, kEmptying};
constexpr int32_t kUpdated = 5, kDeleted = 7;

std::string BatchText() {
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += std::to_string(1 + i % kRecords) + " " + std::to_string(kBatchTag) + " 1 " + std::to_string(i + 1) + " BATCH" +
                std::to_string(i % 5) + "\r\n";
    for (int i = 0; i < 4; ++i) text += std::to_string(2 + i) + " " + std::to_string(kBatchTag) + " 1 1 COMMON\r\n";
    return text;
}

// The batch postings as the index holds them.
IndexContents BatchPostings() {
    IndexContents out;
    for (int i = 0; i < 12; ++i)
        out["BATCH" + std::to_string(i % 5)].emplace_back(1 + i % kRecords, kBatchTag, 1, i + 1);
    for (int i = 0; i < 4; ++i) out["COMMON"].emplace_back(2 + i, kBatchTag, 1, 1);
    for (auto& [term, list] : out) std::sort(list.begin(), list.end());
    return out;
}

// A title of many words, more than a leaf holds.
std::string SplitterTitle() {
    std::string title = "^a";
    for (int i = 0; i < 110; ++i) {
        title += "x";
        title += static_cast<char>('a' + i / 26 % 26);
        title += static_cast<char>('a' + i % 26);
        title += "word ";
    }
    return title;
}

// The word COMMON 24 times: a posting for each place.
std::string CommonTitle() {
    std::string title = "^a";
    for (int i = 0; i < 24; ++i) title += "common ";
    return title;
}

// A guarded write of slot 0 with actualization; its answer.
int32_t GuardedWrite(TDbSpace* space) {
    int32_t written = -1, actualized = -1;
    const int32_t rc = TolmaRecUpdateTime(space, 0, 0, 1, 60, &written, &actualized);
    return rc != 0 ? rc : written != 0 ? written : actualized;
}

// Runs op on the open database; 0 when it was acknowledged.
int32_t RunOp(TDbSpace* space, const std::string& base, TOp op) {
    switch (op) {
        case kNewRecord:
            actualize_test::FillSlot(space, 0, 0, {{700, "^aNewcomer"}, {200, "^anew arrival"}});
            return GuardedWrite(space);
        case kUpdate:
            actualize_test::FillSlot(space, 0, kUpdated, {{700, "^aChanged"}, {200, "^acommon changed title"}});
            return GuardedWrite(space);
        case kDeletion:
            if (TolmaRecord(space, 0, kDeleted) != 0 || Tolmarecdel(space, 0) != 0) return -1;
            return GuardedWrite(space);
        case kNodeSplit:
            actualize_test::FillSlot(space, 0, 0, {{700, "^aSplitter"}, {200, SplitterTitle()}});
            return GuardedWrite(space);
        case kBlockSplit:
            actualize_test::FillSlot(space, 0, 0, {{700, "^aAuthor1"}, {200, CommonTitle()}});
            return GuardedWrite(space);
        case kBatchFile:
            return TolmaRecIfUpdateFullTextTime(space, 5, (base + ".batch").c_str(), 0);
        case kEmptying:
            return TolmaDBEmptyTime(space, 5);
    }
    return -1;
}

// The title (field 200) of a record's current version, or "" when it cannot
// be read; deleted records read with a mark.
std::string TitleOf(TDbSpace* space, int32_t mfn) {
    const int32_t rc = TolmaRecord(space, 2, mfn);
    if (rc != 0 && rc != -603) return "unreadable " + std::to_string(rc);
    const int32_t index = Tolmafieldn(space, 2, 200, 1);
    const char* text = index > 0 ? Tolmafield(space, 2, index, nullptr) : nullptr;
    return std::string(rc == -603 ? "deleted " : "") + (text != nullptr ? text : "");
}

// The checker's report on base's inverted file, through a reading context.
tolma::TInvertedCheckReport CheckIndex(const std::string& base) {
    TDbSpace* check = Tolmainit();
    EXPECT_EQ(Tolmainitterm(check, base.c_str()), 0);
    tolma::TInvertedCheckReport report = tolma::CheckInvertedFile(*check);
    Tolmaclose(check);
    return report;
}

using power_test::CopyFolder;
using power_test::RemoveFolder;

class JournalSweep : public ::testing::Test {
protected:
    void SetUp() override {
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        Template = record_test::MakeScratchFolder("sweep_template");
        const std::string base = Template + "/db";
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
        actualize_test::WriteText(base + ".fst", actualize_test::kDefaultFst);
        actualize_test::WriteText(base + ".stw", "AND\nTHE\n");
        actualize_test::WriteText(base + ".batch", BatchText());
        TDbSpace* space = actualize_test::OpenDatabase(base, 3);
        ASSERT_NE(space, nullptr);
        for (int32_t i = 1; i <= kRecords; ++i) {
            actualize_test::FillSlot(space, 0, 0, RecordFields(i));
            ASSERT_EQ(GuardedWrite(space), 0);
        }
        for (int32_t mfn = 1; mfn <= kRecords; ++mfn) Before.push_back(TitleOf(space, mfn));
        Tolmaclose(space);
    }
    void TearDown() override { RemoveFolder(Template); }

    // The title the op gives its record (mfn 0: a new record), or "" when
    // the op changes no record.
    static std::pair<int32_t, std::string> Target(TOp op) {
        switch (op) {
            case kNewRecord: return {kRecords + 1, "^anew arrival"};
            case kUpdate: return {kUpdated, "^acommon changed title"};
            case kDeletion: return {kDeleted, ""};
            case kNodeSplit: return {kRecords + 1, SplitterTitle()};
            case kBlockSplit: return {kRecords + 1, CommonTitle()};
            case kBatchFile:
            case kEmptying: return {0, ""};
        }
        return {0, ""};
    }

    // The index as the records of space make it, and as the checker finds it.
    static void ExpectIndexOfTheRecords(TDbSpace* space, const std::string& base, const std::string& where) {
        IndexContents actual = actualize_test::ReadIndex(base);
        for (auto& [term, list] : actual) std::sort(list.begin(), list.end());
        EXPECT_TRUE(actual == actualize_test::ExpectedIndex(space, 2)) << where << ": the index differs from the records";
        const tolma::TInvertedCheckReport inverted = CheckIndex(base);
        EXPECT_TRUE(inverted.Ok()) << where << "\n" << inverted.Text();
    }

    // After a stopped emptying: the database as before it (never once it was
    // acknowledged) or empty, both checkers clean, and records written after
    // it are indexed alone (no term of an old record comes back with them).
    void VerifyEmptying(const std::string& folder, bool acknowledged, const std::string& where) {
        const std::string base = folder + "/db";
        TDbSpace* space = actualize_test::OpenDatabase(base, 3);
        ASSERT_NE(space, nullptr) << where;
        const int32_t next = Tolmamaxmfn(space);
        if (acknowledged) {
            EXPECT_EQ(next, 1) << where;
        } else {
            EXPECT_TRUE(next == 1 || next == kRecords + 1) << where << ": next " << next;
        }
        for (int32_t mfn = 1; mfn < next; ++mfn)
            EXPECT_EQ(TitleOf(space, mfn), Before[static_cast<size_t>(mfn - 1)]) << where << ": record " << mfn;
        EXPECT_EQ(TolmaRecord(space, 0, next), -140) << where;
        const tolma::TMasterCheckReport master = tolma::CheckMasterFile(*space);
        EXPECT_TRUE(master.Ok()) << where << "\n" << master.Text();
        EXPECT_TRUE(actualize_test::NotActualized(space).empty()) << where;
        ExpectIndexOfTheRecords(space, base, where);
        for (int32_t i : {3, 4}) {
            actualize_test::FillSlot(space, 0, 0, RecordFields(i));
            EXPECT_EQ(GuardedWrite(space), 0) << where;
        }
        EXPECT_EQ(Tolmamaxmfn(space), next + 2) << where;
        ExpectIndexOfTheRecords(space, base, where + ", two records later");
        TIntList found;
        EXPECT_EQ(TolmaFreeTolmaSearch(space, "COMMON", &found), 0) << where;
        EXPECT_EQ(found.Count, next + 1) << where << ": every record holds the word";
        Tolmaclose(space);
    }

    // After a stop: reopen, repair, one pass; then compare everything.
    void Verify(const std::string& folder, TOp op, bool acknowledged, const std::string& where) {
        if (op == kEmptying) return VerifyEmptying(folder, acknowledged, where);
        const std::string base = folder + "/db";
        TDbSpace* space = actualize_test::OpenDatabase(base, 3);
        ASSERT_NE(space, nullptr) << where;
        const auto [target, title] = Target(op);
        const int32_t next = Tolmamaxmfn(space);
        EXPECT_TRUE(next == kRecords + 1 || (next == kRecords + 2 && target == kRecords + 1)) << where << ": next " << next;
        if (acknowledged && target == kRecords + 1) {
            EXPECT_EQ(next, kRecords + 2) << where;
        }
        for (int32_t mfn = 1; mfn < next; ++mfn) {
            const std::string now = TitleOf(space, mfn);
            const std::string old = mfn <= kRecords ? Before[static_cast<size_t>(mfn - 1)] : "";
            const std::string changed = op == kDeletion ? "deleted " + old : title;
            if (mfn != target) {
                EXPECT_EQ(now, old) << where << ": record " << mfn;
            } else if (acknowledged) {
                EXPECT_EQ(now, changed) << where << ": record " << mfn;
            } else {
                EXPECT_TRUE(now == old || now == changed) << where << ": record " << mfn << " reads " << now.substr(0, 40);
            }
        }
        const tolma::TMasterCheckReport master = tolma::CheckMasterFile(*space);
        EXPECT_TRUE(master.Ok()) << where << "\n" << master.Text();
        // The operator's repair: the batch file again while it is there, then
        // one pass over the records listed as not actualized.
        if (op == kBatchFile && std::filesystem::exists(base + ".batch")) {
            EXPECT_EQ(TolmaRecIfUpdateFullTextTime(space, 5, (base + ".batch").c_str(), 0), 0) << where;
        }
        for (int32_t mfn : actualize_test::NotActualized(space)) {
            EXPECT_EQ(TolmaRecIfUpdateTime(space, 0, mfn, 5), 0) << where << " " << mfn;
        }
        EXPECT_TRUE(actualize_test::NotActualized(space).empty()) << where;
        IndexContents actual = actualize_test::ReadIndex(base), batch;
        for (auto& [term, list] : actual) {
            std::sort(list.begin(), list.end());
            for (auto it = list.begin(); it != list.end();) {
                if (std::get<1>(*it) == kBatchTag) {
                    batch[term].push_back(*it);
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto it = actual.begin(); it != actual.end();) it = it->second.empty() ? actual.erase(it) : std::next(it);
        const IndexContents expected = actualize_test::ExpectedIndex(space, 2);
        EXPECT_TRUE(actual == expected) << where << ": the index differs from the records";
        if (op == kBatchFile) {
            EXPECT_TRUE(batch == BatchPostings()) << where << ": batch postings";
        } else {
            EXPECT_TRUE(batch.empty()) << where;
        }
        Tolmaclose(space);
        const tolma::TInvertedCheckReport inverted = CheckIndex(base);
        EXPECT_TRUE(inverted.Ok()) << where << "\n" << inverted.Text();
        EXPECT_GT(inverted.Leaves, 0) << where;
    }

    // The writes op makes on a copy of the template (and that it is acknowledged).
    int64_t CountWrites(TOp op, tolma::TInvertedCheckReport* before = nullptr, tolma::TInvertedCheckReport* after = nullptr) {
        const std::string folder = CopyFolder(Template, "sweep_count");
        if (before != nullptr) *before = CheckIndex(folder + "/db");
        TDbSpace* space = actualize_test::OpenDatabase(folder + "/db", 3);
        const int64_t writes =
            write_faults::CountWrites([&] { EXPECT_EQ(RunOp(space, folder + "/db", op), 0) << kOpNames[op]; });
        EXPECT_TRUE(actualize_test::NotActualized(space).empty()) << kOpNames[op] << ": left records not actualized";
        Tolmaclose(space);
        if (after != nullptr) *after = CheckIndex(folder + "/db");
        Verify(folder, op, true, std::string(kOpNames[op]) + ", whole");
        RemoveFolder(folder);
        return writes;
    }

    // The stops of a sweep over `writes` writes: all of them, or a seeded sample.
    static std::vector<int64_t> Stops(int64_t writes, uint32_t seed) {
        std::vector<int64_t> stops;
        for (int64_t n = 1; n <= writes; ++n) stops.push_back(n);
        if (!kSampled || stops.size() <= 4) return stops;
        std::mt19937 rng(seed);
        std::shuffle(stops.begin(), stops.end(), rng);
        stops.resize(4);
        stops.push_back(1);       // the journal's frame
        stops.push_back(writes);  // the marker
        return stops;
    }

    std::string Template;
    std::vector<std::string> Before;
};

TEST_F(JournalSweep, TheOpsSplitWhatTheyAreNamedFor) {
    tolma::TInvertedCheckReport before, after;
    CountWrites(kNodeSplit, &before, &after);
    EXPECT_GT(after.Leaves, before.Leaves);
    CountWrites(kBlockSplit, &before, &after);
    EXPECT_GT(after.Blocks, before.Blocks);
}

TEST_F(JournalSweep, KilledWithAWriteCutAtAPageBoundary) {
    const TDurability previous = tolma::Durability();
    tolma::SetDurability(TDurability::kNone);
    for (TOp op : kAllOps) {
        const int64_t writes = CountWrites(op);
        ASSERT_GT(writes, 2) << kOpNames[op];
        for (int64_t n : Stops(writes, 17 + op)) {
            const std::string folder = CopyFolder(Template, "sweep_cut");
            const int end = write_faults::CutAtWrite(
                n, [&] { return actualize_test::OpenDatabase(folder + "/db", 3); },
                [&](TDbSpace* space) {
                    RunOp(space, folder + "/db", op);
                    return true;
                });
            // 0: cut; 2: the op ended before its n-th write (the count run's
            // process had written what this one finds written).
            ASSERT_TRUE(end == 0 || end == 2) << kOpNames[op] << " write " << n << ": " << end;
            Verify(folder, op, end == 2, std::string(kOpNames[op]) + ", cut at write " + std::to_string(n));
            RemoveFolder(folder);
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
    tolma::SetDurability(previous);
}

// A reader in another process, reading every record again and again while a
// writer commits changes made of many writes (a record's two fields always
// carry the same serial), never reads half of a commit.
TEST_F(JournalSweep, ReaderInAnotherProcessSeesWholeCommits) {
    const std::string base = Template + "/db";
    auto* stop = static_cast<volatile int*>(
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(stop, MAP_FAILED);
    *stop = 0;
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        int64_t reads = 0, bad = 0;
        while (*stop == 0) {
            TDbSpace* space = Tolmainit();
            if (Tolmainitmst(space, base.c_str(), 1) != 0) ::_exit(3);
            const int32_t next = Tolmamaxmfn(space);
            for (int32_t mfn = kRecords + 1; mfn < next; ++mfn) {
                if (TolmaRecord(space, 0, mfn) != 0) {
                    ++bad;
                    continue;
                }
                const int32_t a = Tolmafieldn(space, 0, 1, 1), b = Tolmafieldn(space, 0, 2, 1);
                const char* x = a > 0 ? Tolmafield(space, 0, a, nullptr) : nullptr;
                const char* y = b > 0 ? Tolmafield(space, 0, b, nullptr) : nullptr;
                if (x == nullptr || y == nullptr || std::strcmp(x, y) != 0) ++bad;
                ++reads;
            }
            Tolmaclose(space);
        }
        ::_exit(bad != 0 ? 4 : reads == 0 ? 5 : 0);
    }
    TDbSpace* space = actualize_test::OpenDatabase(base, 3);
    ASSERT_NE(space, nullptr);
    for (int i = 0; i < 300; ++i) {
        const int32_t mfn = i < 10 ? 0 : kRecords + 1 + i % 10;
        const std::string serial = "serial " + std::to_string(i) + std::string(static_cast<size_t>(i * 37 % 3000), 'x');
        actualize_test::FillSlot(space, 0, mfn, {{1, serial}, {2, serial}, {200, "^acommon w" + std::to_string(i)}});
        ASSERT_EQ(GuardedWrite(space), 0) << i;
    }
    Tolmaclose(space);
    *stop = 1;
    int status = 0;
    ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ::munmap(const_cast<int*>(stop), 4096);
}

// The journal is written with zeros ahead of its frames and reused from its
// start by each new generation, so what lies after the last frame is zeros or
// frames of an earlier generation. A replay after a reboot (every frame of the
// generation) must stop at the last frame: any older frame replayed would
// bring back an older title.
TEST_F(JournalSweep, AReplayStopsAtTheZerosAndTheFramesOfAnEarlierGeneration) {
    tolma::SetJournalLimits(0, 16 << 10);  // a new generation every 16 KiB
    struct TRestore {
        ~TRestore() { tolma::SetJournalLimits(0, 0); }
    } restore;
    const std::string folder = CopyFolder(Template, "sweep_reuse");
    const std::string base = folder + "/db";
    std::vector<std::string> titles(kRecords);
    std::filesystem::remove(base + ".jnl");
    const auto readJournal = [&](std::vector<uint8_t>& journal, tolma::TJournalHeader& header, tolma::TJournalMarker& marker) {
        journal.assign(std::filesystem::file_size(base + ".jnl"), 0);
        FILE* in = std::fopen((base + ".jnl").c_str(), "rb");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(std::fread(journal.data(), 1, journal.size(), in), journal.size());
        std::fclose(in);
        ASSERT_TRUE(tolma::DecodeJournalHeader(journal.data(), tolma::kJournalHeaderSize, header));
        ASSERT_TRUE(tolma::DecodeJournalMarker(journal.data() + tolma::kJournalMarkerOffset, tolma::kJournalMarkerSize, marker));
        ASSERT_EQ(marker.Salt, header.Salt);
    };
    std::vector<uint8_t> journal;
    tolma::TJournalHeader header;
    tolma::TJournalMarker marker;
    TDbSpace* space = actualize_test::OpenDatabase(base, 3);
    ASSERT_NE(space, nullptr);
    for (int round = 0; round < 4; ++round) {
        for (int32_t mfn = 1; mfn <= kRecords; ++mfn) {
            // Rounds of different sizes, so the frames of one generation end
            // inside or at the start of frames of the one before.
            titles[static_cast<size_t>(mfn - 1)] =
                "^around" + std::to_string(round) + " " + std::string(static_cast<size_t>(40 + 90 * ((mfn + round) % 4)), 'q');
            actualize_test::FillSlot(space, 0, mfn, {{200, titles[static_cast<size_t>(mfn - 1)]}});
            ASSERT_EQ(GuardedWrite(space), 0) << round << " " << mfn;
            if (round == 0 && mfn == 1) {
                // The first commit into a new journal: zeros after its frame,
                // header and marker kept.
                readJournal(journal, header, marker);
                if (HasFatalFailure()) return;
                EXPECT_GE(marker.AppliedSequence, 1u);
                EXPECT_GT(journal.size(), marker.End);
            }
        }
    }
    Tolmaclose(space);

    readJournal(journal, header, marker);
    if (HasFatalFailure()) return;
    ASSERT_LT(marker.End, journal.size()) << "the journal holds bytes after its last frame";
    // More than one generation went by: frames of an earlier one lie after the end.
    EXPECT_NE(std::count(journal.begin() + static_cast<ptrdiff_t>(marker.End), journal.end(), uint8_t{0}),
              static_cast<ptrdiff_t>(journal.size() - marker.End));

    tolma::SimulateJournalReboot();
    space = actualize_test::OpenDatabase(base, 3);
    ASSERT_NE(space, nullptr);
    for (int32_t mfn = 1; mfn <= kRecords; ++mfn)
        EXPECT_EQ(TitleOf(space, mfn), titles[static_cast<size_t>(mfn - 1)]) << "record " << mfn;
    const tolma::TMasterCheckReport master = tolma::CheckMasterFile(*space);
    EXPECT_TRUE(master.Ok()) << master.Text();
    IndexContents actual = actualize_test::ReadIndex(base);
    for (auto& [term, list] : actual) std::sort(list.begin(), list.end());
    EXPECT_TRUE(actual == actualize_test::ExpectedIndex(space, 2)) << "the index differs from the records";
    Tolmaclose(space);
    RemoveFolder(folder);
}

class JournalPowerLoss : public JournalSweep, public ::testing::WithParamInterface<TDurability> {};

// What a power loss keeps of the unsynced writes: nothing, everything, the
// first page of each, or a seeded half of the pages. Each stop takes one of
// the first two and one of the last two, in turn.
enum TPattern { kAllLost, kAllKept, kFirstPages, kRandomPages };

TEST_P(JournalPowerLoss, KeepsAnySubsetOfTheUnsyncedPages) {
    const TDurability previous = tolma::Durability();
    tolma::SetDurability(GetParam());
    for (TOp op : kAllOps) {
        const int64_t writes = CountWrites(op);
        for (int64_t n : Stops(writes + 1, 29 + op)) {
            for (const int pattern : {n % 2 == 0 ? kAllLost : kAllKept, n % 2 == 0 ? kFirstPages : kRandomPages}) {
                const std::string folder = CopyFolder(Template, "sweep_power");
                bool acknowledged = false;
                {
                    TDbSpace* space = actualize_test::OpenDatabase(folder + "/db", 3);
                    ASSERT_NE(space, nullptr);
                    power_test::TPowerLossDisk disk;
                    disk.StopAt(n);
                    acknowledged = RunOp(space, folder + "/db", op) == 0;
                    Tolmaclose(space);
                    std::mt19937 rng(static_cast<uint32_t>(n * 131 + pattern));
                    disk.LoseUnsyncedPages([&](size_t, size_t page) {
                        switch (pattern) {
                            case kAllLost: return true;
                            case kAllKept: return false;
                            case kFirstPages: return page > 0;
                            default: return rng() % 2 == 0;
                        }
                    });
                }
                Verify(folder, op, acknowledged,
                       std::string(kOpNames[op]) + ", power lost at write " + std::to_string(n) + ", pattern " +
                           std::to_string(pattern));
                RemoveFolder(folder);
                if (HasFailure()) break;
            }
            if (HasFailure()) break;
        }
        if (HasFailure()) break;
    }
    tolma::SetDurability(previous);
}

INSTANTIATE_TEST_SUITE_P(Levels, JournalPowerLoss, ::testing::Values(TDurability::kOrdered, TDurability::kFull),
                         [](const auto& info) { return info.param == TDurability::kFull ? "Full" : "Ordered"; });

}  // namespace
