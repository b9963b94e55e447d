// Indexing throughput on 100,000 sample bibliographic records (authors, title
// and note words with stemming, subjects, years), single thread, against
// SQLite FTS5 indexing the same records' text (one table, one column per
// field) in the same run:
//   fts5/per-record      one INSERT per transaction (WAL, no fsync)
//   write-actualize      TolmaRecUpdateTime with actualization, per record
//   fts5/bulk            every INSERT in one transaction
//   batch-postings       the records' postings applied from a batch posting
//                        file (TolmaRecIfUpdateFullTextTime), single file
//   batch-postings/ten   the same into a ten-part inverted file (part workers)
// Each of ours reports records/s, the ratio to the matching FTS5 workload and
// a hash of the dictionary it built (terms and postings), so a fast build
// cannot be silently wrong. Both sides run at equal durability: FTS5 with
// synchronous OFF, the engine at the level none (no sync per commit).
// TOLMA_BENCH_RECORDS overrides the record count.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/sample_records.h"
#include "engine/actualize/term_generation.h"
#include "include/tolma64.h"

namespace {

using bench_sample::RecordCount;
using bench_sample::Seconds;

bench_sample::TScratch& Scratch() {
    static bench_sample::TScratch scratch("tolma_bench_actualize_");
    return scratch;
}

// Records per second of the FTS5 workloads, for the ratios.
double gFts5PerRecord = 0;
double gFts5Bulk = 0;

// Indexes the sample's text with FTS5; answers records per second.
double RunFts5(bool oneTransaction, int32_t count, int64_t& rows) {
    const std::string path = Scratch().Folder + (oneTransaction ? "/bulk.sqlite" : "/each.sqlite");
    std::filesystem::remove(path);
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 0;
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE records USING fts5(authors, title, subjects, year, notes)", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?1, ?2, ?3, ?4, ?5)", -1, &insert, nullptr);
    std::vector<std::vector<std::string>> columns;
    columns.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        columns.push_back(bench_sample::RecordColumns(bench_sample::MakeRecord(static_cast<uint32_t>(i))));
    }
    const auto start = std::chrono::steady_clock::now();
    if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& row : columns) {
        for (int c = 0; c < 5; ++c) {
            sqlite3_bind_text(insert, c + 1, row[static_cast<size_t>(c)].c_str(),
                              static_cast<int>(row[static_cast<size_t>(c)].size()), SQLITE_STATIC);
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const double seconds = Seconds(start);
    sqlite3_finalize(insert);
    sqlite3_stmt* countRows = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &countRows, nullptr);
    rows = sqlite3_step(countRows) == SQLITE_ROW ? sqlite3_column_int64(countRows, 0) : -1;
    sqlite3_finalize(countRows);
    sqlite3_close(db);
    return count / seconds;
}

// Walks the dictionary: a hash of every term and its posting count.
uint64_t DictionaryHash(const std::string& base, int64_t& terms, int64_t& postings) {
    TDbSpace* r = Tolmainit();
    Tolmainitterm(r, base.c_str());
    uint64_t h = 1469598103934665603ull;
    terms = postings = 0;
    char key[512] = "";
    int32_t rc = Tolmafind(r, key);
    std::string last;
    while (rc != -203 && rc != -401 && key[0] != '\0') {
        if (last != key) {
            last = key;
            const int32_t n = Tolmanposts(r);
            ++terms;
            postings += n;
            for (const char* p = key; *p != '\0'; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
            h = (h ^ static_cast<uint64_t>(n)) * 1099511628211ull;
        }
        rc = Tolmanxtterm(r, key);
    }
    Tolmaclose(r);
    return h;
}

void ReportIndex(benchmark::State& state, const std::string& base) {
    int64_t terms = 0, postings = 0;
    const uint64_t h = DictionaryHash(base, terms, postings);
    state.counters["terms"] = static_cast<double>(terms);
    state.counters["postings"] = static_cast<double>(postings);
    state.counters["hash"] = static_cast<double>(h % 1000000007ull);
}

void Fts5PerRecord(benchmark::State& state) {
    int64_t rows = 0;
    for (auto _ : state) gFts5PerRecord = RunFts5(false, RecordCount(), rows);
    state.counters["records_per_s"] = gFts5PerRecord;
    state.counters["rows"] = static_cast<double>(rows);
}

// FTS5's synchronous OFF: no commit waits for the disk.
void EqualDurability() { TolmaDurability(0); }

void WriteActualize(benchmark::State& state) {
    EqualDurability();
    const std::string base = Scratch().Folder + "/written";
    double perSecond = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t rc = bench_sample::BuildSampleDatabase(base, RecordCount(), true);
        perSecond = RecordCount() / Seconds(start);
        if (rc != 0) state.SkipWithError(("write failed: " + std::to_string(rc)).c_str());
    }
    state.counters["records_per_s"] = perSecond;
    state.counters["ratio_vs_fts5"] = gFts5PerRecord > 0 ? perSecond / gFts5PerRecord : 0;
    ReportIndex(state, base);
}

