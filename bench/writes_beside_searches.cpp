// Record updates beside one client's heavy searches, through lighttpd against
// a large catalogue made by make_catalogue (60,000 records;
// TOLMA_BENCH_RECORDS sets another number, TOLMA_BENCH_CATALOGUE the path
// without extension of a catalogue made before, copied instead of made anew):
// two writers post record updates (C21COM=R, R21IFP=1, each its own record)
// while one client posts 16 heavy counts at once (S21All=$ . $) over and
// over. All come from the loopback address: the gateway keeps nothing per
// client that a write takes, so the writers' address changes nothing. Every write must be stored when it is answered as stored, and
// answered as not made when it is not: a write whose answer and the
// database disagree is a wrong answer.
//
// The three parts (one writer alone, two side by side, two beside the counts)
// run in blocks, their order reversed from block to block. Printed, all
// measured in this run: a write's p50 and p90 alone (one writer, nothing
// else), of two writers side by side, and of the two beside the 16 counts,
// over all blocks, with the ratio of the p90 beside the counts to the p90
// alone (goal: at most 2) and the lowest and highest of the blocks' ratios;
// the writes stored, answered as not made, and answered wrongly (goal: 0);
// the counts answered.
//
//   bench_writes_beside_searches [--benchmark_filter=...]
//   TOLMA_BENCH_WRITES: writes of each writer in each part (default 12)
//   TOLMA_BENCH_COUNTS: the heavy client's counts at once (default 16)
//   TOLMA_BENCH_BLOCKS: blocks of the three parts (default 3)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/large_catalogue.h"
#include "gateway/http_fixture.h"
#include "include/tolma64.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDefaultCounts = 16;
constexpr int32_t kValueTag = 610;
const std::string kHeavyCount = "C21COM=G&I21DBN=BIG&S21All=%24%20.%20%24";

std::unique_ptr<gateway_test::TSite> gSite;
int gWrites = 12;
int gCounts = kDefaultCounts;
int gBlocks = 3;

void MakeCatalogue() {
    bench_gateway::MakeLargeCatalogue(*gSite, "BIG");
    const std::string base = gSite->Db + "/BIG";
    fs::copy_file(std::string(TOLMA_SOURCE_DIR) + "/tools/sample/sample.fst", base + ".fst",
                  fs::copy_options::overwrite_existing);
    gateway_test::WriteFile(gSite->Data + "/RDR.par", gateway_test::ReadFile(gSite->Data + "/BIG.par"));
    gateway_test::MakeDatabase(gSite->Db + "/RDR", {{{10, "Writer"}, {112, "*.*.*.*"}}}, {{"RI=WRITER", {1}}});
    for (const char* frame : {"header.frm", "footer.frm"}) gateway_test::WriteFile(gSite->Cgi + "/" + frame, "");
    // The update's page: the runner's text, then each write's status.
    gateway_test::WriteFile(gSite->Cgi + "/zakaz.frm", "<!RESULT>\n<? (|STATUS=|v77|.|) ?>\n");
    std::string messages;
    for (int n = 0; n < 25; ++n) messages += "message " + std::to_string(n) + "\n";
    gateway_test::WriteFile(gSite->Cgi + "/WebMsg.txt", messages);
    gSite->WriteIni("[BIG]\nIMPORT_ISO_*.*.*.*=1\n[PARAMETRS]\nRecUpdateResultTag=77\n");
}

// One write: the record it changes, the value it gives, what it was answered.
struct TWrite {
    int32_t Mfn = 0;
    std::string Value;
    double Seconds = 0;
    bool AnsweredStored = false;
    long Status = 0;
};

std::vector<TWrite> gAlone, gSideBySide, gBeside;
std::atomic<int64_t> gCountsAnswered{0}, gCountsFailed{0};
int gRound = 0;  // each part writes values of its own

