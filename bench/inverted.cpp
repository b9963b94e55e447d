// Inverted-file workloads on a dictionary of one million terms, built once per
// run: new-term insertion, posting insertion into existing terms, exact-term
// lookup and posting reading. Each benchmark reports a checksum of what it
// computed, so that a fast but wrong build shows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "engine/storage/db_context.h"
#include "engine/storage/term_insertion.h"
#include "include/tolma64.h"

namespace {

constexpr int kTerms = 1000000;
constexpr int kHeavyPostings = 20000;

std::string TermName(uint32_t i) {
    // Spread the keys over the dictionary instead of appending in order.
    const uint32_t h = (i * 2654435761u) % 1000003u;
    char text[32];
    std::snprintf(text, sizeof text, "TERM%07u_%u", h, i);
    return text;
}

struct TFixture {
    std::string Dir;
    std::string Base;
    TDbSpace* Writer = nullptr;
    TDbSpace* Reader = nullptr;
    uint32_t NextMfn = 2;

    TFixture() {
        const char* tmp = std::getenv("TMPDIR");
        Dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/tolma_bench_inv_" + std::to_string(::getpid());
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
        Base = Dir + "/dict";
        for (const char* ext : {".n01", ".l01", ".ifp"}) std::fclose(std::fopen((Base + ext).c_str(), "wb"));
        Writer = tolma::CreateContext();
        if (tolma::OpenInvertedFileForUpdate(*Writer, Base.c_str()) != 0) std::abort();
        for (uint32_t i = 0; i < kTerms; ++i) {
            if (tolma::InsertTermPosting(*Writer, TermName(i).c_str(), tolma::TPosting{1, 200, 1, i % 50}) != 0) {
                std::abort();
            }
        }
        for (uint32_t m = 1; m <= kHeavyPostings; ++m) {
            if (tolma::InsertTermPosting(*Writer, "HEAVY", tolma::TPosting{m, 200, 1, 1}) != 0) std::abort();
        }
        Reader = Tolmainit();
        if (Tolmainitterm(Reader, Base.c_str()) != 0) std::abort();
    }
    ~TFixture() {
        Tolmaclose(Reader);
        Tolmaclose(Writer);
        std::filesystem::remove_all(Dir);
    }
};

TFixture& Fixture() {
    static TFixture fixture;
    return fixture;
}

void BM_FindExactTerm(benchmark::State& state) {
    TFixture& f = Fixture();
    std::mt19937 rng(1);
    uint64_t checksum = 0;
    char key[256];
    for (auto _ : state) {
        const std::string term = TermName(rng() % kTerms);
        std::memcpy(key, term.c_str(), term.size() + 1);
        const int32_t status = Tolmafind(f.Reader, key);
        checksum += static_cast<uint64_t>(status == 0) + static_cast<uint64_t>(Tolmanposts(f.Reader));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_FindExactTerm)->Unit(benchmark::kMicrosecond);

void BM_ReadPostings(benchmark::State& state) {
    TFixture& f = Fixture();
    uint64_t checksum = 0, postings = 0;
    char key[256];
    for (auto _ : state) {
        std::strcpy(key, "HEAVY");
        if (Tolmafind(f.Reader, key) != 0) state.SkipWithError("HEAVY not found");
        while (Tolmanxtpost(f.Reader) == 0) {
            checksum += static_cast<uint64_t>(Tolmaposting(f.Reader, 1));
            ++postings;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(postings));
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_ReadPostings)->Unit(benchmark::kMillisecond);

void BM_InsertPostingExistingTerm(benchmark::State& state) {
    TFixture& f = Fixture();
    std::mt19937 rng(2);
    uint64_t failures = 0;
    for (auto _ : state) {
        const std::string term = TermName(rng() % kTerms);
        // Ascending MFNs, as actualization of new records adds them.
        failures += tolma::InsertTermPosting(*f.Writer, term.c_str(), tolma::TPosting{f.NextMfn++, 200, 1, 1}) != 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_InsertPostingExistingTerm)->Unit(benchmark::kMicrosecond);

void BM_InsertNewTerm(benchmark::State& state) {
    TFixture& f = Fixture();
    uint64_t failures = 0;
    uint32_t n = 0;
    for (auto _ : state) {
        const std::string term = "NEW" + TermName(kTerms + n++);
        failures += tolma::InsertTermPosting(*f.Writer, term.c_str(), tolma::TPosting{7, 200, 1, 1}) != 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_InsertNewTerm)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
