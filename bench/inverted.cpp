// Inverted-file workloads on a dictionary of one million terms, built once per
// run, each next to SQLite on the same data: posting insertion into existing
// terms and new-term insertion (through the update path: an update batch,
// every posting written through), exact-term lookup, and posting reading.
// SQLite holds the same (term, MFN, tag, occurrence, position) rows in a
// WITHOUT ROWID table with that primary key, in WAL mode with synchronous=OFF
// (neither side forces data to disk), one commit per row, prepared statements.
// Each benchmark reports a checksum of what it computed and, for the engine,
// the system calls per operation counted at the file-access seam; the run ends
// with the engine/SQLite speed ratio of each workload. Those workloads run at
// the durability level none; the durability section writes at each level next
// to SQLite at the setting with the same syncs per commit. Where LMDB is built
// in, exact-term lookup also runs on LMDB holding the same terms as keys, each
// with its posting count as the value, and the run prints the lookups per
// second of the engine, SQLite and LMDB with the engine's ratio to each;
// `--interleaved_lookups=BLOCKS[:LOOKUPS]` runs only the lookups, the engine
// and LMDB in alternating blocks, and prints their processor and wall times.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef TOLMA_BENCH_LMDB
#include "bench/lmdb_store.h"
#endif
#include "engine/journal/file_access.h"
#include "engine/storage/db_context.h"
#include "engine/storage/term_insertion.h"
#include "engine/storage/writer_lock.h"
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

// System calls through the file-access seam while a counter is installed.
int64_t gCalls = 0;
const tolma::TFileOps* gInner = nullptr;
int CountedOpen(const char* p, int f, mode_t m) { return ++gCalls, gInner->Open(p, f, m); }
ssize_t CountedPRead(int fd, void* b, size_t n, off_t o) { return ++gCalls, gInner->PRead(fd, b, n, o); }
ssize_t CountedPWrite(int fd, const void* b, size_t n, off_t o) { return ++gCalls, gInner->PWrite(fd, b, n, o); }
int CountedClose(int fd) { return ++gCalls, gInner->Close(fd); }
int CountedFStat(int fd, struct stat* st) { return ++gCalls, gInner->FStat(fd, st); }

class TCallCounter {
public:
    TCallCounter() {
        gInner = &tolma::SystemFileOps();
        Ops_ = *gInner;
        Ops_.Open = CountedOpen;
        Ops_.PRead = CountedPRead;
        Ops_.PWrite = CountedPWrite;
        Ops_.Close = CountedClose;
        Ops_.FStat = CountedFStat;
        Previous_ = tolma::SetFileOps(&Ops_);
        gCalls = 0;
    }
    ~TCallCounter() { tolma::SetFileOps(Previous_); }
    int64_t Calls() const { return gCalls; }

private:
    tolma::TFileOps Ops_{};
    const tolma::TFileOps* Previous_ = nullptr;
};

void Check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
        std::abort();
    }
}

struct TSqlite {
    sqlite3* Db = nullptr;
    sqlite3_stmt* Insert = nullptr;
    sqlite3_stmt* Count = nullptr;

    void Open(const std::string& path) {
        Check(sqlite3_open(path.c_str(), &Db), Db, "open");
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=OFF");
        Exec("CREATE TABLE postings(term TEXT, mfn INTEGER, tag INTEGER, occ INTEGER, pos INTEGER,"
             " PRIMARY KEY(term, mfn, tag, occ, pos)) WITHOUT ROWID");
        Check(sqlite3_prepare_v2(Db, "INSERT INTO postings VALUES(?1, ?2, ?3, ?4, ?5)", -1, &Insert, nullptr), Db,
              "prepare");
        Check(sqlite3_prepare_v2(Db, "SELECT count(*) FROM postings WHERE term = ?1", -1, &Count, nullptr), Db,
              "prepare");
    }
    void Exec(const char* sql) { Check(sqlite3_exec(Db, sql, nullptr, nullptr, nullptr), Db, sql); }
    void Add(const std::string& term, uint32_t mfn, uint32_t tag, uint32_t occ, uint32_t pos) {
        sqlite3_bind_text(Insert, 1, term.data(), static_cast<int>(term.size()), SQLITE_STATIC);
        sqlite3_bind_int64(Insert, 2, mfn);
        sqlite3_bind_int64(Insert, 3, tag);
        sqlite3_bind_int64(Insert, 4, occ);
        sqlite3_bind_int64(Insert, 5, pos);
        Check(sqlite3_step(Insert), Db, "insert");
        sqlite3_reset(Insert);
    }
    int64_t Postings(const std::string& term) {
        sqlite3_bind_text(Count, 1, term.data(), static_cast<int>(term.size()), SQLITE_STATIC);
        Check(sqlite3_step(Count), Db, "count");
        const int64_t n = sqlite3_column_int64(Count, 0);
        sqlite3_reset(Count);
        return n;
    }
    ~TSqlite() {
        sqlite3_finalize(Insert);
        sqlite3_finalize(Count);
        sqlite3_close(Db);
    }
};

