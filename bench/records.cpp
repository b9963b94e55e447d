// Record throughput of the master file: new records written, new versions
// written (each after reading the record) and records read, on 100,000
// records of about 800 bytes with 12 fields, single thread, warm cache.
// Then new records and new versions written by one and by four writer
// processes on one database, next to SQLite doing the same (WAL journal,
// synchronous=OFF, one commit per row, the same number of writer processes);
// the run ends with the ratios of the two. Those run at the durability level
// none; the durability section then writes at each level next to SQLite at
// the setting with the same syncs per commit. Where LMDB is built in, the
// scattered reads also run on LMDB holding the same records, and the run ends
// with the reads per second of both and their ratio.
// Every workload reports a hash of what it read or wrote ("hash" counter), so
// a fast build cannot be silently wrong.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef TOLMA_BENCH_LMDB
#include "bench/lmdb_store.h"
#endif
#include "engine/journal/named_mutex.h"
#include "bench/sample_records.h"
#include "include/tolma64.h"

namespace {

constexpr int32_t kRecordCount = 100000;

// Twelve fields of a catalogue record; data about 620 bytes, record ~800.
struct FieldShape {
    int32_t tag;
    int32_t length;
};
constexpr FieldShape kShape[12] = {{10, 22},  {101, 3},   {200, 90},  {210, 48},  {215, 12},  {606, 60},
                                   {606, 55}, {700, 30},  {701, 30},  {903, 12},  {907, 40},  {910, 220}};

// A field text of the sample's shape: subfield "a", then letters.
std::string MakeText(uint32_t seed, int32_t length) {
    std::string text = bench_sample::MixedText(seed, static_cast<size_t>(length));
    text[0] = '^';
    text[1] = 'a';
    return text;
}

// The texts of record i (generated once, so generation is not measured).
const std::vector<std::string>& Texts() {
    static std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        all.reserve(12 * 64);
        for (uint32_t r = 0; r < 64; ++r)
            for (int f = 0; f < 12; ++f) all.push_back(MakeText(r * 12 + static_cast<uint32_t>(f), kShape[f].length));
        return all;
    }();
    return texts;
}

// Slot 0 holds record `record` as a new record.
void FillRecord(TDbSpace* space, uint32_t record) {
    Tolmanewrec(space, 0);
    const auto& texts = Texts();
    for (int f = 0; f < 12; ++f)
        Tolmafldadd(space, 0, kShape[f].tag, 0, texts[(record % 64) * 12 + static_cast<uint32_t>(f)].c_str());
}

struct BenchDatabase {
    std::string folder;
    std::string base;
    TDbSpace* space = nullptr;

