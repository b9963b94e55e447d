// Power loss at every write of a record write, a node split (and the block
// splits around it) and a batch posting file, at the durability levels
// ordered and full. After each stop the disk keeps any subset of the writes
// made since their file's last sync (all lost, all kept, each one alone lost,
// each one alone kept). With ordered, every version acknowledged before the
// sequence is readable, every record and term reads as one of its
// acknowledged states, and the checkers find nothing (after the update open's
// repair, for the inverted file); with full, nothing acknowledged is lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/journal/file_access.h"
#include "engine/storage/inverted_check.h"
#include "engine/storage/master_check.h"
#include "engine/storage/term_context.h"
#include "engine/storage/term_insertion.h"
#include "inverted_fixture.h"
#include "power_loss_disk.h"
#include "record_test_util.h"

namespace {

using power_test::RunToPowerLoss;
using power_test::SweepPowerLoss;
using power_test::TRun;
using tolma::TDurability;

using power_test::TLevel;

using power_test::CopyFolder;
using power_test::RemoveFolder;

class PowerLoss : public ::testing::TestWithParam<TDurability> {
protected:
    bool Full() const { return GetParam() == TDurability::kFull; }
};

// ---- Records ----------------------------------------------------------------

struct TRecordOp {
    int32_t Mfn;  // 0: a new record
    const char* Text;
};

// Records 1 and 2 exist (on disk) before the sequence; 3 and 4 are made in it.
const std::vector<std::vector<std::string>> kVersions = {
    {}, {"r1v1", "r1v2", "r1v3"}, {"r2v1", "r2v2"}, {"r3v1"}, {"r4v1"}};
const std::vector<TRecordOp> kRecordOps = {{1, "r1v2"}, {0, "r3v1"}, {2, "r2v2"}, {1, "r1v3"}, {0, "r4v1"}};
// Record and version (1-based) each operation makes.
const int32_t kOpRecord[] = {1, 3, 2, 1, 4};
const int32_t kOpVersion[] = {2, 1, 2, 3, 1};

int32_t WriteRecord(TDbSpace* space, int32_t mfn, const char* text) {
    if (mfn == 0) {
        Tolmanewrec(space, 0);
    } else if (TolmaRecord(space, 0, mfn) != 0) {
        return -1;
    }
    const int32_t index = Tolmafieldn(space, 0, 10, 1);
    if (index > 0) Tolmafldrep(space, 0, index, text);
    else Tolmafldadd(space, 0, 10, 0, text);
    return TolmaRecUpdate0(space, 0, 0);
}

std::string FieldText(TDbSpace* space) {
    const int32_t index = Tolmafieldn(space, 0, 10, 1);
    const char* text = index > 0 ? Tolmafield(space, 0, index, nullptr) : nullptr;
    return text != nullptr ? text : "";
}

// Runs the sequence on a copy of the template with the power gone at write
// stop (0: never) and pattern j applied; answers the operations acknowledged
// and the writes seen, and leaves the copy's folder in `folder`.

TRun RunRecords(const std::string& tmpl, std::string& folder, int64_t stop, size_t j) {
    folder = CopyFolder(tmpl, "power_records");
    return RunToPowerLoss(stop, j, [&] {
        size_t acked = 0;
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, (folder + "/db").c_str(), 2) == 0) {
            for (const TRecordOp& op : kRecordOps) {
                if (WriteRecord(space, op.Mfn, op.Text) != 0) break;
                ++acked;
            }
        }
        Tolmaclose(space);
        return acked;
    });
}