// writer's writes, one after the other: record 1 + writer * writes + k gets
// the subject word value in place of its keywords.
void RunWriter(int writer, std::vector<TWrite>& writes) {
    for (int k = 0; k < gWrites; ++k) {
        TWrite write;
        write.Mfn = 1 + writer * gWrites + k;
        write.Value = "ZW" + std::to_string(gRound) + "X" + std::to_string(writer) + "X" + std::to_string(k);
        const gateway_test::THttpReply reply =
            gSite->Post("C21COM=R&I21DBN=BIG&Z21ID=WRITER&R21MFN=" + std::to_string(write.Mfn) +
                        "&R21UPD=3&R21IFP=1&R21NUM1=" + std::to_string(kValueTag) + "&R21VOL1_1=" + write.Value);
        write.Seconds = reply.Seconds;
        write.Status = reply.Status;
        write.AnsweredStored = reply.Status == 200 && reply.Body.find("STATUS=0.") != std::string::npos;
        writes.push_back(write);
    }
}

void Writers(int count, std::vector<TWrite>& out) {
    ++gRound;
    std::vector<std::vector<TWrite>> each(static_cast<size_t>(count));
    std::vector<std::thread> threads;
    for (int w = 0; w < count; ++w) threads.emplace_back(RunWriter, w, std::ref(each[static_cast<size_t>(w)]));
    for (std::thread& thread : threads) thread.join();
    for (const std::vector<TWrite>& writes : each) out.insert(out.end(), writes.begin(), writes.end());
}

void Alone(benchmark::State& state) {
    for (auto _ : state) Writers(1, gAlone);
}

void SideBySide(benchmark::State& state) {
    for (auto _ : state) Writers(2, gSideBySide);
}

void BesideCounts(benchmark::State& state) {
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> counts;
        for (int c = 0; c < gCounts; ++c) {
            counts.emplace_back([&stop] {
                while (!stop.load()) {
                    const gateway_test::THttpReply reply = gSite->Post(kHeavyCount);
                    (reply.Status == 200 && reply.Body.rfind("RESULT=", 0) == 0 ? gCountsAnswered : gCountsFailed)++;
                }
            });
        }
        // The counts under way before the first write.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        Writers(2, gBeside);
        stop = true;
        for (std::thread& thread : counts) thread.join();
    }
}

double Percentile(const std::vector<TWrite>& writes, double p) {
    std::vector<double> seconds;
    for (const TWrite& write : writes) seconds.push_back(write.Seconds);
    if (seconds.empty()) return 0;
    std::sort(seconds.begin(), seconds.end());
    return seconds[std::min(seconds.size() - 1, static_cast<size_t>(p * static_cast<double>(seconds.size())))];
}

// The value the record holds in the tag, "" when none.
std::string StoredValue(TDbSpace* space, int32_t mfn) {
    if (TolmaRecord(space, 0, mfn) != 0) return {};
    const int32_t index = Tolmafieldn(space, 0, kValueTag, 1);
    const char* text = index > 0 ? Tolmafield(space, 0, index, nullptr) : nullptr;
    return text == nullptr ? std::string() : std::string(text);
}

struct TTally {
    int Stored = 0, NotMade = 0, Wrong = 0;
};

// Each part's writes against the database as it stands: a later part
// rewrites the same records, so each part is checked right after it ran.
TTally Check(const std::vector<TWrite>& writes) {
    TTally tally;
    TDbSpace* space = Tolmainit();
    if (Tolmainitmst(space, (gSite->Db + "/BIG").c_str(), 1) != 0) std::abort();
    for (const TWrite& write : writes) {
        const bool stored = StoredValue(space, write.Mfn) == write.Value;
        if (stored != write.AnsweredStored) ++tally.Wrong;
        else if (stored) ++tally.Stored;
        else ++tally.NotMade;
    }
    Tolmaclose(space);
    return tally;
}

std::map<std::string, TTally> gTallies;
std::map<std::string, std::vector<double>> gBlockP90;  // part -> p90 of each block