void Fts5Bulk(benchmark::State& state) {
    int64_t rows = 0;
    for (auto _ : state) gFts5Bulk = RunFts5(true, RecordCount(), rows);
    state.counters["records_per_s"] = gFts5Bulk;
    state.counters["rows"] = static_cast<double>(rows);
}

// Writes the records without actualization and their postings as a batch
// posting file; answers the number of postings.
int64_t PreparePostingFile(const std::string& base, const std::string& file) {
    bench_sample::BuildSampleDatabase(base, RecordCount(), false);
    TDbSpace* space = bench_sample::OpenSampleDatabase(base, 2);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    int64_t lines = 0;
    TPList terms;
    TIfpPostingList postings;
    tolma::TTermWorkLists work;
    for (int32_t mfn = 1; mfn <= RecordCount(); ++mfn) {
        if (TolmaRecord(space, 0, mfn) != 0) continue;
        terms.Clear();
        postings.Clear();
        tolma::GenerateRecordTerms(*space, 0, terms, postings, 0, work);
        for (int32_t i = 0; i < terms.Count; ++i) {
            tolma::TPosting p;
            postings.Get(terms.GetValue(i), p);
            out << p.Mfn << ' ' << p.Tag << ' ' << p.Occurrence << ' ' << p.Position << ' ' << terms.Get(i) << "\r\n";
            ++lines;
        }
    }
    Tolmaclose(space);
    return lines;
}

// Nine boundary terms that cut the sample's dictionary into ten parts.
void MakeTenParts(const std::string& base) {
    const char* const boundaries[] = {"A=N", "G=1950", "K=DAR", "K=LO", "K=POL",
                                      "K=TER", "K=\xD0\x9B", "K=\xD0\xA1", "S=L"};
    std::ofstream inv(base + ".inv", std::ios::binary | std::ios::trunc);
    for (const char* b : boundaries) inv << b << "\r\n";
    inv.close();
    for (int n = 1; n <= 10; ++n) {
        for (const char* ext : {".n01_", ".l01_", ".ifp_"}) {
            std::ofstream(base + ext + std::to_string(n), std::ios::binary | std::ios::trunc);
        }
    }
}

void BatchPostings(benchmark::State& state, bool tenParts) {
    EqualDurability();
    const std::string base = Scratch().Folder + (tenParts ? "/batch10" : "/batch");
    const std::string file = base + ".postings";
    double perSecond = 0;
    int64_t lines = 0;
    for (auto _ : state) {
        state.PauseTiming();
        lines = PreparePostingFile(base, file);
        if (tenParts) MakeTenParts(base);
        TDbSpace* space = bench_sample::OpenSampleDatabase(base, 2);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const int32_t rc = TolmaRecIfUpdateFullTextTime(space, 60, file.c_str(), 0);
        perSecond = RecordCount() / Seconds(start);
        state.counters["postings_per_s"] = static_cast<double>(lines) / Seconds(start);
        Tolmaclose(space);
        if (rc != 0) state.SkipWithError(("batch failed: " + std::to_string(rc)).c_str());
    }
    state.counters["records_per_s"] = perSecond;
    state.counters["postings_in_file"] = static_cast<double>(lines);
    state.counters["ratio_vs_fts5_bulk"] = gFts5Bulk > 0 ? perSecond / gFts5Bulk : 0;
    ReportIndex(state, base);
}

}  // namespace

BENCHMARK(Fts5PerRecord)->Name("fts5/per-record")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(WriteActualize)->Name("write-actualize")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Fts5Bulk)->Name("fts5/bulk")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BatchPostings, single, false)->Name("batch-postings")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BatchPostings, ten, true)->Name("batch-postings/ten")->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