void ExpectRecords(const std::string& folder, const TRun& run, bool full, const std::string& where) {
    TDbSpace* space = Tolmainit();
    ASSERT_EQ(Tolmainitmst(space, (folder + "/db").c_str(), 2), 0) << where;
    const tolma::TMasterCheckReport report = tolma::CheckMasterFile(*space);
    EXPECT_TRUE(report.Ok()) << where << "\n" << report.Text();
    for (int32_t mfn = 1; mfn <= 4; ++mfn) {
        // The newest version the acknowledged operations made (0: none yet).
        int32_t acked = mfn <= 2 ? 1 : 0;
        for (size_t i = 0; i < run.Acked; ++i) {
            if (kOpRecord[i] == mfn) acked = kOpVersion[i];
        }
        const int32_t rc = TolmaRecord(space, 0, mfn);
        if (rc != 0) {
            EXPECT_TRUE(mfn > 2 && !(full && acked > 0)) << where << ": record " << mfn << " answers " << rc;
            continue;
        }
        const int32_t version = TolmaReadVersion(space, mfn);
        ASSERT_GE(version, 1) << where;
        ASSERT_LE(version, static_cast<int32_t>(kVersions[mfn].size())) << where;
        EXPECT_EQ(FieldText(space), kVersions[mfn][version - 1]) << where << ": record " << mfn;
        if (full) {
            EXPECT_GE(version, acked) << where << ": record " << mfn << " lost an acknowledged version";
        }
        // Every earlier version stays readable.
        for (int32_t back = 1; back < version; ++back) {
            ASSERT_EQ(TolmaRecordBack(space, 0, mfn, back), 0) << where << ": record " << mfn << " back " << back;
            EXPECT_EQ(FieldText(space), kVersions[mfn][version - 1 - back]) << where;
        }
    }
    Tolmaclose(space);
}

TEST_P(PowerLoss, RecordWritesAtEveryWrite) {
    TLevel level(GetParam());
    const std::string tmpl = record_test::MakeScratchFolder("power_template");
    ASSERT_EQ(TolmainitNewDB((tmpl + "/db").c_str()), 0);
    {
        TDbSpace* space = Tolmainit();
        ASSERT_EQ(Tolmainitmst(space, (tmpl + "/db").c_str(), 2), 0);
        ASSERT_EQ(WriteRecord(space, 0, "r1v1"), 0);
        ASSERT_EQ(WriteRecord(space, 0, "r2v1"), 0);
        Tolmaclose(space);
    }
    std::string folder;
    const TRun whole = RunRecords(tmpl, folder, 0, 1);
    RemoveFolder(folder);
    ASSERT_EQ(whole.Acked, kRecordOps.size());
    // Each write has its stop, and one more stop comes after the last.
    SweepPowerLoss(whole.Writes + 1, [&](int64_t stop, size_t j, const std::string& where) {
        const TRun run = RunRecords(tmpl, folder, stop, j);
        ExpectRecords(folder, run, Full(), where);
        RemoveFolder(folder);
        return run;
    });
    RemoveFolder(tmpl);
}

// ---- Inverted file: node and block splits -------------------------------------

// Long keys fill a leaf with a handful of terms, so the sequence splits
// leaves and the index; one term takes a posting per step, so its blocks split.
std::string LongKey(int n) { return "K" + std::to_string(100 + n) + std::string(248, static_cast<char>('A' + n % 26)); }
constexpr int kSetupTerms = 40;
constexpr int kSequenceTerms = 14;

struct TTermOp {
    std::string Term;
    tolma::TPosting Posting;
};

std::vector<TTermOp> TermOps() {
    std::vector<TTermOp> ops;
    for (int i = 0; i < kSequenceTerms; ++i) {
        ops.push_back({LongKey(kSetupTerms + i), inv_test::P(static_cast<uint32_t>(100 + i))});
        ops.push_back({"HEAVY", inv_test::P(static_cast<uint32_t>(100 + i))});
    }
    return ops;
}

TRun RunTerms(const std::string& tmpl, std::string& folder, int64_t stop, size_t j) {
    folder = CopyFolder(tmpl, "power_terms");
    inv_test::TSpace space;
    if (tolma::OpenInvertedFileForUpdate(*space, (folder + "/inv").c_str()) != 0) return TRun{};
    return RunToPowerLoss(stop, j, [&] {
        size_t acked = 0;
        for (const TTermOp& op : TermOps()) {
            if (tolma::InsertTermPosting(*space, op.Term.c_str(), op.Posting) != tolma::kOk) break;
            ++acked;
        }
        tolma::CloseInvertedFile(*space);
        return acked;
    });
}