struct TFixture {
    std::string Dir;
    std::string Base;
    TDbSpace* Writer = nullptr;
    TDbSpace* Reader = nullptr;
    TSqlite Sql;
    uint32_t NextMfn = 2;
    uint32_t NewTerms = 0;
    uint32_t SqlNextMfn = 2;
    uint32_t SqlNewTerms = 0;

    TFixture() {
        const char* tmp = std::getenv("TMPDIR");
        Dir = std::string(tmp != nullptr ? tmp : "/tmp") + "/tolma_bench_inv_" + std::to_string(::getpid());
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
        Base = Dir + "/dict";
        for (const char* ext : {".n01", ".l01", ".ifp"}) std::fclose(std::fopen((Base + ext).c_str(), "wb"));
        Writer = tolma::CreateContext();
        if (tolma::OpenInvertedFileForUpdate(*Writer, Base.c_str()) != 0) std::abort();
        Sql.Open(Dir + "/sqlite.db");
        {
            tolma::TInvertedBatch batch(*Writer);
            Sql.Exec("BEGIN");
            for (uint32_t i = 0; i < kTerms; ++i) {
                const std::string term = TermName(i);
                if (tolma::InsertTermPosting(*Writer, term.c_str(), tolma::TPosting{1, 200, 1, i % 50}) != 0) {
                    std::abort();
                }
                Sql.Add(term, 1, 200, 1, i % 50);
            }
            for (uint32_t m = 1; m <= kHeavyPostings; ++m) {
                if (tolma::InsertTermPosting(*Writer, "HEAVY", tolma::TPosting{m, 200, 1, 1}) != 0) std::abort();
            }
            Sql.Exec("COMMIT");
        }
        {
            // One more change committed through the database's journal, which
            // makes it (every database the loader and the gateway write has
            // one): the reader then reads at its commit sequence, as theirs do.
            tolma::TWriterLock lock(tolma::DatabaseMutexName(std::string_view(Writer->InvPath)), tolma::kWaitForever,
                                    tolma::DatabaseJournalPath(*Writer));
            if (tolma::InsertTermPosting(*Writer, "JOURNALED", tolma::TPosting{1, 200, 1, 1}) != 0 || !lock.Unlock()) {
                std::abort();
            }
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

void SetCalls(benchmark::State& state, const TCallCounter& counter) {
    state.counters["syscalls_per_op"] =
        benchmark::Counter(static_cast<double>(counter.Calls()) / static_cast<double>(state.iterations()));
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

void BM_SqliteFindExactTerm(benchmark::State& state) {
    TFixture& f = Fixture();
    std::mt19937 rng(1);
    uint64_t checksum = 0;
    for (auto _ : state) {
        const int64_t n = f.Sql.Postings(TermName(rng() % kTerms));
        checksum += static_cast<uint64_t>(n > 0) + static_cast<uint64_t>(n);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_SqliteFindExactTerm)->Unit(benchmark::kMicrosecond);

#ifdef TOLMA_BENCH_LMDB
// The dictionary's terms as LMDB keys (bytes of the term, default order), each
// with its posting count as a native 4-byte value. Each lookup is a read
// transaction of its own: one read-only handle is renewed before the mdb_get
// and reset after it, as LMDB readers reuse a handle; the count is read out of
// the value before the reset.
void FillLmdb(bench_lmdb::TLmdbStore& store) {
    const auto put = [&](const std::string& term, uint32_t postings) {
        store.Put(term.data(), term.size(), &postings, sizeof postings, 0);
    };
    for (uint32_t i = 0; i < kTerms; ++i) put(TermName(i), 1);
    put("HEAVY", kHeavyPostings);
    store.Commit();
}

// The fixture's terms in LMDB, filled at the first use.
bench_lmdb::TLmdbStore& LmdbStore() {
    static bench_lmdb::TLmdbStore store(Fixture().Dir + "/lmdb", 0);
    static const bool filled = (FillLmdb(store), true);
    (void)filled;
    return store;
}

void BM_LmdbFindExactTerm(benchmark::State& state) {
    bench_lmdb::TLmdbStore& store = LmdbStore();
    std::mt19937 rng(1);
    uint64_t checksum = 0;
    for (auto _ : state) {
        const std::string term = TermName(rng() % kTerms);
        uint32_t postings = 0;
        const bool found = store.Get(term.data(), term.size(),
                                     [&](const MDB_val& value) { std::memcpy(&postings, value.mv_data, sizeof postings); });
        checksum += static_cast<uint64_t>(found) + postings;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["checksum"] = static_cast<double>(checksum);
}
BENCHMARK(BM_LmdbFindExactTerm)->Unit(benchmark::kMicrosecond);

// ---- Exact-term lookups interleaved with LMDB --------------------------------
//
// Both sides in the same seconds of a shared machine: blocks that each run the
// same random keys through the engine and through LMDB, one after the other,
// which side first alternating from block to block. Two kinds of lookup: the
// term found or not (Tolmafind; mdb_get), and found with its posting count
// (Tolmafind and Tolmanposts; mdb_get and the value read). The keys of a block
// are made before it is timed. Ratios are LMDB's time over the engine's: 1.00
// or more means the engine is at least as fast.

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string LoadAverage() {
    char text[128] = "?";
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fgets(text, sizeof text, f) == nullptr) std::strcpy(text, "?");
        std::fclose(f);
    }
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Processor and wall seconds of one side's run over a block's keys, and what
// its lookups found (the checksum both sides must agree on).
struct TSideTime {
    double Cpu = 0;
    double Wall = 0;
    uint64_t Checksum = 0;
};

TSideTime EngineLookups(const std::vector<std::string>& keys, bool counts) {
    TFixture& f = Fixture();
    char key[256];
    TSideTime t;
    const double cpu = ThreadSeconds(), wall = WallSeconds();
    for (const std::string& term : keys) {
        std::memcpy(key, term.c_str(), term.size() + 1);
        const bool found = Tolmafind(f.Reader, key) == 0;
        t.Checksum += found;
        if (counts && found) t.Checksum += static_cast<uint64_t>(Tolmanposts(f.Reader));
    }
    t.Cpu = ThreadSeconds() - cpu;
    t.Wall = WallSeconds() - wall;
    return t;
}

TSideTime LmdbLookups(const std::vector<std::string>& keys, bool counts) {
    bench_lmdb::TLmdbStore& store = LmdbStore();
    TSideTime t;
    const double cpu = ThreadSeconds(), wall = WallSeconds();
    for (const std::string& term : keys) {
        uint32_t postings = 0;
        const bool found = store.Get(term.data(), term.size(), [&](const MDB_val& value) {
            if (counts) std::memcpy(&postings, value.mv_data, sizeof postings);
        });
        t.Checksum += static_cast<uint64_t>(found) + postings;
    }
    t.Cpu = ThreadSeconds() - cpu;
    t.Wall = WallSeconds() - wall;
    return t;
}

// Runs `blocks` blocks of `perBlock` lookups of each kind and prints each
// block's times and ratio, then per kind the ratio of the totals and the
// median and spread of the blocks' ratios. Answers false when the two sides
// found different things.
bool RunInterleavedLookups(int blocks, int perBlock) {
    Fixture();
    LmdbStore();
    std::printf("exact-term lookups interleaved with LMDB: %d blocks of %d lookups a side and kind; load %s\n", blocks,
                perBlock, LoadAverage().c_str());
    bool agree = true;
    for (const bool counts : {false, true}) {
        const char* kind = counts ? "found, with its posting count" : "found or not";
        double engineCpu = 0, lmdbCpu = 0, engineWall = 0, lmdbWall = 0;
        std::vector<double> ratios;
        for (int b = 0; b < blocks; ++b) {
            std::mt19937 rng(1000 + static_cast<unsigned>(b));
            std::vector<std::string> keys;
            keys.reserve(static_cast<size_t>(perBlock));
            for (int i = 0; i < perBlock; ++i) {
                // One key in 16 is not a term.
                keys.push_back(i % 16 == 15 ? TermName(rng() % kTerms) + "X" : TermName(rng() % kTerms));
            }
            TSideTime engine, lmdb;
            if (b % 2 == 0) {
                engine = EngineLookups(keys, counts);
                lmdb = LmdbLookups(keys, counts);
            } else {
                lmdb = LmdbLookups(keys, counts);
                engine = EngineLookups(keys, counts);
            }
            if (engine.Checksum != lmdb.Checksum) agree = false;
            engineCpu += engine.Cpu;
            lmdbCpu += lmdb.Cpu;
            engineWall += engine.Wall;
            lmdbWall += lmdb.Wall;
            ratios.push_back(lmdb.Cpu / engine.Cpu);
            std::printf("  %-30s block %d (%s first): processor engine %.3f us, LMDB %.3f us a lookup: %.2fx%s\n", kind,
                        b + 1, b % 2 == 0 ? "engine" : "LMDB", engine.Cpu * 1e6 / perBlock, lmdb.Cpu * 1e6 / perBlock,
                        lmdb.Cpu / engine.Cpu, engine.Checksum == lmdb.Checksum ? "" : "  (answers differ)");
        }
        std::sort(ratios.begin(), ratios.end());
        std::printf("ratio LMDB/engine %-30s processor: totals %.2fx, blocks median %.2fx (%.2f to %.2f); wall: totals %.2fx\n",
                    kind, lmdbCpu / engineCpu, ratios[ratios.size() / 2], ratios.front(), ratios.back(),
                    lmdbWall / engineWall);
    }
    std::printf("load at the end %s%s\n", LoadAverage().c_str(), agree ? "" : "; the two sides' answers DIFFER");
    return agree;
}
#endif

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
    tolma::TInvertedBatch batch(*f.Writer);
    TCallCounter counter;
    for (auto _ : state) {
        const std::string term = TermName(rng() % kTerms);
        // Ascending MFNs, as actualization of new records adds them.
        failures += tolma::InsertTermPosting(*f.Writer, term.c_str(), tolma::TPosting{f.NextMfn++, 200, 1, 1}) != 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = static_cast<double>(failures);
    SetCalls(state, counter);
}
BENCHMARK(BM_InsertPostingExistingTerm)->Unit(benchmark::kMicrosecond);

void BM_SqliteInsertPostingExistingTerm(benchmark::State& state) {
    TFixture& f = Fixture();
    std::mt19937 rng(2);
    for (auto _ : state) f.Sql.Add(TermName(rng() % kTerms), f.SqlNextMfn++, 200, 1, 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteInsertPostingExistingTerm)->Unit(benchmark::kMicrosecond);

void BM_InsertNewTerm(benchmark::State& state) {
    TFixture& f = Fixture();
    uint64_t failures = 0;
    tolma::TInvertedBatch batch(*f.Writer);
    TCallCounter counter;
    for (auto _ : state) {
        const std::string term = "NEW" + TermName(kTerms + f.NewTerms++);
        failures += tolma::InsertTermPosting(*f.Writer, term.c_str(), tolma::TPosting{7, 200, 1, 1}) != 0;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = static_cast<double>(failures);
    SetCalls(state, counter);
}
BENCHMARK(BM_InsertNewTerm)->Unit(benchmark::kMicrosecond);

void BM_SqliteInsertNewTerm(benchmark::State& state) {
    TFixture& f = Fixture();
    for (auto _ : state) f.Sql.Add("NEW" + TermName(kTerms + f.SqlNewTerms++), 7, 200, 1, 1);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SqliteInsertNewTerm)->Unit(benchmark::kMicrosecond);

// ---- Durability levels next to SQLite with the same syncs per commit ------
//
// One posting per commit (the engine outside an update batch; SQLite one row
// per transaction): into
// existing terms and as new terms, at each durability level next to SQLite at
// the setting that syncs as often per commit (none: WAL, synchronous=OFF;
// ordered: WAL, synchronous=FULL; full: rollback journal, synchronous=FULL).
// Then batched writes at the level ordered (one update batch) next to SQLite
// with one transaction (WAL, synchronous=FULL). Levels that sync write fewer
// postings, since each sync waits for the disk.
const char* const kLevelNames[] = {"none", "ordered", "full"};
int64_t DurablePostings(int64_t level) { return level == 0 ? 20000 : 300; }

// SQLite's settings for a level; the connection is the fixture's.
void SetSqliteLevel(TSqlite& sql, int64_t level) {
    sql.Exec(level == 2 ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL");
    sql.Exec(level == 0 ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=FULL");
}

// The writer lock and journal of the fixture's database.
std::string WriterLockName(TFixture& f) { return tolma::DatabaseMutexName(std::string_view(f.Writer->InvPath)); }
std::string WriterJournal(TFixture& f) { return tolma::DatabaseJournalPath(*f.Writer); }

// Inserts through the engine one posting per commit at `level`.
void DurableInsert(benchmark::State& state, bool newTerms) {
    TFixture& f = Fixture();
    const int64_t level = state.range(0);
    const int64_t count = DurablePostings(level);
    std::mt19937 rng(3);
    uint64_t failures = 0;
    TolmaDurability(static_cast<int32_t>(level));
    for (auto _ : state) {
        for (int64_t i = 0; i < count; ++i) {
            const std::string term =
                newTerms ? "DUR" + TermName(2 * kTerms + f.NewTerms++) : TermName(rng() % kTerms);
            const uint32_t mfn = newTerms ? 7 : f.NextMfn++;
            // One commit: the database's writer lock around the insertion, as
            // the exported insertion holds it.
            tolma::TWriterLock lock(WriterLockName(f), tolma::kWaitForever, WriterJournal(f));
            failures += tolma::InsertTermPosting(*f.Writer, term.c_str(), tolma::TPosting{mfn, 200, 1, 1}) != 0;
            failures += !lock.Unlock();
        }
    }
    TolmaDurability(0);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["failures"] = static_cast<double>(failures);
}
void BM_DurableExistingTerm(benchmark::State& state) { DurableInsert(state, false); }
void BM_DurableNewTerm(benchmark::State& state) { DurableInsert(state, true); }
BENCHMARK(BM_DurableExistingTerm)->ArgName("level")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DurableNewTerm)->ArgName("level")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void SqliteDurableInsert(benchmark::State& state, bool newTerms) {
    TFixture& f = Fixture();
    const int64_t level = state.range(0);
    const int64_t count = DurablePostings(level);
    std::mt19937 rng(3);
    SetSqliteLevel(f.Sql, level);
    for (auto _ : state) {
        for (int64_t i = 0; i < count; ++i) {
            if (newTerms) f.Sql.Add("DUR" + TermName(2 * kTerms + f.SqlNewTerms++), 7, 200, 1, 1);
            else f.Sql.Add(TermName(rng() % kTerms), f.SqlNextMfn++, 200, 1, 1);
        }
    }
    SetSqliteLevel(f.Sql, 0);
    state.SetItemsProcessed(state.iterations() * count);
}
void BM_SqliteDurableExistingTerm(benchmark::State& state) { SqliteDurableInsert(state, false); }
void BM_SqliteDurableNewTerm(benchmark::State& state) { SqliteDurableInsert(state, true); }
BENCHMARK(BM_SqliteDurableExistingTerm)->ArgName("level")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteDurableNewTerm)->ArgName("level")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Batched: 2,000 postings (into existing terms, or 500 new terms) in one
// update batch at the level ordered, next to one SQLite transaction with
// synchronous=FULL.
constexpr int64_t kBatchPostings = 2000;
constexpr int64_t kBatchNewTerms = 500;
void BatchedInsert(benchmark::State& state, bool newTerms) {
    TFixture& f = Fixture();
    std::mt19937 rng(4);
    uint64_t failures = 0;
    TolmaDurability(1);
    const int64_t count = newTerms ? kBatchNewTerms : kBatchPostings;
    for (auto _ : state) {
        // One commit: the writer lock held across the batch.
        tolma::TWriterLock lock(WriterLockName(f), tolma::kWaitForever, WriterJournal(f));
        tolma::TInvertedBatch batch(*f.Writer);
        for (int64_t i = 0; i < count; ++i) {
            const std::string term = newTerms ? "BAT" + TermName(3 * kTerms + f.NewTerms++) : TermName(rng() % kTerms);
            const uint32_t mfn = newTerms ? 7 : f.NextMfn++;
            failures += tolma::InsertTermPosting(*f.Writer, term.c_str(), tolma::TPosting{mfn, 200, 1, 1}) != 0;
        }
    }
    TolmaDurability(0);
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["failures"] = static_cast<double>(failures);
}
void SqliteBatchedInsert(benchmark::State& state, bool newTerms) {
    TFixture& f = Fixture();
    std::mt19937 rng(4);
    SetSqliteLevel(f.Sql, 1);
    const int64_t count = newTerms ? kBatchNewTerms : kBatchPostings;
    for (auto _ : state) {
        f.Sql.Exec("BEGIN");
        for (int64_t i = 0; i < count; ++i) {
            if (newTerms) f.Sql.Add("BAT" + TermName(3 * kTerms + f.SqlNewTerms++), 7, 200, 1, 1);
            else f.Sql.Add(TermName(rng() % kTerms), f.SqlNextMfn++, 200, 1, 1);
        }
        f.Sql.Exec("COMMIT");
    }
    SetSqliteLevel(f.Sql, 0);
    state.SetItemsProcessed(state.iterations() * count);
}
void BM_BatchedExistingTerm(benchmark::State& state) { BatchedInsert(state, false); }
void BM_BatchedNewTerm(benchmark::State& state) { BatchedInsert(state, true); }
void BM_SqliteBatchedExistingTerm(benchmark::State& state) { SqliteBatchedInsert(state, false); }
void BM_SqliteBatchedNewTerm(benchmark::State& state) { SqliteBatchedInsert(state, true); }
BENCHMARK(BM_BatchedExistingTerm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteBatchedExistingTerm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BatchedNewTerm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SqliteBatchedNewTerm)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the runs as the console reporter does and keeps each one's time per
// operation for the ratios.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.iterations <= 0) continue;
            Seconds_[run.benchmark_name()] = run.real_accumulated_time / run.iterations;
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) Rates_[run.benchmark_name()] = items->second;
        }
    }
    void PrintRatio(const char* label, const std::string& ours, const std::string& theirs) const {
        const auto a = Seconds_.find(ours), b = Seconds_.find(theirs);
        if (a == Seconds_.end() || b == Seconds_.end() || a->second <= 0) return;
        std::printf("ratio %-32s %.2f (engine %.2f us, SQLite %.2f us per operation)\n", label, b->second / a->second,
                    a->second * 1e6, b->second * 1e6);
    }

    // Lookups per second of two runs (from their real time) and the engine's
    // ratio to the peer: 1.00 or more means the engine is at least as fast.
    void PrintLookupRates(const char* label, const std::string& ours, const std::string& theirs, const char* peer,
                          const char* setting) const {
        const auto a = Seconds_.find(ours), b = Seconds_.find(theirs);
        if (a == Seconds_.end() || b == Seconds_.end() || a->second <= 0 || b->second <= 0) return;
        std::printf("lookups/s %-29s engine %10.0f  %-6s %10.0f  ratio %5.2fx  (%s: %s)\n", label, 1 / a->second,
                    peer, 1 / b->second, b->second / a->second, peer, setting);
    }

    // Writes per second of two runs and their ratio.
    void PrintRates(const char* label, const std::string& ours, const std::string& theirs, const char* setting) const {
        const auto a = Rates_.find(ours), b = Rates_.find(theirs);
        if (a == Rates_.end() || b == Rates_.end() || b->second <= 0) return;
        std::printf("writes/s %-30s engine %10.0f  SQLite %10.0f  ratio %5.2fx  (SQLite: %s)\n", label, a->second,
                    b->second, a->second / b->second, setting);
    }

private:
    std::map<std::string, double> Seconds_;
    std::map<std::string, double> Rates_;
};

}  // namespace

// Takes "--interleaved_lookups=BLOCKS[:LOOKUPS]" out of the arguments: 0
// when it is not there.
int InterleavedArgument(int& argc, char** argv, int& perBlock) {
    constexpr const char* kFlag = "--interleaved_lookups=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) != 0) continue;
        char* rest = nullptr;
        const long blocks = std::strtol(argv[i] + std::strlen(kFlag), &rest, 10);
        if (rest != nullptr && *rest == ':') perBlock = static_cast<int>(std::strtol(rest + 1, nullptr, 10));
        for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
        --argc;
        return blocks > 0 ? static_cast<int>(blocks) : 0;
    }
    return 0;
}

int main(int argc, char** argv) {
    int perBlock = 200000;
    const int blocks = InterleavedArgument(argc, argv, perBlock);
    if (blocks > 0) {
#ifdef TOLMA_BENCH_LMDB
        TolmaDurability(0);
        return RunInterleavedLookups(blocks, perBlock > 0 ? perBlock : 200000) ? 0 : 1;
#else
        std::fprintf(stderr, "built without LMDB: no interleaved lookups\n");
        return 1;
#endif
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TRatioReporter reporter;
    // The workloads compare with SQLite that syncs nothing unless they set
    // a durability level of their own.
    TolmaDurability(0);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("posting into existing term", "BM_InsertPostingExistingTerm", "BM_SqliteInsertPostingExistingTerm");
    reporter.PrintRatio("new term", "BM_InsertNewTerm", "BM_SqliteInsertNewTerm");
    reporter.PrintRatio("exact-term lookup", "BM_FindExactTerm", "BM_SqliteFindExactTerm");
    reporter.PrintLookupRates("exact-term lookup", "BM_FindExactTerm", "BM_SqliteFindExactTerm", "SQLite",
                              "prepared count(*) per term, WAL");
    reporter.PrintLookupRates("exact-term lookup", "BM_FindExactTerm", "BM_LmdbFindExactTerm", "LMDB",
                              "read transaction renewed and reset per lookup, mdb_get");
    static const char* const kSettings[] = {"WAL, sync OFF", "WAL, sync FULL", "rollback, sync FULL"};
    for (int level = 0; level < 3; ++level) {
        const std::string arg = "/level:" + std::to_string(level) + "/iterations:1/real_time";
        for (const char* workload : {"ExistingTerm", "NewTerm"}) {
            const std::string label = std::string(workload) + " at " + kLevelNames[level];
            reporter.PrintRates(label.c_str(), std::string("BM_Durable") + workload + arg,
                                std::string("BM_SqliteDurable") + workload + arg, kSettings[level]);
        }
    }
    reporter.PrintRates("batched ExistingTerm, ordered", "BM_BatchedExistingTerm/iterations:1/real_time",
                        "BM_SqliteBatchedExistingTerm/iterations:1/real_time", "one transaction, WAL, sync FULL");
    reporter.PrintRates("batched NewTerm, ordered", "BM_BatchedNewTerm/iterations:1/real_time",
                        "BM_SqliteBatchedNewTerm/iterations:1/real_time", "one transaction, WAL, sync FULL");
    benchmark::Shutdown();
    return 0;
}