    BenchDatabase() {
        folder = bench_sample::MakeTempFolder("tolma-bench");
        base = folder + "/bench";
        if (TolmainitNewDB(base.c_str()) != 0) std::abort();
        space = Tolmainit();
        if (Tolmainitmst(space, base.c_str(), 1) != 0) std::abort();
    }
    ~BenchDatabase() {
        Tolmaclose(space);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    void FillSlot(uint32_t record) { FillRecord(space, record); }
    uint64_t WriteNew(int32_t count) {
        uint64_t hash = 0;
        for (int32_t i = 0; i < count; ++i) {
            FillSlot(static_cast<uint32_t>(i));
            if (TolmaRecUpdate0(space, 0, 0) != 0) std::abort();
            hash = hash * 31 + static_cast<uint32_t>(Tolmamfn(space, 0));
        }
        return hash;
    }
};

BenchDatabase& Loaded() {
    static BenchDatabase db;
    static bool filled = [] {
        db.WriteNew(kRecordCount);
        return true;
    }();
    (void)filled;
    return db;
}

// Builds the record in the slot and writes it as a new record.
void BM_WriteNewRecords(benchmark::State& state) {
    uint64_t hash = 0;
    int64_t written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<BenchDatabase>();
        state.ResumeTiming();
        hash ^= db->WriteNew(kRecordCount);
        written += kRecordCount;
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(written);
    state.counters["hash"] = static_cast<double>(hash % 1000000007u);
}
BENCHMARK(BM_WriteNewRecords)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Reads a record, changes one field and writes it as a new version.
void BM_WriteNewVersions(benchmark::State& state) {
    BenchDatabase& db = Loaded();
    uint64_t hash = 0;
    int64_t written = 0;
    int32_t mfn = 1;
    for (auto _ : state) {
        if (TolmaRecord(db.space, 0, mfn) != 0) std::abort();
        Tolmafldrep(db.space, 0, 12, (mfn & 1) ? "^aFB^b2" : "^aFB^b3^cissued");
        if (TolmaRecUpdate0(db.space, 0, 0) != 0) std::abort();
        hash = hash * 31 + static_cast<uint32_t>(db.space->LastXrf.OffsetLow);
        ++written;
        mfn = mfn % kRecordCount + 1;
    }
    state.SetItemsProcessed(written);
    state.counters["hash"] = static_cast<double>(hash % 1000000007u);
}
BENCHMARK(BM_WriteNewVersions)->Iterations(kRecordCount)->UseRealTime();

// Rates measured by the workloads below, for the ratio tables at the end:
// (workload, engine, writers) -> items per second of the last run.
std::map<std::string, double> gRates;

std::string RateKey(const char* workload, const char* engine, int64_t writers) {
    return std::string(workload) + "/" + engine + "/" + std::to_string(writers);
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The scattered order visits every MFN once: MFN i of a pass is
// 1 + (i * kScatterStride mod kRecordCount), the stride prime to the count.
constexpr uint32_t kScatterStride = 7919;

// Reads every record once per iteration, MFN i of a pass being
// 1 + (i * stride mod kRecordCount); read(mfn) reads one and answers what it
// adds to the hash. Keeps the rate as (workload, engine).
template <typename Read>
void ReadPasses(benchmark::State& state, uint32_t stride, const char* workload, const char* engine, Read read) {
    uint64_t hash = 0;
    int64_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        uint32_t mfn = 0;
        for (int32_t i = 0; i < kRecordCount; ++i) {
            mfn = (mfn + stride) % kRecordCount;
            hash += read(static_cast<int32_t>(mfn) + 1);
        }
        count += kRecordCount;
    }
    gRates[RateKey(workload, engine, 0)] = static_cast<double>(count) / Seconds(start);
    state.SetItemsProcessed(count);
    state.counters["hash"] = static_cast<double>(hash % 1000000007u);
}

// Reads every record into a slot, in order and in a scattered order.
void ReadRecords(benchmark::State& state, uint32_t stride, const char* workload) {
    BenchDatabase& db = Loaded();
    ReadPasses(state, stride, workload, "tolma", [&](int32_t mfn) -> uint64_t {
        if (TolmaRecord(db.space, 0, mfn) != 0) std::abort();
        return static_cast<uint32_t>(Tolmanfields(db.space, 0)) + static_cast<uint32_t>(db.space->ReadLength);
    });
}
void BM_ReadSequential(benchmark::State& state) { ReadRecords(state, 1, "sequential reads"); }
void BM_ReadScattered(benchmark::State& state) { ReadRecords(state, kScatterStride, "scattered reads"); }
BENCHMARK(BM_ReadSequential)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReadScattered)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

#ifdef TOLMA_BENCH_LMDB
// ---- Record reads next to LMDB ----------------------------------------------
//
// Every loaded record, as the engine reads it (the same bytes: leader,
// directory and data, ReadLength of them), in an LMDB environment keyed by MFN
// as a native 4-byte integer (MDB_INTEGERKEY). Each read is a read transaction
// of its own: one read-only handle is renewed before the mdb_get and reset
// after it, as LMDB readers reuse a handle. The value is copied out before the
// reset, as the engine copies a record into its context.

// Records 1..kRecordCount of `source` in a store; `longest` receives the
// length of the longest.
void FillLmdb(bench_lmdb::TLmdbStore& store, TDbSpace* source, size_t& longest) {
    for (uint32_t mfn = 1; mfn <= static_cast<uint32_t>(kRecordCount); ++mfn) {
        if (TolmaRecord(source, 0, static_cast<int32_t>(mfn)) != 0) std::abort();
        const size_t length = static_cast<size_t>(source->ReadLength);
        store.Put(&mfn, sizeof mfn, source->ReadBuffer, length, MDB_APPEND);
        longest = std::max(longest, length);
    }
    store.Commit();
}

