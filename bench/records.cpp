// Record throughput of the master file: new records written, new versions
// written (each after reading the record) and records read, on 100,000
// records of about 800 bytes with 12 fields, single thread, warm cache.
// Then every comparison with a peer, each measured in blocks that run both
// sides on the same work, which side first alternating from block to block
// (so that both meet the same seconds of a shared machine and disk): new
// records and new versions written by one and by four writer processes on one
// database next to SQLite doing the same (WAL journal, synchronous=OFF, one
// commit per row, the same number of writer processes), at the durability
// level none; then writes at each durability level next to SQLite at the
// setting with the same syncs per commit; and, where LMDB is built in,
// scattered reads next to LMDB holding the same records. The run ends with
// each comparison's rates over all its blocks, the ratio of the totals and
// the lowest and highest ratio of one block.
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

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A comparison of the engine with its peer, measured in blocks: each block
// runs both sides on the same work, which side first alternating from block
// to block, so that both meet the same seconds of a shared machine and disk.
// The figure is the ratio of the totals, with the spread of the blocks'.
struct TPairTimes {
    const char* Peer = "";
    double Items = 0;                       // items of one side in one block
    std::vector<double> Engine, PeerSeconds;  // seconds of each block
};
std::map<std::string, TPairTimes> gPairs;  // "workload/detail" -> blocks

// Runs one block: both sides, in the order the block's number gives.
template <typename Engine, typename Peer>
void RunBlock(int64_t block, Engine engine, Peer peer) {
    if (block % 2 == 0) {
        engine();
        peer();
    } else {
        peer();
        engine();
    }
}

void AddBlock(const std::string& key, const char* peer, double items, double engineSeconds, double peerSeconds) {
    TPairTimes& times = gPairs[key];
    times.Peer = peer;
    times.Items = items;
    times.Engine.push_back(engineSeconds);
    times.PeerSeconds.push_back(peerSeconds);
}

// The scattered order visits every MFN once: MFN i of a pass is
// 1 + (i * kScatterStride mod kRecordCount), the stride prime to the count.
constexpr uint32_t kScatterStride = 7919;

// Reads every record once, MFN i of the pass being
// 1 + (i * stride mod kRecordCount); read(mfn) reads one and answers what it
// adds to the hash. Answers the seconds the pass took.
template <typename Read>
double ReadPass(uint32_t stride, uint64_t& hash, Read read) {
    const auto start = std::chrono::steady_clock::now();
    uint32_t mfn = 0;
    for (int32_t i = 0; i < kRecordCount; ++i) {
        mfn = (mfn + stride) % kRecordCount;
        hash += read(static_cast<int32_t>(mfn) + 1);
    }
    return Seconds(start);
}

// Reads every record once per iteration.
template <typename Read>
void ReadPasses(benchmark::State& state, uint32_t stride, Read read) {
    uint64_t hash = 0;
    int64_t count = 0;
    for (auto _ : state) {
        ReadPass(stride, hash, read);
        count += kRecordCount;
    }
    state.SetItemsProcessed(count);
    state.counters["hash"] = static_cast<double>(hash % 1000000007u);
}

// Reads every record into a slot, in order and in a scattered order.
uint64_t ReadOne(int32_t mfn) {
    BenchDatabase& db = Loaded();
    if (TolmaRecord(db.space, 0, mfn) != 0) std::abort();
    return static_cast<uint32_t>(Tolmanfields(db.space, 0)) + static_cast<uint32_t>(db.space->ReadLength);
}

void BM_ReadSequential(benchmark::State& state) { ReadPasses(state, 1, ReadOne); }
void BM_ReadScattered(benchmark::State& state) { ReadPasses(state, kScatterStride, ReadOne); }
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

// Each iteration is a block: a scattered pass of the engine and one of LMDB.
void BM_ReadScattered_LMDB(benchmark::State& state) {
    static size_t longest = 0;
    static bench_lmdb::TLmdbStore store(bench_sample::MakeTempFolder("tolma-bench-lmdb"), MDB_INTEGERKEY);
    static const bool filled = (FillLmdb(store, Loaded().space, longest), true);
    (void)filled;
    std::vector<uint8_t> record(longest);
    const auto lmdbRead = [&](int32_t mfn) -> uint64_t {
        const uint32_t key = static_cast<uint32_t>(mfn);
        size_t length = 0;
        const bool found = store.Get(&key, sizeof key, [&](const MDB_val& value) {
            std::memcpy(record.data(), value.mv_data, value.mv_size);
            length = value.mv_size;
        });
        if (!found || length == 0) std::abort();
        return length + record[length - 1];
    };
    uint64_t engineHash = 0, lmdbHash = 0;
    int64_t block = 0;
    for (auto _ : state) {
        double engineSeconds = 0, lmdbSeconds = 0;
        RunBlock(block++, [&] { engineSeconds = ReadPass(kScatterStride, engineHash, ReadOne); },
                 [&] { lmdbSeconds = ReadPass(kScatterStride, lmdbHash, lmdbRead); });
        AddBlock("scattered reads/a read transaction each", "lmdb", kRecordCount, engineSeconds, lmdbSeconds);
    }
    state.SetItemsProcessed(2 * kRecordCount * state.iterations());
    state.counters["hash"] = static_cast<double>(lmdbHash % 1000000007u);
}
BENCHMARK(BM_ReadScattered_LMDB)->Unit(benchmark::kMillisecond)->Iterations(6)->UseRealTime();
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

