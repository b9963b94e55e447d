// Heavy searches in parallel beside a writer that commits steadily, as a
// catalogue is searched while an editor works: eight processes (each with its
// own context, as gateway requests are) count a heavy expression of truncated words beside a process
// that rewrites records at the level ordered at least 100 times a second,
// flipping a subject of records 1-300 between ZEDA and ZEDB, each write with
// its indexing. The expression's count does not depend on the flips, and it
// holds "S=ZEDA * S=ZEDB", which no committed state finds: a search that
// answered nothing, failed, or mixed two states answers another count.
//
// Printed, all measured in this run: the search's median time alone (one
// process, no writer), eight at once without the writer, and eight at once
// beside it, with the ratio of the last to the eight without the writer (the
// same eight processes on the same cores, so that the ratio shows what the
// writer costs them, not what sharing the machine costs) and, for reference,
// to the one alone; the writer's p50 and p99 commit times alone and beside
// the eight searches, with their ratio; its commits per second; and the
// searches that answered nothing, an error or another count (must be 0).
// Goals: eight searches beside the writer at most 2x the eight without it,
// the writer's p99 at most 2x alone, 0 wrong answers.
//
//   bench_searches_beside_writer [records, default 30000] [seconds, default 8]
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/sample_records.h"
#include "engine/search/term_state.h"
#include "include/tolma64.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSearchers = 8;
constexpr int32_t kFlipped = 300;
constexpr double kCommitRate = 120;  // asked of the writer, a second
constexpr const char* kHeavy =
    "((K=S$+K=T$+K=B$+K=C$+K=M$+K=P$+K=R$)*(K=D$+K=F$+K=G$+K=H$+K=L$+K=W$)) + (S=ZEDA * S=ZEDB)";

const char* Subject(int32_t mfn, int64_t round) { return (mfn + round) % 2 == 0 ? "ZEDA" : "ZEDB"; }

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(at), values.end());
    return values[at];
}

// The sample records with a flipped subject in records 1-300, indexed.
void Build(const std::string& base, int32_t records) {
    TolmaDurability(0);
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    if (TolmainitNewDB(base.c_str()) != 0) std::abort();
    std::ofstream(base + ".fst", std::ios::binary | std::ios::trunc) << bench_sample::kIndexDefinition;
    std::ofstream(base + ".stw", std::ios::binary | std::ios::trunc) << bench_sample::kStopWords;
    TDbSpace* space = bench_sample::OpenSampleDatabase(base, 1);
    if (space == nullptr) std::abort();
    for (int32_t i = 0; i < records; ++i) {
        Tolmanewrec(space, 0);
        for (const auto& [tag, text] : bench_sample::MakeRecord(static_cast<uint32_t>(i)))
            Tolmafldadd(space, 0, tag, 0, text.c_str());
        if (i < kFlipped) Tolmafldadd(space, 0, 606, 0, Subject(i + 1, 0));
        int32_t written = 0, actualized = 0;
        if (TolmaRecUpdateTime(space, 0, 0, 1, 60, &written, &actualized) != 0 || actualized != 0) std::abort();
    }
    Tolmaclose(space);
}

struct TShared {
    std::atomic<int> Stop{0};
    std::atomic<int> Measure{0};  // commit times are kept while set
    std::atomic<int64_t> Commits{0};
    std::atomic<int64_t> Kept{0};
    std::atomic<int> Failed{0};
    double Times[200000];  // milliseconds
};