void BM_ReadScattered_LMDB(benchmark::State& state) {
    static size_t longest = 0;
    static bench_lmdb::TLmdbStore store(bench_sample::MakeTempFolder("tolma-bench-lmdb"), MDB_INTEGERKEY);
    static const bool filled = (FillLmdb(store, Loaded().space, longest), true);
    (void)filled;
    std::vector<uint8_t> record(longest);
    ReadPasses(state, kScatterStride, "scattered reads", "lmdb", [&](int32_t mfn) -> uint64_t {
        const uint32_t key = static_cast<uint32_t>(mfn);
        size_t length = 0;
        const bool found = store.Get(&key, sizeof key, [&](const MDB_val& value) {
            std::memcpy(record.data(), value.mv_data, value.mv_size);
            length = value.mv_size;
        });
        if (!found || length == 0) std::abort();
        return length + record[length - 1];
    });
}
BENCHMARK(BM_ReadScattered_LMDB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
#endif

// ---- Writer processes on one database, next to SQLite ----------------------

// Records written (or updated) per run, shared out among the writers.
constexpr int32_t kProcessWork = 40000;

// Runs body(p) in `writers` child processes at once and waits for all;
// answers the wall time in seconds. A child that fails stops the program.
template <typename Body>
double RunWriterProcesses(int writers, Body body) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < writers; ++p) {
        const pid_t pid = fork();
        if (pid < 0) std::abort();
        if (pid == 0) _exit(body(p));
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "bench_records: a writer process failed\n");
            std::abort();
        }
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The record of i as one value for SQLite: the twelve (tag, text) fields.
std::string RecordBlob(uint32_t record) {
    std::string blob;
    const auto& texts = Texts();
    for (int f = 0; f < 12; ++f) {
        blob += std::to_string(kShape[f].tag);
        blob += '\x1f';
        blob += texts[(record % 64) * 12 + static_cast<uint32_t>(f)];
        blob += '\x1e';
    }
    return blob;
}

// An SQLite database of its own folder: one table of (id, data) rows.
struct SqliteDatabase {
    std::string folder;
    std::string path;

    SqliteDatabase() {
        folder = bench_sample::MakeTempFolder("tolma-bench-sqlite");
        path = folder + "/bench.db";
        sqlite3* db = Open(path);
        Exec(db, "CREATE TABLE records(id INTEGER PRIMARY KEY, data BLOB NOT NULL)");
        sqlite3_close(db);
    }
    ~SqliteDatabase() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    static void Exec(sqlite3* db, const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "bench_records: sqlite: %s\n", sqlite3_errmsg(db));
            std::abort();
        }
    }
    // A connection with the WAL journal, no syncing and a long busy wait.
    static sqlite3* Open(const std::string& path) {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_busy_timeout(db, 600000);
        Exec(db, "PRAGMA journal_mode=WAL");
        Exec(db, "PRAGMA synchronous=OFF");
        return db;
    }
    static sqlite3_stmt* Prepare(sqlite3* db, const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) std::abort();
        return stmt;
    }
    // One statement run to its end (each is its own transaction); false on an error.
    static bool Step(sqlite3_stmt* stmt) {
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        sqlite3_reset(stmt);
        return rc == SQLITE_DONE;
    }
    // Inserts count rows, one commit each.
    bool Insert(int32_t first, int32_t count) const {
        sqlite3* db = Open(path);
        sqlite3_stmt* insert = Prepare(db, "INSERT INTO records(data) VALUES(?)");
        bool ok = true;
        for (int32_t i = 0; i < count && ok; ++i) {
            const std::string blob = RecordBlob(static_cast<uint32_t>(first + i));
            sqlite3_bind_blob(insert, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            ok = Step(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
        return ok;
    }
    int64_t Rows() const {
        sqlite3* db = Open(path);
        sqlite3_stmt* count = Prepare(db, "SELECT count(*) FROM records");
        int64_t rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
        sqlite3_finalize(count);
        sqlite3_close(db);
        return rows;
    }
};

// A new version of a record in the slot: field 12 replaced, as in
// BM_WriteNewVersions.
const char* NewVersionText(int32_t mfn, int32_t round) { return ((mfn + round) & 1) ? "^aFB^b2" : "^aFB^b3^cissued"; }

// Items, hash and rate of a writer-process workload that ran `seconds` in all.
void ReportWriters(benchmark::State& state, const char* workload, const char* engine, int writers, double seconds,
                   uint64_t hash) {
    const double items = static_cast<double>(kProcessWork / writers) * writers * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(items));
    state.counters["hash"] = static_cast<double>(hash % 1000000007u);
    gRates[RateKey(workload, engine, writers)] = items / seconds;
}

// Each writer process writes its share of new records into a fresh database;
// write(db, process, share) answers the process's exit status, count(db) the
// records there are afterwards.
template <typename Database, typename Write, typename Count>
void MeasureNewRecords(benchmark::State& state, const char* engine, Write write, Count count) {
    const int writers = static_cast<int>(state.range(0));
    const int32_t share = kProcessWork / writers;
    double seconds = 0;
    uint64_t hash = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<Database>();
        state.ResumeTiming();
        seconds += RunWriterProcesses(writers, [&](int p) { return write(*db, p, share); });
        state.PauseTiming();
        hash = hash * 31 + static_cast<uint64_t>(count(*db));
        db.reset();
        state.ResumeTiming();
    }
    ReportWriters(state, "new records", engine, writers, seconds, hash);
}

