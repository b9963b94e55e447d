// Loading a catalogue: the 100,000-record corpus of corpus_generator (one ISO
// 2709 file) loaded by tools/tolma_load as it loads by default (no record
// synced on its own, every file synced once at the end), once with a guarded
// write and its actualization per record and once in bulk (--bulk, a sync
// after each list), beside SQLite FTS5 indexing the same records' texts (WAL,
// synchronous=OFF) with one commit per row and in one transaction. Each pair
// runs in blocks, the two sides one after the other within a block (which
// side first alternates), so that both meet the machine's load of the same
// seconds: per block the processor seconds of each side and their ratio,
// then the ratio of the totals (ours / FTS5; the goal is 4x for both pairs)
// and the spread of the blocks' ratios. Also the peak memory of each load
// (resident, and the anonymous part of it: the goal is below 256 MB), and for
// both loads the dictionary's terms, postings, a hash of them (equal for both
// loads) and the number of records left not actualized (0). Then the cost of
// the crash guarantee: the per-record load at the level ordered beside FTS5's
// per-row commits with synchronous=FULL (WAL), both on the first 5,000
// records at most (every commit waits for the disk), once.
//   bench_load_corpus [--bulk] [--blocks N] [RECORDS]
//     --bulk      only the bulk pair (--bulk beside one transaction)
//     --blocks N  blocks of each pair (default 3)
//     RECORDS     default TOLMA_BENCH_RECORDS, else 100000
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/corpus_generator.h"
#include "include/tolma64.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Records loaded with every commit synced.
constexpr int32_t kSyncedRecords = 5000;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Processor seconds (user and system) of this process so far.
double CpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Wall and processor seconds of a run. On a machine that other work keeps
// busy the processor seconds vary much less than the wall time, so both
// ratios are printed.
struct TTimes {
    double Wall = 0;
    double Cpu = 0;
};

struct TRun {
    double Seconds = 0;
    double Cpu = 0;       // user and system seconds
    long PeakKb = 0;      // resident, pages of the mapped files included
    long PeakAnonKb = 0;  // anonymous resident memory (heap, stacks), sampled
    int Status = -1;
};

// The anonymous resident memory of a running process (RssAnon of
// /proc/PID/status), in KiB; 0 when it cannot be read.
long AnonymousKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("RssAnon:", 0) == 0) return std::atol(line.c_str() + 8);
    }
    return 0;
}

// Runs the loader; its wall time and peak resident memory, the anonymous part
// sampled every 10 ms while it runs.
TRun RunLoader(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    TRun run;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return run;
    int status = 0;
    struct rusage usage {};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done != 0) return run;
        run.PeakAnonKb = std::max(run.PeakAnonKb, AnonymousKb(pid));
        ::usleep(10000);
    }
    run.Seconds = Since(start);
    run.Cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.PeakKb = usage.ru_maxrss;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// FTS5 indexing the rows with a commit per row or in one transaction; synchronous