std::string WritersKey(const char* workload, int writers) {
    return std::string(workload) + "/" + std::to_string(writers) + (writers == 1 ? " writer" : " writers");
}

// Seconds for `writers` engine processes to write their shares of new
// records into a fresh database; the record count joins the hash.
double EngineNewRecords(int writers, uint64_t& hash) {
    const int32_t share = kProcessWork / writers;
    BenchDatabase db;
    const double seconds = RunWriterProcesses(writers, [&](int) {
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, db.base.c_str(), 1) != 0) return 1;
        for (int32_t i = 0; i < share; ++i) {
            FillRecord(space, static_cast<uint32_t>(i));
            if (TolmaRecUpdate0(space, 0, 0) != 0) return 2;
        }
        Tolmaclose(space);
        return 0;
    });
    hash = hash * 31 + static_cast<uint64_t>(Tolmamaxmfn(db.space) - 1);
    return seconds;
}

// The same with SQLite writer processes.
double SqliteNewRecords(int writers, uint64_t& hash) {
    const int32_t share = kProcessWork / writers;
    SqliteDatabase db;
    const double seconds = RunWriterProcesses(writers, [&](int p) { return db.Insert(p * share, share) ? 0 : 1; });
    hash = hash * 31 + static_cast<uint64_t>(db.Rows());
    return seconds;
}