void BM_NewRecords_Tolma(benchmark::State& state) {
    MeasureNewRecords<BenchDatabase>(
        state, "tolma",
        [](const BenchDatabase& db, int, int32_t share) {
            TDbSpace* space = Tolmainit();
            if (Tolmainitmst(space, db.base.c_str(), 1) != 0) return 1;
            for (int32_t i = 0; i < share; ++i) {
                FillRecord(space, static_cast<uint32_t>(i));
                if (TolmaRecUpdate0(space, 0, 0) != 0) return 2;
            }
            Tolmaclose(space);
            return 0;
        },
        [](const BenchDatabase& db) { return Tolmamaxmfn(db.space) - 1; });
}
BENCHMARK(BM_NewRecords_Tolma)->ArgName("writers")->Arg(1)->Arg(4)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NewRecords_SQLite(benchmark::State& state) {
    MeasureNewRecords<SqliteDatabase>(
        state, "sqlite", [](const SqliteDatabase& db, int p, int32_t share) { return db.Insert(p * share, share) ? 0 : 1; },
        [](const SqliteDatabase& db) { return db.Rows(); });
}
BENCHMARK(BM_NewRecords_SQLite)->ArgName("writers")->Arg(1)->Arg(4)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each writer process reads records of its own share (every writers-th MFN)
// and writes each as a new version.
void BM_NewVersions_Tolma(benchmark::State& state) {
    const int writers = static_cast<int>(state.range(0));
    const int32_t share = kProcessWork / writers;
    auto db = std::make_unique<BenchDatabase>();
    db->WriteNew(kProcessWork);
    double seconds = 0;
    int32_t round = 0;
    for (auto _ : state) {
        ++round;
        seconds += RunWriterProcesses(writers, [&](int p) {
            TDbSpace* space = Tolmainit();
            if (Tolmainitmst(space, db->base.c_str(), 1) != 0) return 1;
            for (int32_t i = 0; i < share; ++i) {
                const int32_t mfn = 1 + p + i * writers;
                if (TolmaRecord(space, 0, mfn) != 0) return 2;
                Tolmafldrep(space, 0, 12, NewVersionText(mfn, round));
                if (TolmaRecUpdate0(space, 0, 0) != 0) return 3;
            }
            Tolmaclose(space);
            return 0;
        });
    }
    ReportWriters(state, "new versions", "tolma", writers, seconds,
                  static_cast<uint64_t>(TolmaReadVersion(db->space, kProcessWork)));
}
BENCHMARK(BM_NewVersions_Tolma)->ArgName("writers")->Arg(1)->Arg(4)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NewVersions_SQLite(benchmark::State& state) {
    const int writers = static_cast<int>(state.range(0));
    const int32_t share = kProcessWork / writers;
    SqliteDatabase db;
    if (!db.Insert(0, kProcessWork)) std::abort();
    double seconds = 0;
    int32_t round = 0;
    for (auto _ : state) {
        ++round;
        seconds += RunWriterProcesses(writers, [&](int p) {
            sqlite3* conn = SqliteDatabase::Open(db.path);
            sqlite3_stmt* select = SqliteDatabase::Prepare(conn, "SELECT data FROM records WHERE id = ?");
            sqlite3_stmt* update = SqliteDatabase::Prepare(conn, "UPDATE records SET data = ? WHERE id = ?");
            int status = 0;
            for (int32_t i = 0; i < share && status == 0; ++i) {
                const int32_t id = 1 + p + i * writers;
                sqlite3_bind_int(select, 1, id);
                if (sqlite3_step(select) != SQLITE_ROW) status = 2;
                std::string data;
                if (status == 0) {
                    data.assign(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                                static_cast<size_t>(sqlite3_column_bytes(select, 0)));
                    data.replace(data.rfind('\x1f') + 1, std::string::npos, NewVersionText(id, round));
                }
                sqlite3_reset(select);
                sqlite3_bind_blob(update, 1, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
                sqlite3_bind_int(update, 2, id);
                if (status == 0 && !SqliteDatabase::Step(update)) status = 3;
            }
            sqlite3_finalize(select);
            sqlite3_finalize(update);
            sqlite3_close(conn);
            return status;
        });
    }
    ReportWriters(state, "new versions", "sqlite", writers, seconds, static_cast<uint64_t>(db.Rows()));
}
BENCHMARK(BM_NewVersions_SQLite)->ArgName("writers")->Arg(1)->Arg(4)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Durability levels next to SQLite with the same syncs per commit ------
//
// One writer, one commit per row: new records, then a new version of each
// (read, one field replaced, written). The engine runs at each durability
// level, SQLite at the setting that syncs as often per commit:
//   none    - WAL journal, synchronous=OFF (neither forces anything);
//   ordered - WAL journal, synchronous=FULL (one sync per commit);
//   full    - rollback journal, synchronous=FULL (journal and database synced
//             before the commit answers).
// A level that syncs writes fewer rows, since every sync waits for the disk.

const char* const kLevelNames[] = {"none", "ordered", "full"};
const char* const kSqliteModes[] = {"WAL, sync OFF", "WAL, sync FULL", "rollback, sync FULL"};
int32_t DurableRows(int64_t level) { return level == 0 ? 20000 : 300; }

// A connection in the mode that matches the level.
sqlite3* OpenSqliteAtLevel(const std::string& path, int64_t level) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
    SqliteDatabase::Exec(db, level == 2 ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL");
    SqliteDatabase::Exec(db, level == 0 ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=FULL");
    return db;
}

void BM_Durable_Tolma(benchmark::State& state) {
    const int64_t level = state.range(0);
    const int32_t rows = DurableRows(level);
    uint64_t hash = 0;
    double newSeconds = 0, versionSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto db = std::make_unique<BenchDatabase>();
        TolmaDurability(static_cast<int32_t>(level));
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        hash ^= db->WriteNew(rows);
        newSeconds += Seconds(start);
        start = std::chrono::steady_clock::now();
        for (int32_t mfn = 1; mfn <= rows; ++mfn) {
            if (TolmaRecord(db->space, 0, mfn) != 0) std::abort();
            Tolmafldrep(db->space, 0, 12, NewVersionText(mfn, 1));
            if (TolmaRecUpdate0(db->space, 0, 0) != 0) std::abort();
        }
        versionSeconds += Seconds(start);
        hash = hash * 31 + static_cast<uint64_t>(TolmaReadVersion(db->space, rows));
        state.PauseTiming();
        TolmaDurability(0);
        db.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(rows) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(2 * n));
    state.counters["hash"] = static_cast<double>(hash % 1000000007u);
    gRates[RateKey("durable new", kLevelNames[level], 0)] = n / newSeconds;
    gRates[RateKey("durable version", kLevelNames[level], 0)] = n / versionSeconds;
}
BENCHMARK(BM_Durable_Tolma)->ArgName("level")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Durable_SQLite(benchmark::State& state) {
    const int64_t level = state.range(0);
    const int32_t rows = DurableRows(level);
    double newSeconds = 0, versionSeconds = 0;
    int64_t count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<SqliteDatabase>();
        sqlite3* db = OpenSqliteAtLevel(store->path, level);
        sqlite3_stmt* insert = SqliteDatabase::Prepare(db, "INSERT INTO records(data) VALUES(?)");
        sqlite3_stmt* select = SqliteDatabase::Prepare(db, "SELECT data FROM records WHERE id = ?");
        sqlite3_stmt* update = SqliteDatabase::Prepare(db, "UPDATE records SET data = ? WHERE id = ?");
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < rows; ++i) {
            const std::string blob = RecordBlob(static_cast<uint32_t>(i));
            sqlite3_bind_blob(insert, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
            if (!SqliteDatabase::Step(insert)) std::abort();
        }
        newSeconds += Seconds(start);
        start = std::chrono::steady_clock::now();
        for (int32_t id = 1; id <= rows; ++id) {
            sqlite3_bind_int(select, 1, id);
            if (sqlite3_step(select) != SQLITE_ROW) std::abort();
            std::string data(static_cast<const char*>(sqlite3_column_blob(select, 0)),
                             static_cast<size_t>(sqlite3_column_bytes(select, 0)));
            sqlite3_reset(select);
            data.replace(data.rfind('\x1f') + 1, std::string::npos, NewVersionText(id, 1));
            sqlite3_bind_blob(update, 1, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(update, 2, id);
            if (!SqliteDatabase::Step(update)) std::abort();
        }
        versionSeconds += Seconds(start);
        state.PauseTiming();
        sqlite3_finalize(insert);
        sqlite3_finalize(select);
        sqlite3_finalize(update);
        sqlite3_close(db);
        count += store->Rows();
        store.reset();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(rows) * static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(2 * n));
    state.counters["hash"] = static_cast<double>(count);
    gRates[RateKey("durable new", kLevelNames[level], 1)] = n / newSeconds;
    gRates[RateKey("durable version", kLevelNames[level], 1)] = n / versionSeconds;
}
BENCHMARK(BM_Durable_SQLite)->ArgName("level")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PrintDurableRatios() {
    bool header = false;
    for (const char* workload : {"durable new", "durable version"}) {
        for (int level = 0; level < 3; ++level) {
            const auto tolma = gRates.find(RateKey(workload, kLevelNames[level], 0));
            const auto sqlite = gRates.find(RateKey(workload, kLevelNames[level], 1));
            if (tolma == gRates.end() || sqlite == gRates.end() || sqlite->second <= 0) continue;
            if (!header) {
                std::printf("\n%-16s %-8s %12s %12s %8s  %s\n", "writes/s", "level", "tolma", "sqlite", "ratio",
                            "sqlite setting");
                header = true;
            }
            std::printf("%-16s %-8s %12.0f %12.0f %7.2fx  %s\n", workload + 8, kLevelNames[level], tolma->second,
                        sqlite->second, tolma->second / sqlite->second, kSqliteModes[level]);
        }
    }
}

// Reads per second of the engine and LMDB and their ratio, when both ran.
void PrintReadRatios() {
    const auto tolma = gRates.find(RateKey("scattered reads", "tolma", 0));
    const auto lmdb = gRates.find(RateKey("scattered reads", "lmdb", 0));
    if (tolma == gRates.end() || lmdb == gRates.end() || lmdb->second <= 0) return;
    std::printf("\n%-16s %12s %12s %8s  %s\n", "reads/s", "tolma", "lmdb", "ratio", "lmdb setting");
    std::printf("%-16s %12.0f %12.0f %7.2fx  %s\n", "scattered reads", tolma->second, lmdb->second,
                tolma->second / lmdb->second, "read transaction renewed and reset per read, value copied");
}

// The rates side by side and their ratio, for the workloads that ran.
void PrintRatios() {
    bool header = false;
    for (const char* workload : {"new records", "new versions"}) {
        for (int writers : {1, 4}) {
            const auto tolma = gRates.find(RateKey(workload, "tolma", writers));
            const auto sqlite = gRates.find(RateKey(workload, "sqlite", writers));
            if (tolma == gRates.end() || sqlite == gRates.end() || sqlite->second <= 0) continue;
            if (!header) {
                std::printf("\n%-13s %8s %14s %14s %8s\n", "workload", "writers", "tolma/s", "sqlite/s", "ratio");
                header = true;
            }
            std::printf("%-13s %8d %14.0f %14.0f %7.2fx\n", workload, writers, tolma->second, sqlite->second,
                        tolma->second / sqlite->second);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The databases' writer locks live in a folder of this run, so other runs
    // on the machine do not share them.
    const std::string locks = bench_sample::MakeTempFolder("tolma-bench-locks");
    tolma::SetLockFolder(locks);
    // The workloads above the durability section compare with SQLite that
    // syncs nothing: the engine forces nothing either.
    TolmaDurability(0);
    benchmark::RunSpecifiedBenchmarks();
    PrintReadRatios();
    PrintRatios();
    PrintDurableRatios();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(locks, ec);
    return 0;
}