void ExpectTerms(const std::string& folder, const TRun& run, bool full, const std::string& where) {
    inv_test::TSpace space;
    // The update open repairs what a stopped writer left.
    ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*space, (folder + "/inv").c_str()), 0) << where;
    const tolma::TInvertedCheckReport report = tolma::CheckInvertedFile(*space);
    EXPECT_TRUE(report.Ok()) << where << "\n" << report.Text();
    // Every term's possible postings, and those it must have.
    std::map<std::string, std::vector<tolma::TPosting>> possible, needed;
    for (int i = 0; i < kSetupTerms; ++i) possible[LongKey(i)] = needed[LongKey(i)] = {inv_test::P(static_cast<uint32_t>(i + 1))};
    for (uint32_t m = 1; m <= 30; ++m) {
        possible["HEAVY"].push_back(inv_test::P(m));
        needed["HEAVY"].push_back(inv_test::P(m));
    }
    const std::vector<TTermOp> ops = TermOps();
    for (size_t i = 0; i < ops.size(); ++i) {
        possible[ops[i].Term].push_back(ops[i].Posting);
        if (full && i < run.Acked) needed[ops[i].Term].push_back(ops[i].Posting);
    }
    std::set<std::string> seen;
    for (const inv_test::TTermPostings& t : inv_test::ReadAllForward(space.get())) {
        seen.insert(t.Term);
        const auto it = possible.find(t.Term);
        ASSERT_NE(it, possible.end()) << where << ": unknown term " << t.Term.substr(0, 5);
        EXPECT_EQ(t.Total, static_cast<int32_t>(t.Postings.size())) << where << " " << t.Term.substr(0, 5);
        for (const tolma::TPosting& p : t.Postings)
            EXPECT_NE(std::find(it->second.begin(), it->second.end(), p), it->second.end())
                << where << ": " << t.Term.substr(0, 5) << " holds posting " << p.Mfn;
        for (const tolma::TPosting& p : needed[t.Term])
            EXPECT_NE(std::find(t.Postings.begin(), t.Postings.end(), p), t.Postings.end())
                << where << ": " << t.Term.substr(0, 5) << " lost posting " << p.Mfn;
    }
    for (const auto& [term, postings] : needed) {
        if (!postings.empty()) {
            EXPECT_EQ(seen.count(term), 1u) << where << ": term " << term.substr(0, 5) << " lost";
        }
    }
}

TEST_P(PowerLoss, NodeAndBlockSplitsAtEveryWrite) {
    TLevel level(GetParam());
    const std::string tmpl = record_test::MakeScratchFolder("power_template");
    inv_test::CreateEmptyInvertedFile(tmpl + "/inv");
    {
        inv_test::TSpace space;
        ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*space, (tmpl + "/inv").c_str()), 0);
        for (int i = 0; i < kSetupTerms; ++i)
            ASSERT_EQ(tolma::InsertTermPosting(*space, LongKey(i).c_str(), inv_test::P(static_cast<uint32_t>(i + 1))), 0);
        for (uint32_t m = 1; m <= 30; ++m) ASSERT_EQ(tolma::InsertTermPosting(*space, "HEAVY", inv_test::P(m)), 0);
    }
    std::string folder;
    const TRun whole = RunTerms(tmpl, folder, 0, 1);
    ASSERT_EQ(whole.Acked, TermOps().size());
    {
        // The sequence does split leaves and index nodes.
        inv_test::TSpace before, after;
        ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*before, (tmpl + "/inv").c_str()), 0);
        ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*after, (folder + "/inv").c_str()), 0);
        const tolma::TInvertedCheckReport a = tolma::CheckInvertedFile(*before), b = tolma::CheckInvertedFile(*after);
        EXPECT_GT(b.Leaves, a.Leaves);
        EXPECT_GT(b.IndexNodes, a.IndexNodes);
        EXPECT_GT(b.Blocks, a.Blocks);
    }
    RemoveFolder(folder);
    SweepPowerLoss(whole.Writes + 1, [&](int64_t stop, size_t j, const std::string& where) {
        const TRun run = RunTerms(tmpl, folder, stop, j);
        ExpectTerms(folder, run, Full(), where);
        RemoveFolder(folder);
        return run;
    });
    RemoveFolder(tmpl);
}

// ---- A batch posting file ---------------------------------------------------

// Lines of the file: new terms with long keys (so leaves and index nodes
// split) and postings into the terms made before.
std::string BatchFileText() {
    std::string text;
    for (int i = 0; i < 16; ++i) text += std::to_string(200 + i) + " 1 1 1 " + LongKey(kSetupTerms + i) + "\r\n";
    for (int i = 0; i < 12; ++i) text += std::to_string(300 + i) + " 1 1 1 " + LongKey(i % 4) + "\r\n";
    return text;
}

