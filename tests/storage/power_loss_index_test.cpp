// Power loss while records are indexed and batch posting files applied, at the
// durability level ordered: at every write the power goes, the disk keeps all,
// none, all but one or only one of the writes not yet synced; then the
// database is opened as after a reboot (the lock folder's clean markers are
// gone), the records listed as not actualized are actualized, a kept batch
// file is applied again, and the inverted file must hold exactly what the
// records (and the files) give: nothing lost, nothing twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/actualize/batch_postings.h"
#include "engine/actualize/update_context.h"
#include "engine/journal/file_access.h"
#include "engine/storage/master_check.h"
#include "engine/storage/writer_lock.h"
#include "power_loss_disk.h"
#include "record_test_util.h"
#include "tests/actualize/actualize_fixture.h"
#include "tests/write_faults.h"

namespace {

using power_test::RunToPowerLoss;
using power_test::SweepPowerLoss;
using power_test::TRun;
using tolma::TDurability;
namespace at = actualize_test;

using power_test::TLevel;

using power_test::CopyFolder;
using power_test::RemoveFolder;

// A reboot empties the lock folder: the next session repairs.
void Reboot(const std::string& base) { tolma::DropCleanMarker(base.c_str()); }

at::Fields Title(const std::string& words) { return {{200, "^a" + words}}; }

// Writes the fields as a new version of mfn (0: a new record) and indexes it
// in the same hold of the lock; true when both answered 0.
bool GuardedWrite(TDbSpace* space, int32_t mfn, const at::Fields& fields) {
    at::FillSlot(space, 0, mfn, fields);
    int32_t written = -1, actualized = -1;
    TolmaRecUpdateTime(space, 0, 0, 1, 5, &written, &actualized);
    return written == 0 && actualized == 0;
}

// The terms of the records fall into the same few words, so that most
// postings go into blocks that exist (no ordering point between them).
const char* const kSetupTitles[] = {"alpha beta gamma delta", "beta gamma delta epsilon"};
struct TOp {
    int32_t Mfn;
    const char* Title;
};
const TOp kOps[] = {{1, "alpha beta gamma delta zeta"}, {0, "alpha beta gamma delta epsilon"}, {2, "gamma"},
                    {0, "beta delta zeta eta"}};

TRun RunRecords(const std::string& tmpl, std::string& folder, int64_t stop, size_t j) {
    folder = CopyFolder(tmpl, "power_index");
    TDbSpace* space = at::OpenDatabase(folder + "/db", 4);
    if (space == nullptr) return TRun{};
    return RunToPowerLoss(stop, j, [&] {
        size_t acked = 0;
        for (const TOp& op : kOps) {
            if (!GuardedWrite(space, op.Mfn, Title(op.Title))) break;
            ++acked;
        }
        Tolmaclose(space);
        return acked;
    });
}

// After the reboot: the master file is sound and lists every record whose
// index may be behind; one actualization of the listed records makes the
// inverted file exact.
void ExpectExactAfterRepair(const std::string& folder, const std::string& where) {
    const std::string base = folder + "/db";
    Reboot(base);
    TDbSpace* space = at::OpenDatabase(base, 4);
    ASSERT_NE(space, nullptr) << where;
    {
        // The update open repairs the entries' flags first.
        tolma::TUpdateContext uc;
        ASSERT_EQ(uc.Open(*space), 0) << where;
        uc.Finish();
    }
    const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*space);
    EXPECT_TRUE(report.Ok()) << where << "\n" << report.Text();
    for (int32_t mfn : at::NotActualized(space)) EXPECT_EQ(TolmaRecIfUpdate0(space, 0, mfn), 0) << where << " " << mfn;
    at::IndexContents actual = at::ReadIndex(base);
    for (auto& [term, list] : actual) std::sort(list.begin(), list.end());
    const at::IndexContents expected = at::ExpectedIndex(space, 3);
    for (const auto& [term, list] : expected) {
        const auto it = actual.find(term);
        EXPECT_TRUE(it != actual.end() && it->second == list) << where << ": term " << term << " holds "
                                                              << (it == actual.end() ? 0 : it->second.size())
                                                              << " postings, its records give " << list.size();
    }
    for (const auto& [term, list] : actual)
        EXPECT_EQ(expected.count(term), 1u) << where << ": term " << term << " is no record's";
    Tolmaclose(space);
}