// Flips the subject of records 1-300 in turn at kCommitRate a second, at the
// level ordered, noting each write's time while Measure is set.
void Write(const std::string& base, TShared* shared) {
    TolmaDurability(1);
    TDbSpace* space = bench_sample::OpenSampleDatabase(base, 1);
    if (space == nullptr) ::_exit(2);
    const auto start = Clock::now();
    for (int64_t n = 0; shared->Stop.load() == 0; ++n) {
        const auto due = start + std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(n) * 1e9 / kCommitRate));
        std::this_thread::sleep_until(due);
        const int32_t mfn = static_cast<int32_t>(n % kFlipped) + 1;
        const auto begun = Clock::now();
        if (TolmaRecord(space, 0, mfn) != 0) ::_exit(3);
        for (int32_t k = 1;; ++k) {
            const int32_t index = Tolmafieldn(space, 0, 606, k);
            if (index <= 0) ::_exit(4);
            const std::string text = Tolmafield(space, 0, index, nullptr);
            if (text != "ZEDA" && text != "ZEDB") continue;
            Tolmafldrep(space, 0, index, text == "ZEDA" ? "ZEDB" : "ZEDA");
            break;
        }
        int32_t written = 0, actualized = 0;
        if (TolmaRecUpdateTime(space, 0, 0, 1, 60, &written, &actualized) != 0 || actualized != 0) shared->Failed++;
        const double took = Ms(Clock::now() - begun);
        shared->Commits++;
        if (shared->Measure.load() != 0) {
            const int64_t at = shared->Kept.fetch_add(1);
            if (at < static_cast<int64_t>(sizeof shared->Times / sizeof shared->Times[0])) shared->Times[at] = took;
        }
    }
    Tolmaclose(space);
    ::_exit(0);
}

// The writer's commit times over seconds: from Measure set to cleared.
std::vector<double> CommitTimes(TShared* shared, double seconds) {
    shared->Kept = 0;
    shared->Measure = 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    shared->Measure = 0;
    const int64_t kept = std::min<int64_t>(shared->Kept.load(), sizeof shared->Times / sizeof shared->Times[0]);
    return std::vector<double>(shared->Times, shared->Times + kept);
}

struct TSearches {
    std::vector<double> Times;  // milliseconds
    int64_t Wrong = 0;          // nothing, an error or another count
};

// What a searching process leaves for the parent.
struct TSearcherShared {
    static constexpr int kKept = 20000;
    int64_t Runs = 0;
    int64_t Wrong = 0;
    double Times[kKept];
};