// Runs one block of a part: its writes are added to *writes, checked right
// after (a later part rewrites the same records) and their p90 kept.
void Checked(benchmark::State& state, void (*part)(benchmark::State&), std::vector<TWrite>* writes,
             const char* name) {
    const size_t first = writes->size();
    part(state);
    const std::vector<TWrite> block(writes->begin() + static_cast<ptrdiff_t>(first), writes->end());
    const TTally tally = Check(block);
    TTally& all = gTallies[name];
    all.Stored += tally.Stored;
    all.NotMade += tally.NotMade;
    all.Wrong += tally.Wrong;
    gBlockP90[name].push_back(Percentile(block, 0.9));
}

void Print(const char* name, const std::vector<TWrite>& writes) {
    const TTally& tally = gTallies[name];
    std::printf("%-34s %8.3f %8.3f %7d %9d %6d\n", name, Percentile(writes, 0.5), Percentile(writes, 0.9),
                tally.Stored, tally.NotMade, tally.Wrong);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (const char* writes = std::getenv("TOLMA_BENCH_WRITES")) gWrites = std::max(1, std::atoi(writes));
    if (const char* counts = std::getenv("TOLMA_BENCH_COUNTS")) gCounts = std::max(1, std::atoi(counts));
    if (const char* blocks = std::getenv("TOLMA_BENCH_BLOCKS")) gBlocks = std::max(1, std::atoi(blocks));
    const std::string beside = "two writers beside " + std::to_string(gCounts) + " counts";
    gSite = std::make_unique<gateway_test::TSite>();
    MakeCatalogue();
    const struct {
        const char* Name;
        void (*Part)(benchmark::State&);
        std::vector<TWrite>* Writes;
    } parts[] = {{"one writer alone", Alone, &gAlone},
                 {"two writers", SideBySide, &gSideBySide},
                 {beside.c_str(), BesideCounts, &gBeside}};
    // The parts run in blocks, the order reversed from block to block, so
    // that a write alone and one beside the counts meet the same minutes of a
    // shared machine.
    for (int block = 0; block < gBlocks; ++block) {
        for (int k = 0; k < 3; ++k) {
            const auto& part = parts[block % 2 == 0 ? k : 2 - k];
            benchmark::RegisterBenchmark(
                (std::string("BM_Writes/block ") + std::to_string(block + 1) + "/" + part.Name).c_str(),
                [part](benchmark::State& state) { Checked(state, part.Part, part.Writes, part.Name); })
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kSecond);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-34s %8s %8s %7s %9s %6s\n", "writes, all blocks", "p50 s", "p90 s", "stored", "not made",
                "wrong");
    for (const auto& part : parts) Print(part.Name, *part.Writes);
    const double alone = Percentile(gAlone, 0.9);
    if (alone > 0 && !gBeside.empty()) {
        const std::vector<double>& aloneBlocks = gBlockP90[parts[0].Name];
        const std::vector<double>& besideBlocks = gBlockP90[parts[2].Name];
        double lowest = 0, highest = 0;
        for (size_t b = 0; b < aloneBlocks.size() && b < besideBlocks.size(); ++b) {
            const double ratio = aloneBlocks[b] > 0 ? besideBlocks[b] / aloneBlocks[b] : 0;
            lowest = b == 0 ? ratio : std::min(lowest, ratio);
            highest = b == 0 ? ratio : std::max(highest, ratio);
        }
        std::printf("p90 beside the counts / p90 alone: %.2f over %d blocks' writes (blocks %.2f to %.2f; goal: at "
                    "most 2)\n",
                    Percentile(gBeside, 0.9) / alone, gBlocks, lowest, highest);
    }
    std::printf("heavy counts answered: %lld, not answered: %lld\n", static_cast<long long>(gCountsAnswered.load()),
                static_cast<long long>(gCountsFailed.load()));
    gSite.reset();
    benchmark::Shutdown();
    return 0;
}