TEST(PowerLossIndex, RecordsIndexedAtEveryWriteComeBackExact) {
    TLevel level(TDurability::kOrdered);
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    const std::string tmpl = record_test::MakeScratchFolder("power_index_template");
    const std::string base = tmpl + "/db";
    ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
    at::WriteText(base + ".fst", at::kDefaultFst);
    at::WriteText(base + ".stw", "AND\nTHE\n");
    {
        TDbSpace* space = at::OpenDatabase(base, 4);
        ASSERT_NE(space, nullptr);
        for (const char* title : kSetupTitles) ASSERT_TRUE(GuardedWrite(space, 0, Title(title)));
        Tolmaclose(space);
    }
    std::string folder;
    const TRun whole = RunRecords(tmpl, folder, 0, 1);
    ASSERT_EQ(whole.Acked, std::size(kOps));
    ExpectExactAfterRepair(folder, "no power loss");
    const at::IndexContents all = at::ReadIndex(folder + "/db");
    ASSERT_TRUE(all.count("ZETA") == 1 && all.at("ZETA").size() == 2) << "the records are indexed";
    RemoveFolder(folder);
    SweepPowerLoss(whole.Writes + 1, [&](int64_t stop, size_t j, const std::string& where) {
        const TRun run = RunRecords(tmpl, folder, stop, j);
        ExpectExactAfterRepair(folder, where);
        RemoveFolder(folder);
        return run;
    });
    RemoveFolder(tmpl);
}

// ---- Batch posting files -------------------------------------------------------

using Counts = std::map<std::tuple<std::string, uint32_t>, int>;  // (term, MFN) -> copies

Counts CountIndex(const std::string& base) {
    Counts counts;
    for (const auto& [term, list] : at::ReadIndex(base)) {
        for (const auto& p : list) ++counts[{term, std::get<0>(p)}];
    }
    return counts;
}

std::string Line(uint32_t mfn, const std::string& term) { return std::to_string(mfn) + " 1 1 1 " + term + "\r\n"; }

// The index before the file: postings held once, one held twice.
void SetUpBatchIndex(const std::string& base) {
    std::string text;
    for (uint32_t m = 1; m <= 6; ++m) text += Line(m, "ALPHA") + Line(m, "BETA");
    text += Line(3, "BETA");  // held twice
    at::WriteText(base + ".setup", text);
    TDbSpace* space = at::OpenDatabase(base, 1);
    ASSERT_NE(space, nullptr);
    ASSERT_EQ(tolma::ApplyPostingFile(*space, (base + ".setup").c_str(), false), 0);
    Tolmaclose(space);
}

struct TBatchCase {
    const char* Name;
    bool Remove;
    std::vector<std::string> Lines;
    Counts Change;  // what the file adds (> 0) or takes away (< 0)
};

std::vector<TBatchCase> BatchCases() {
    std::vector<TBatchCase> cases;
    TBatchCase add{"add", false, {}, {}};
    // New postings, a line repeating a posting the index holds already (the
    // file adds a second copy), and two identical lines.
    for (uint32_t m = 7; m <= 12; ++m) {
        add.Lines.push_back(Line(m, "ALPHA"));
        add.Change[{"ALPHA", m}] += 1;
    }
    add.Lines.push_back(Line(2, "ALPHA"));
    add.Change[{"ALPHA", 2}] += 1;
    add.Lines.push_back(Line(9, "GAMMA"));
    add.Lines.push_back(Line(9, "GAMMA"));
    add.Change[{"GAMMA", 9}] += 2;
    for (uint32_t m = 20; m <= 24; ++m) {
        add.Lines.push_back(Line(m, "DELTA"));
        add.Change[{"DELTA", m}] += 1;
    }
    cases.push_back(add);
    TBatchCase remove{"remove", true, {}, {}};
    // One copy of a posting held twice, and postings held once.
    remove.Lines.push_back(Line(3, "BETA"));
    remove.Change[{"BETA", 3}] -= 1;
    for (uint32_t m = 1; m <= 5; ++m) {
        remove.Lines.push_back(Line(m, "ALPHA"));
        remove.Change[{"ALPHA", m}] -= 1;
    }
    cases.push_back(remove);
    return cases;
}