// Each iteration is a block: the engine's writer processes and SQLite's each
// write their shares of new records into a fresh database.
void BM_NewRecords(benchmark::State& state) {
    const int writers = static_cast<int>(state.range(0));
    uint64_t hash = 0;
    int64_t block = 0;
    for (auto _ : state) {
        double engine = 0, peer = 0;
        RunBlock(block++, [&] { engine = EngineNewRecords(writers, hash); },
                 [&] { peer = SqliteNewRecords(writers, hash); });
        AddBlock(WritersKey("new records", writers), "sqlite", (kProcessWork / writers) * writers, engine, peer);
    }
    state.counters["hash"] = static_cast<double>(hash % 1000000007u);
}
BENCHMARK(BM_NewRecords)->ArgName("writers")->Arg(1)->Arg(4)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each engine writer process reads records of its own share (every
// writers-th MFN) and writes each as a new version.
double EngineNewVersions(const BenchDatabase& db, int writers, int32_t round) {
    const int32_t share = kProcessWork / writers;
    return RunWriterProcesses(writers, [&](int p) {
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, db.base.c_str(), 1) != 0) return 1;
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

// The same with SQLite writer processes: each row read, its last field
// replaced and the row updated.
double SqliteNewVersions(const SqliteDatabase& db, int writers, int32_t round) {
    const int32_t share = kProcessWork / writers;
    return RunWriterProcesses(writers, [&](int p) {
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

// Each iteration is a block: a round of new versions by the engine's writer
// processes and one by SQLite's, each on its own database of the same rows.
void BM_NewVersions(benchmark::State& state) {
    const int writers = static_cast<int>(state.range(0));
    auto engineDb = std::make_unique<BenchDatabase>();
    engineDb->WriteNew(kProcessWork);
    SqliteDatabase sqliteDb;
    if (!sqliteDb.Insert(0, kProcessWork)) std::abort();
    int32_t round = 0;
    for (auto _ : state) {
        ++round;
        double engine = 0, peer = 0;
        RunBlock(round, [&] { engine = EngineNewVersions(*engineDb, writers, round); },
                 [&] { peer = SqliteNewVersions(sqliteDb, writers, round); });
        AddBlock(WritersKey("new versions", writers), "sqlite", (kProcessWork / writers) * writers, engine, peer);
    }
    state.counters["hash"] = static_cast<double>(
        (static_cast<uint64_t>(TolmaReadVersion(engineDb->space, kProcessWork)) * 31 +
         static_cast<uint64_t>(sqliteDb.Rows())) % 1000000007u);
}
BENCHMARK(BM_NewVersions)->ArgName("writers")->Arg(1)->Arg(4)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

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

// The engine at the level: rows new records, then a new version of each;
// the seconds of each part, what was written joining the hash.
void EngineDurable(int64_t level, double& newSeconds, double& versionSeconds, uint64_t& hash) {
    const int32_t rows = DurableRows(level);
    auto db = std::make_unique<BenchDatabase>();
    TolmaDurability(static_cast<int32_t>(level));
    auto start = std::chrono::steady_clock::now();
    hash ^= db->WriteNew(rows);
    newSeconds = Seconds(start);
    start = std::chrono::steady_clock::now();
    for (int32_t mfn = 1; mfn <= rows; ++mfn) {
        if (TolmaRecord(db->space, 0, mfn) != 0) std::abort();
        Tolmafldrep(db->space, 0, 12, NewVersionText(mfn, 1));
        if (TolmaRecUpdate0(db->space, 0, 0) != 0) std::abort();
    }
    versionSeconds = Seconds(start);
    hash = hash * 31 + static_cast<uint64_t>(TolmaReadVersion(db->space, rows));
    TolmaDurability(0);
}

// SQLite in the mode that syncs as the level does: the same rows and versions.
void SqliteDurable(int64_t level, double& newSeconds, double& versionSeconds, uint64_t& hash) {
    const int32_t rows = DurableRows(level);
    auto store = std::make_unique<SqliteDatabase>();
    sqlite3* db = OpenSqliteAtLevel(store->path, level);
    sqlite3_stmt* insert = SqliteDatabase::Prepare(db, "INSERT INTO records(data) VALUES(?)");
    sqlite3_stmt* select = SqliteDatabase::Prepare(db, "SELECT data FROM records WHERE id = ?");
    sqlite3_stmt* update = SqliteDatabase::Prepare(db, "UPDATE records SET data = ? WHERE id = ?");
    auto start = std::chrono::steady_clock::now();
    for (int32_t i = 0; i < rows; ++i) {
        const std::string blob = RecordBlob(static_cast<uint32_t>(i));
        sqlite3_bind_blob(insert, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        if (!SqliteDatabase::Step(insert)) std::abort();
    }
    newSeconds = Seconds(start);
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
    versionSeconds = Seconds(start);
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_finalize(update);
    sqlite3_close(db);
    hash = hash * 31 + static_cast<uint64_t>(store->Rows());
}

// Each iteration is a block: the engine at the level and SQLite at the
// matching setting, each on a fresh database.
void BM_Durable(benchmark::State& state) {
    const int64_t level = state.range(0);
    const double rows = DurableRows(level);
    uint64_t hash = 0;
    int64_t block = 0;
    for (auto _ : state) {
        double engineNew = 0, engineVersion = 0, peerNew = 0, peerVersion = 0;
        RunBlock(block++, [&] { EngineDurable(level, engineNew, engineVersion, hash); },
                 [&] { SqliteDurable(level, peerNew, peerVersion, hash); });
        const std::string detail = std::string("/") + kLevelNames[level] + " (sqlite " + kSqliteModes[level] + ")";
        AddBlock("durable new" + detail, "sqlite", rows, engineNew, peerNew);
        AddBlock("durable version" + detail, "sqlite", rows, engineVersion, peerVersion);
    }
    state.SetItemsProcessed(static_cast<int64_t>(4 * rows) * state.iterations());
    state.counters["hash"] = static_cast<double>(hash % 1000000007u);
}
BENCHMARK(BM_Durable)->ArgName("level")->DenseRange(0, 2)->Iterations(6)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every comparison that ran: both sides' rates over all blocks, the ratio of
// the engine's rate to the peer's from the totals (the peer's seconds over
// the engine's), and the lowest and highest ratio of one block.
void PrintPairs() {
    if (gPairs.empty()) return;
    std::printf("\n%-54s %6s %12s %12s %8s  %s\n", "workload (rates per second)", "blocks", "tolma/s", "peer/s",
                "ratio", "blocks' ratios");
    for (const auto& [key, times] : gPairs) {
        double engine = 0, peer = 0, lowest = 0, highest = 0;
        for (size_t b = 0; b < times.Engine.size(); ++b) {
            engine += times.Engine[b];
            peer += times.PeerSeconds[b];
            const double ratio = times.PeerSeconds[b] / times.Engine[b];
            lowest = b == 0 ? ratio : std::min(lowest, ratio);
            highest = b == 0 ? ratio : std::max(highest, ratio);
        }
        const double items = times.Items * static_cast<double>(times.Engine.size());
        std::printf("%-54s %6zu %12.0f %12.0f %7.2fx  %.2f to %.2fx (peer: %s)\n", key.c_str(), times.Engine.size(),
                    items / engine, items / peer, peer / engine, lowest, highest, times.Peer);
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
    PrintPairs();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(locks, ec);
    return 0;
}