// is OFF (nothing forced) or FULL (each commit synced).
TTimes RunFts5(const std::string& path, const std::vector<std::vector<std::string>>& rows, bool oneTransaction,
               bool synced = false) {
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return {-1, -1};
    sqlite3_exec(db, synced ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                            : "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE VIRTUAL TABLE records USING fts5(authors, title, subjects, abstract)", nullptr, nullptr,
                 nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr);
    const auto start = Clock::now();
    const double cpu = CpuSeconds();
    if (oneTransaction) sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& row : rows) {
        for (int c = 0; c < 4; ++c) {
            const std::string& text = row[static_cast<size_t>(c)];
            sqlite3_bind_text(insert, c + 1, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    if (oneTransaction) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    const TTimes times{Since(start), CpuSeconds() - cpu};
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return times;
}

// The dictionary: terms, postings and a hash of every term with its count.
struct TDictionary {
    int64_t Terms = 0;
    int64_t Postings = 0;
    uint64_t Hash = 1469598103934665603ull;
    int32_t NotActualized = -1;
};

TDictionary ReadDictionary(const std::string& base) {
    TDictionary d;
    TDbSpace* r = Tolmainit();
    if (Tolmainitmst(r, base.c_str(), 1) != 0 || Tolmainitterm(r, base.c_str()) != 0) {
        Tolmaclose(r);
        return d;
    }
    char key[512] = "";
    int32_t rc = Tolmafind(r, key);
    std::string last;
    while (rc != -203 && rc != -401 && key[0] != '\0') {
        if (last != key) {
            last = key;
            const int32_t n = Tolmanposts(r);
            ++d.Terms;
            d.Postings += n;
            for (const char* p = key; *p != '\0'; ++p) d.Hash = (d.Hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
            d.Hash = (d.Hash ^ static_cast<uint64_t>(n)) * 1099511628211ull;
        }
        rc = Tolmanxtterm(r, key);
    }
    TIntList* pending = TolmaIntListCreate();
    TolmaNotActList(r, pending);
    d.NotActualized = TolmaIntListCount(pending);
    TolmaIntListFree(pending);
    Tolmaclose(r);
    return d;
}

// The blocks of one pair: each side's wall and processor seconds.
struct TPair {
    std::vector<TTimes> Peer;
    std::vector<TTimes> Ours;
};

// Prints the pair's blocks, the ratio of the processor totals and the spread
// of the blocks' ratios.
void ReportPair(const char* name, const char* peer, const TPair& pair, int32_t records, const char* goal) {
    double peerCpu = 0, oursCpu = 0, peerWall = 0, oursWall = 0;
    double lowest = 1e300, highest = 0;
    for (size_t b = 0; b < pair.Ours.size(); ++b) {
        const double ratio = pair.Ours[b].Cpu / pair.Peer[b].Cpu;
        std::printf("  block %zu: %s processor %.2f s (wall %.2f s), %s processor %.2f s (wall %.2f s): %.2fx\n", b + 1,
                    name, pair.Ours[b].Cpu, pair.Ours[b].Wall, peer, pair.Peer[b].Cpu, pair.Peer[b].Wall, ratio);
        peerCpu += pair.Peer[b].Cpu;
        oursCpu += pair.Ours[b].Cpu;
        peerWall += pair.Peer[b].Wall;
        oursWall += pair.Ours[b].Wall;
        lowest = std::min(lowest, ratio);
        highest = std::max(highest, ratio);
    }
    const double blocks = static_cast<double>(pair.Ours.size());
    std::printf("%s beside %s, %zu blocks: processor ratio of the totals %.2fx (blocks %.2f to %.2fx; goal %s), "
                "wall ratio %.2fx; %.0f records/s a block\n",
                name, peer, pair.Ours.size(), oursCpu / peerCpu, lowest, highest, goal, oursWall / peerWall,
                records * blocks / oursWall);
}

void ReportLoad(const char* name, const TRun& run, const TDictionary& d) {
    std::printf("%-22s peak %ld MB, anonymous %ld MB (goal < 256)  exit %d\n", name, run.PeakKb / 1024,
                run.PeakAnonKb / 1024, run.Status);
    std::printf("%-22s terms %lld, postings %lld, hash %016llx, not actualized %d\n", "", static_cast<long long>(d.Terms),
                static_cast<long long>(d.Postings), static_cast<unsigned long long>(d.Hash), d.NotActualized);
}

}  // namespace

int main(int argc, char** argv) {
    int32_t count = 100000;
    int32_t blocks = 3;
    bool bulkOnly = false;
    if (const char* env = std::getenv("TOLMA_BENCH_RECORDS"); env != nullptr && std::atoi(env) > 0) count = std::atoi(env);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--bulk") bulkOnly = true;
        else if (a == "--blocks" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) blocks = std::atoi(argv[++i]);
        else if (std::atoi(argv[i]) > 0) count = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: bench_load_corpus [--bulk] [--blocks N] [RECORDS]\n");
            return 2;
        }
    }
    std::string pattern = "/tmp/tolma_bench_load_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::string dir = pattern;
    const std::string locks = dir + "/locks";
    std::filesystem::create_directory(locks);
    const std::string corpus = dir + "/corpus";
    std::ofstream(corpus + ".fst", std::ios::binary) << bench_corpus::kCorpusIndexDefinition;
    std::ofstream(corpus + ".stw", std::ios::binary) << bench_corpus::kCorpusStopWords;
    if (!bench_corpus::WriteCorpus(corpus + ".iso", count)) return 1;
    std::printf("corpus: %d records, %lld bytes of ISO 2709\n", count,
                static_cast<long long>(std::filesystem::file_size(corpus + ".iso")));

    std::vector<std::vector<std::string>> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) rows.push_back(bench_corpus::RecordColumns(bench_corpus::MakeRecord(static_cast<uint32_t>(i))));

    tolma_set_host_folders(locks.c_str(), nullptr);
    const std::string loader = TOLMA_LOAD_PATH;
    // level nullptr: the loader's default. Each load into a database of its own.
    const auto load = [&](const char* level, const std::string& db, bool bulk, const std::string& file) {
        std::vector<std::string> args{loader, "--stem", "--locks", locks};
        if (level != nullptr) args.insert(args.end(), {"--durability", level});
        if (bulk) args.emplace_back("--bulk");
        args.insert(args.end(), {dir + "/" + db, corpus, file});
        return RunLoader(args);
    };
    const auto remove = [&](const std::string& db) {
        for (const char* ext : {".mst", ".xrf", ".n01", ".l01", ".ifp", ".jnl", ".lck", ".loaded", ".clean"})
            std::filesystem::remove(dir + "/" + db + ext);
    };
    // A pair in blocks, the first block's load kept for its dictionary (with
    // the status of a block that failed).
    const auto pair = [&](const char* db, bool bulk, TRun& kept) {
        TPair p;
        for (int32_t b = 0; b < blocks; ++b) {
            const std::string name = b == 0 ? std::string(db) : std::string(db) + "-again";
            remove(name);
            const auto peer = [&]() { return RunFts5(dir + "/" + db + ".sqlite", rows, bulk); };
            const auto ours = [&]() {
                const TRun run = load(nullptr, name, bulk, corpus + ".iso");
                if (b == 0) kept = run;
                if (run.Status != 0) kept.Status = run.Status;  // any block's failure fails the pair
                return TTimes{run.Seconds, run.Cpu};
            };
            // Which side goes first alternates from block to block.
            if (b % 2 == 0) {
                p.Peer.push_back(peer());
                p.Ours.push_back(ours());
            } else {
                p.Ours.push_back(ours());
                p.Peer.push_back(peer());
            }
        }
        remove(std::string(db) + "-again");
        return p;
    };
    // A pair run and reported; true when every load of it succeeded.
    const auto compare = [&](const char* title, const char* db, bool bulk, const char* name, const char* peer) {
        std::printf("%s\n", title);
        TRun kept;
        const TPair p = pair(db, bulk, kept);
        ReportPair(name, peer, p, count, "<= 4x");
        ReportLoad(name, kept, ReadDictionary(dir + "/" + db));
        return kept.Status == 0;
    };
    bool ok = true;
    if (!bulkOnly) {
        ok = compare("the loader's default (a sync per file at the end) beside FTS5's per-row commits, synchronous=OFF:",
                     "each", false, "tolma_load per record", "FTS5 per-row commits");
    }
    ok = compare("tolma_load --bulk beside FTS5 in one transaction, synchronous=OFF:", "bulk", true, "tolma_load --bulk",
                 "FTS5 one transaction") && ok;
    if (!bulkOnly) {
        const int32_t synced = std::min(count, kSyncedRecords);
        rows.resize(static_cast<size_t>(synced));
        const TTimes ftsFull = RunFts5(dir + "/full.sqlite", rows, false, true);
        if (synced < count && !bench_corpus::WriteCorpus(corpus + "-synced.iso", synced)) return 1;
        std::printf("durability ordered beside synchronous=FULL (the cost of the crash guarantee), first %d records:\n",
                    synced);
        std::printf("%-22s %8.2f s  %8.0f records/s  processor %.2f s\n", "fts5 per-row, FULL", ftsFull.Wall,
                    synced / ftsFull.Wall, ftsFull.Cpu);
        const TRun ordered = load("ordered", "ordered", false, synced < count ? corpus + "-synced.iso" : corpus + ".iso");
        std::printf("%-22s %8.2f s  %8.0f records/s  processor %.2f s: ratio %.2fx (wall %.2fx)\n", "per record, ordered",
                    ordered.Seconds, synced / ordered.Seconds, ordered.Cpu, ordered.Cpu / ftsFull.Cpu,
                    ordered.Seconds / ftsFull.Wall);
        ReportLoad("per record, ordered", ordered, ReadDictionary(dir + "/ordered"));
        ok = ok && ordered.Status == 0;
    }
    if (std::getenv("TOLMA_BENCH_KEEP") == nullptr) std::filesystem::remove_all(dir);
    else std::printf("kept in %s\n", dir.c_str());
    return ok ? 0 : 1;
}