TRun RunBatch(const std::string& tmpl, std::string& folder, const TBatchCase& c, int64_t stop, size_t j) {
    folder = CopyFolder(tmpl, "power_batch_retry");
    const std::string base = folder + "/db";
    std::string text;
    for (const std::string& line : c.Lines) text += line;
    at::WriteText(folder + "/postings.txt", text);
    TDbSpace* space = at::OpenDatabase(base, 1);
    if (space == nullptr) return TRun{};
    return RunToPowerLoss(stop, j, [&] {
        // Small batches: the file is applied in several.
        const size_t acked = tolma::ApplyPostingFile(*space, (folder + "/postings.txt").c_str(), c.Remove, 4) == 0 ? 1 : 0;
        Tolmaclose(space);
        return acked;
    });
}

// After the reboot the file, when it is still there, is applied again; then
// the index holds the setup's postings changed by the file exactly once.
void ExpectBatchOnce(const std::string& folder, const TBatchCase& c, const Counts& setup, const std::string& where) {
    const std::string base = folder + "/db";
    const std::string file = folder + "/postings.txt";
    Reboot(base);
    if (std::filesystem::exists(file)) {
        TDbSpace* space = at::OpenDatabase(base, 1);
        ASSERT_NE(space, nullptr) << where;
        EXPECT_EQ(tolma::ApplyPostingFile(*space, file.c_str(), c.Remove, 4), 0) << where;
        Tolmaclose(space);
    }
    Counts expected = setup;
    for (const auto& [key, change] : c.Change) expected[key] += change;
    std::erase_if(expected, [](const auto& item) { return item.second == 0; });
    const Counts actual = CountIndex(base);
    for (const auto& [key, copies] : expected) {
        const auto it = actual.find(key);
        EXPECT_EQ(it == actual.end() ? 0 : it->second, copies)
            << where << ": " << std::get<0>(key) << " " << std::get<1>(key);
    }
    for (const auto& [key, copies] : actual)
        EXPECT_EQ(expected.count(key), 1u) << where << ": " << std::get<0>(key) << " " << std::get<1>(key) << " extra";
}

TEST(PowerLossIndex, BatchFileRetriedAfterPowerLossAppliesEachLineOnce) {
    TLevel level(TDurability::kOrdered);
    for (const TBatchCase& c : BatchCases()) {
        const std::string tmpl = record_test::MakeScratchFolder("power_batch_template");
        const std::string base = tmpl + "/db";
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
        SetUpBatchIndex(base);
        const Counts setup = CountIndex(base);
        ASSERT_EQ((setup.at({"BETA", 3})), 2);
        std::string folder;
        const TRun whole = RunBatch(tmpl, folder, c, 0, 1);
        ASSERT_EQ(whole.Acked, 1u) << c.Name;
        ExpectBatchOnce(folder, c, setup, std::string(c.Name) + " whole");
        RemoveFolder(folder);
        SweepPowerLoss(whole.Writes, [&](int64_t stop, size_t j, const std::string& where) {
            const TRun run = RunBatch(tmpl, folder, c, stop, j);
            ExpectBatchOnce(folder, c, setup, std::string(c.Name) + " " + where);
            RemoveFolder(folder);
            return run;
        });
        RemoveFolder(tmpl);
    }
}

// A failed run (a write that fails, the process going on) keeps the file;
// its retry leaves each line applied once, also for lines whose posting the
// index held before and for identical lines.
TEST(PowerLossIndex, BatchFileRetriedAfterAFailedWriteAppliesEachLineOnce) {
    for (const TBatchCase& c : BatchCases()) {
        const std::string tmpl = record_test::MakeScratchFolder("fail_batch_template");
        const std::string base = tmpl + "/db";
        ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
        SetUpBatchIndex(base);
        const Counts setup = CountIndex(base);
        for (int64_t fail = 1; fail <= 40 && !HasFailure(); ++fail) {
            const std::string folder = CopyFolder(tmpl, "fail_batch");
            std::string text;
            for (const std::string& line : c.Lines) text += line;
            const std::string file = folder + "/postings.txt";
            at::WriteText(file, text);
            TDbSpace* space = at::OpenDatabase(folder + "/db", 1);
            ASSERT_NE(space, nullptr);
            write_faults::WithWriteFailing(fail, [&] { return tolma::ApplyPostingFile(*space, file.c_str(), c.Remove, 4); });
            Tolmaclose(space);
            ExpectBatchOnce(folder, c, setup, std::string(c.Name) + " failing write " + std::to_string(fail));
            RemoveFolder(folder);
        }
        RemoveFolder(tmpl);
    }
}

}  // namespace