// processes processes (the search units keep one search at a time per
// process, as each gateway request is one), each with its own context,
// searching for seconds. Every search starts with the term count cache
// empty, so that a search alone and one beside the writer (whose commits
// leave nothing of the cache to use) do the same work.
TSearches Search(const std::string& base, int processes, double seconds, int32_t expected) {
    auto* shared = static_cast<TSearcherShared*>(::mmap(nullptr, sizeof(TSearcherShared) * static_cast<size_t>(processes),
                                                         PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) std::abort();
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<pid_t> running;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        if (pid < 0) std::abort();
        if (pid > 0) {
            running.push_back(pid);
            continue;
        }
        TSearcherShared& mine = shared[p];
        TDbSpace* space = bench_sample::OpenSampleDatabase(base, 1);
        if (space == nullptr) ::_exit(2);
        TIntList* found = TolmaIntListCreate();
        do {
            tolma::SearchState().Reset();
            const auto start = Clock::now();
            const int32_t rc = TolmaFreeTolmaSearch(space, kHeavy, found);
            if (mine.Runs < TSearcherShared::kKept) mine.Times[mine.Runs] = Ms(Clock::now() - start);
            ++mine.Runs;
            if (rc != 0 || TolmaIntListCount(found) != expected || expected == 0) ++mine.Wrong;
        } while (Clock::now() < end);
        TolmaIntListFree(found);
        Tolmaclose(space);
        ::_exit(0);
    }
    TSearches all;
    for (int p = 0; p < processes; ++p) {
        int status = 0;
        ::waitpid(running[static_cast<size_t>(p)], &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) all.Wrong += 1;
        const TSearcherShared& done = shared[p];
        all.Times.insert(all.Times.end(), done.Times, done.Times + std::min<int64_t>(done.Runs, TSearcherShared::kKept));
        all.Wrong += done.Wrong;
    }
    ::munmap(shared, sizeof(TSearcherShared) * static_cast<size_t>(processes));
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    const int32_t records = argc > 1 ? std::atoi(argv[1]) : 30000;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 8.0;
    bench_sample::TScratch scratch("tolma-bench-beside");
    const std::string base = scratch.Folder + "/heavy";
    const auto built = Clock::now();
    Build(base, records);
    std::printf("heavy searches beside a steady writer: %d records (built in %.1f s), %d searches at once, %.0f s a phase\n",
                records, bench_sample::Seconds(built), kSearchers, seconds);

    TDbSpace* probe = bench_sample::OpenSampleDatabase(base, 1);
    TIntList* found = TolmaIntListCreate();
    tolma::SearchState().Reset();
    if (probe == nullptr || TolmaFreeTolmaSearch(probe, kHeavy, found) != 0) std::abort();
    const int32_t expected = TolmaIntListCount(found);
    TolmaIntListFree(found);
    Tolmaclose(probe);

    const TSearches alone = Search(base, 1, seconds / 2, expected);
    const TSearches parallel = Search(base, kSearchers, seconds, expected);

    auto* shared = static_cast<TShared*>(
        ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) std::abort();
    new (shared) TShared;
    const pid_t writer = ::fork();
    if (writer == 0) Write(base, shared);
    while (shared->Commits.load() < 20) ::usleep(1000);
    const std::vector<double> writerAlone = CommitTimes(shared, seconds / 2);
    const int64_t commitsBefore = shared->Commits.load();
    const auto besideStart = Clock::now();
    TSearches beside;
    std::vector<double> writerBeside;
    {
        std::thread measure([&] { writerBeside = CommitTimes(shared, seconds * 0.9); });
        beside = Search(base, kSearchers, seconds, expected);
        measure.join();
    }
    const double commitRate = static_cast<double>(shared->Commits.load() - commitsBefore) / bench_sample::Seconds(besideStart);
    shared->Stop = 1;
    int status = 0;
    ::waitpid(writer, &status, 0);
    const bool writerOk = WIFEXITED(status) && WEXITSTATUS(status) == 0 && shared->Failed.load() == 0;

    const double searchAlone = Percentile(alone.Times, 0.5);
    const double searchParallel = Percentile(parallel.Times, 0.5);
    const double searchBeside = Percentile(beside.Times, 0.5);
    const double p50Alone = Percentile(writerAlone, 0.5), p99Alone = Percentile(writerAlone, 0.99);
    const double p50Beside = Percentile(writerBeside, 0.5), p99Beside = Percentile(writerBeside, 0.99);
    std::printf("expected count %d\n", expected);
    std::printf("search median ms: alone %.1f (%zu runs), %d at once without the writer %.1f (%zu runs), %d beside the "
                "writer %.1f (%zu runs)  ratio beside/without the writer %.2fx (goal <= 2), beside/alone %.2fx\n",
                searchAlone, alone.Times.size(), kSearchers, searchParallel, parallel.Times.size(), kSearchers,
                searchBeside, beside.Times.size(), searchBeside / searchParallel, searchBeside / searchAlone);
    std::printf("search p99 ms: alone %.1f, %d at once without the writer %.1f, beside the writer %.1f\n",
                Percentile(alone.Times, 0.99), kSearchers, Percentile(parallel.Times, 0.99),
                Percentile(beside.Times, 0.99));
    std::printf("writer commit ms: alone p50 %.2f p99 %.2f (%zu commits), beside p50 %.2f p99 %.2f (%zu commits)"
                "  p99 ratio %.2fx (goal <= 2); %.0f commits/s beside (goal >= 100)%s\n",
                p50Alone, p99Alone, writerAlone.size(), p50Beside, p99Beside, writerBeside.size(), p99Beside / p99Alone,
                commitRate, writerOk ? "" : ", THE WRITER FAILED");
    std::printf("searches that answered nothing, an error or another count: %lld of %zu (must be 0)\n",
                static_cast<long long>(alone.Wrong + parallel.Wrong + beside.Wrong),
                alone.Times.size() + parallel.Times.size() + beside.Times.size());
    return alone.Wrong + parallel.Wrong + beside.Wrong == 0 && writerOk ? 0 : 1;
}