TRun RunBatchFile(const std::string& tmpl, std::string& folder, int64_t stop, size_t j) {
    folder = CopyFolder(tmpl, "power_batch");
    const std::string file = folder + "/postings.txt";
    std::ofstream(file, std::ios::binary) << BatchFileText();
    TDbSpace* space = Tolmainit();
    const std::string base = folder + "/db";
    if (Tolmainitmst(space, base.c_str(), 1) != 0 || Tolmainitterm(space, base.c_str()) != 0) {
        Tolmaclose(space);
        return TRun{};
    }
    return RunToPowerLoss(stop, j, [&] {
        const size_t acked = TolmaRecIfUpdateFullTextTime(space, 5, file.c_str(), 0) == 0 ? 1 : 0;
        Tolmaclose(space);
        return acked;
    });
}

// The setup's terms keep their postings; the file's postings are all there
// once the call answered, and none is there twice.
void ExpectBatchFile(const std::string& folder, const TRun& run, const std::string& where) {
    inv_test::TSpace space;
    ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*space, (folder + "/db").c_str()), 0) << where;
    const tolma::TInvertedCheckReport report = tolma::CheckInvertedFile(*space);
    EXPECT_TRUE(report.Ok()) << where << "\n" << report.Text();
    std::map<std::string, std::vector<tolma::TPosting>> setup, file;
    for (int i = 0; i < 4; ++i) setup[LongKey(i)] = {inv_test::P(static_cast<uint32_t>(i + 1))};
    for (int i = 0; i < 16; ++i) file[LongKey(kSetupTerms + i)].push_back(inv_test::P(static_cast<uint32_t>(200 + i)));
    for (int i = 0; i < 12; ++i) file[LongKey(i % 4)].push_back(inv_test::P(static_cast<uint32_t>(300 + i)));
    std::map<std::string, std::vector<tolma::TPosting>> found;
    for (const inv_test::TTermPostings& t : inv_test::ReadAllForward(space.get())) {
        EXPECT_EQ(t.Total, static_cast<int32_t>(t.Postings.size())) << where << " " << t.Term.substr(0, 5);
        found[t.Term] = t.Postings;
    }
    auto has = [&](const std::string& term, const tolma::TPosting& p) {
        const auto it = found.find(term);
        return it != found.end() && std::count(it->second.begin(), it->second.end(), p) == 1;
    };
    for (const auto& [term, postings] : setup) {
        for (const tolma::TPosting& p : postings) EXPECT_TRUE(has(term, p)) << where << ": setup posting lost";
    }
    if (run.Acked == 0) return;
    for (const auto& [term, postings] : file) {
        for (const tolma::TPosting& p : postings) {
            EXPECT_TRUE(has(term, p)) << where << ": acknowledged posting " << p.Mfn << " lost";
        }
    }
}

TEST_P(PowerLoss, BatchPostingFileAtEveryWrite) {
    TLevel level(GetParam());
    const std::string tmpl = record_test::MakeScratchFolder("power_template");
    const std::string base = tmpl + "/db";
    ASSERT_EQ(TolmainitNewDB(base.c_str()), 0);
    {
        inv_test::TSpace space;
        ASSERT_EQ(tolma::OpenInvertedFileForUpdate(*space, base.c_str()), 0);
        for (int i = 0; i < kSetupTerms; ++i) {
            ASSERT_EQ(tolma::InsertTermPosting(*space, LongKey(i).c_str(), inv_test::P(static_cast<uint32_t>(i + 1))), 0);
        }
    }
    std::string folder;
    const TRun whole = RunBatchFile(tmpl, folder, 0, 0);
    ASSERT_EQ(whole.Acked, 1u);
    // Once the call answered, losing what was not synced loses nothing of it.
    ExpectBatchFile(folder, whole, "after the call");
    RemoveFolder(folder);
    SweepPowerLoss(whole.Writes, [&](int64_t stop, size_t j, const std::string& where) {
        const TRun run = RunBatchFile(tmpl, folder, stop, j);
        ExpectBatchFile(folder, run, where);
        RemoveFolder(folder);
        return run;
    });
    RemoveFolder(tmpl);
}

INSTANTIATE_TEST_SUITE_P(Levels, PowerLoss, ::testing::Values(TDurability::kOrdered, TDurability::kFull),
                         [](const auto& info) { return info.param == TDurability::kFull ? "Full" : "Ordered"; });

}  // namespace
