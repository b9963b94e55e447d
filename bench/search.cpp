// Boolean search latency on a 100,000-record catalogue, next to SQLite FTS5 over
// the same records: single terms, truncated terms with many keys, AND of two
// common terms, a same-occurrence phrase. The records (title, author, subject
// occurrences) come from a seeded generator with a skewed word distribution;
// the inverted file is written term by term through the insertion call, in
// one update batch and without syncing. After the Google Benchmark runs, each
// query is timed alone 200 times (a slow one for about two seconds, at least
// 20 times) and the median and 99th percentile of both engines are printed with their ratio,
// then each workload's engine-to-FTS5 time ratio over its queries' medians,
// with the goal for AND and phrase (at most 1.5 times FTS5's time).
// Every measure reports a hash of the MFNs found, so a fast but wrong run shows.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/search/search_driver.h"
#include "engine/search/term_source.h"
#include "engine/storage/term_insertion.h"
#include "include/tolma64.h"

namespace {

constexpr int32_t kRecords = 100000;
constexpr int32_t kVocabulary = 40000;

// One query in both languages.
struct TQuery {
    const char* Workload;
    std::string Tolma;
    std::string Fts;
};

// A field occurrence of a generated record: tag and its words.
struct TOccurrence {
    int32_t Tag;
    std::vector<int32_t> Words;
};

class TCatalogue {
public:
    TCatalogue() {
        MakeVocabulary();
        MakeRecords();
        const char* tmp = std::getenv("TMPDIR");
        Dir_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/tolma_bench_search_" + std::to_string(::getpid());
        std::filesystem::remove_all(Dir_);
        std::filesystem::create_directories(Dir_);
        WriteInvertedFile();
        WriteFtsTable();
        MakeQueries();
    }
    ~TCatalogue() {
        Tolmaclose(Space_);
        sqlite3_finalize(Select_);
        sqlite3_close(Db_);
        std::filesystem::remove_all(Dir_);
    }

    const std::vector<TQuery>& Queries() const { return Queries_; }
    int32_t LastTolmaHits() const { return Result_.Count; }
    int32_t LastFtsHits() const { return static_cast<int32_t>(Rows_.size()); }

    // Runs the query on the engine; answers a hash of the MFNs found.
    uint64_t RunTolma(const TQuery& q) {
        if (tolma::RunSearchExpression(tolma::LibrarySearchBuild(), Space_, q.Tolma, Result_) != 0) std::abort();
        return Hash(Result_.Items, Result_.Count);
    }

    // The same query on FTS5 (row ids ascending, as the engine answers).
    uint64_t RunFts(const TQuery& q) {
        sqlite3_reset(Select_);
        sqlite3_bind_text(Select_, 1, q.Fts.c_str(), -1, SQLITE_TRANSIENT);
        Rows_.clear();
        int rc;
        while ((rc = sqlite3_step(Select_)) == SQLITE_ROW) Rows_.push_back(sqlite3_column_int(Select_, 0));
        if (rc != SQLITE_DONE) {
            std::fprintf(stderr, "fts5: %s\n", sqlite3_errmsg(Db_));
            std::abort();
        }
        return Hash(Rows_.data(), static_cast<int32_t>(Rows_.size()));
    }

private:
    static uint64_t Hash(const int32_t* v, int32_t n) {
        uint64_t h = 1469598103934665603ull ^ static_cast<uint64_t>(n);
        for (int32_t i = 0; i < n; ++i) h = (h ^ static_cast<uint32_t>(v[i])) * 1099511628211ull;
        return h;
    }

    void MakeVocabulary() {
        static const char* kSyllables[] = {"BA", "KO", "RI", "NE", "TU", "MA", "LO", "SE", "DI", "VA", "PRO", "STA",
                                           "GRA", "NI", "TE", "RO", "LA", "MI", "ZE", "KU", "PA", "VO", "SHI", "DA"};
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> syllable(0, 23), length(2, 4);
        std::map<std::string, int> seen;
        while (static_cast<int32_t>(Words_.size()) < kVocabulary) {
            std::string w;
            for (int n = length(rng); n > 0; --n) w += kSyllables[syllable(rng)];
            if (seen.emplace(w, 0).second) Words_.push_back(w);
        }
    }

    // Words by a Zipf-like law: rank r drawn with weight 1 / (r + 10).
    void MakeRecords() {
        std::vector<double> weights(kVocabulary);
        for (int32_t r = 0; r < kVocabulary; ++r) weights[static_cast<size_t>(r)] = 1.0 / (r + 10.0);
        std::discrete_distribution<int32_t> word(weights.begin(), weights.end());
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> titleLength(5, 10), subjects(1, 3), subjectLength(2, 3);
        Records_.resize(kRecords);
        for (auto& record : Records_) {
            auto take = [&](int32_t tag, int n) {
                TOccurrence o{tag, {}};
                for (int i = 0; i < n; ++i) o.Words.push_back(word(rng));
                record.push_back(std::move(o));
            };
            take(200, titleLength(rng));
            take(700, 2);
            for (int s = subjects(rng); s > 0; --s) take(606, subjectLength(rng));
        }
    }

    void WriteInvertedFile() {
        const std::string base = Dir_ + "/cat";
        if (TolmainitNewDB(base.c_str()) != 0) std::abort();
        // Postings gathered per term, then written term by term in MFN order.
        std::vector<std::vector<tolma::TPosting>> postings(Words_.size());
        for (int32_t m = 0; m < kRecords; ++m) {
            std::map<int32_t, int32_t> occurrences;
            for (const TOccurrence& o : Records_[static_cast<size_t>(m)]) {
                const int32_t occ = ++occurrences[o.Tag];
                for (size_t p = 0; p < o.Words.size(); ++p) {
                    postings[static_cast<size_t>(o.Words[p])].push_back(
                        {static_cast<uint32_t>(m + 1), static_cast<uint32_t>(o.Tag), static_cast<uint32_t>(occ),
                         static_cast<uint32_t>(p + 1)});
                }
            }
        }
        TDbSpace* writer = Tolmainit();
        if (tolma::OpenInvertedFileForUpdate(*writer, base.c_str()) != 0) std::abort();
        size_t written = 0;
        // One update batch: the same writes, without reading back what the
        // writer already knows.
        tolma::TInvertedBatch batch(*writer);
        for (size_t w = 0; w < Words_.size(); ++w) {
            auto& list = postings[w];
            std::sort(list.begin(), list.end(), [](const tolma::TPosting& a, const tolma::TPosting& b) {
                return std::tie(a.Mfn, a.Tag, a.Occurrence, a.Position) <
                       std::tie(b.Mfn, b.Tag, b.Occurrence, b.Position);
            });
            list.erase(std::unique(list.begin(), list.end()), list.end());
            const std::string key = "K=" + Words_[w];
            for (const tolma::TPosting& p : list) {
                if (tolma::InsertTermPosting(*writer, key.c_str(), p) != 0) std::abort();
            }
            written += list.size();
            if (w % 5000 == 0) std::fprintf(stderr, "inverted file: %zu of %zu terms\r", w, Words_.size());
        }
        std::fprintf(stderr, "inverted file: %zu postings of %zu terms\n", written, Words_.size());
        tolma::EndInvertedBatch(*writer);
        Tolmaclose(writer);
        Space_ = Tolmainit();
        if (Tolmainitmst(Space_, base.c_str(), 1) != 0 || Tolmainitterm(Space_, base.c_str()) != 0) std::abort();
    }

    void WriteFtsTable() {
        if (sqlite3_open((Dir_ + "/cat.sqlite").c_str(), &Db_) != SQLITE_OK) std::abort();
        Exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
        Exec("CREATE VIRTUAL TABLE records USING fts5(title, author, subject, detail=full)");
        Exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Db_, "INSERT INTO records(rowid, title, author, subject) VALUES (?, ?, ?, ?)", -1, &insert,
                           nullptr);
        for (int32_t m = 0; m < kRecords; ++m) {
            std::string columns[3];
            for (const TOccurrence& o : Records_[static_cast<size_t>(m)]) {
                std::string& text = columns[o.Tag == 200 ? 0 : (o.Tag == 700 ? 1 : 2)];
                // Subject occurrences apart, so that no phrase runs across two.
                if (!text.empty()) text += " . ";
                for (int32_t w : o.Words) text += Words_[static_cast<size_t>(w)] + " ";
            }
            sqlite3_bind_int(insert, 1, m + 1);
            for (int c = 0; c < 3; ++c) sqlite3_bind_text(insert, c + 2, columns[c].c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
        Exec("INSERT INTO records(records) VALUES ('optimize')");
        sqlite3_prepare_v2(Db_, "SELECT rowid FROM records WHERE records MATCH ? ORDER BY rowid", -1, &Select_,
                           nullptr);
    }

    void Exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(Db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "sqlite: %s\n", error != nullptr ? error : "?");
            std::abort();
        }
    }

    static std::string Lower(std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // The most frequent words make the common terms; rarer ones the single terms.
    void MakeQueries() {
        for (int32_t r : {0, 50, 500, 5000}) {
            const std::string& w = Words_[static_cast<size_t>(r)];
            Queries_.push_back({"term", "K=" + w, Lower(w)});
        }
        for (const char* prefix : {"BA", "KO", "PRO"}) {
            Queries_.push_back({"truncated", std::string("K=") + prefix + "$", Lower(prefix) + "*"});
        }
        for (auto [a, b] : {std::pair{0, 1}, std::pair{2, 3}, std::pair{1, 4}}) {
            const std::string& x = Words_[static_cast<size_t>(a)];
            const std::string& y = Words_[static_cast<size_t>(b)];
            Queries_.push_back({"and", "K=" + x + " * K=" + y, Lower(x) + " AND " + Lower(y)});
        }
        // Same occurrence of a field: FTS5 keeps one text per column, so the
        // closest form is NEAR within the length of an occurrence.
        for (auto [a, b] : {std::pair{0, 1}, std::pair{3, 7}}) {
            const std::string& x = Words_[static_cast<size_t>(a)];
            const std::string& y = Words_[static_cast<size_t>(b)];
            Queries_.push_back({"phrase", "K=" + x + " (F) K=" + y, "NEAR(" + Lower(x) + " " + Lower(y) + ", 8)"});
        }
    }

    std::vector<std::string> Words_;
    std::vector<std::vector<TOccurrence>> Records_;
    std::string Dir_;
    TDbSpace* Space_ = nullptr;
    sqlite3* Db_ = nullptr;
    sqlite3_stmt* Select_ = nullptr;
    TIntList Result_;
    std::vector<int32_t> Rows_;
    std::vector<TQuery> Queries_;
};

TCatalogue& Catalogue() {
    static TCatalogue catalogue;
    return catalogue;
}

void RunWorkload(benchmark::State& state, const char* workload, bool fts) {
    TCatalogue& c = Catalogue();
    uint64_t hash = 0;
    for (auto _ : state) {
        for (const TQuery& q : c.Queries()) {
            if (std::string(q.Workload) != workload) continue;
            hash += fts ? c.RunFts(q) : c.RunTolma(q);
        }
    }
    state.counters["hash"] = static_cast<double>(hash % 1000000007u);
}

#define SEARCH_WORKLOAD(name, workload)                                                  \
    void BM_Tolma_##name(benchmark::State& s) { RunWorkload(s, workload, false); }      \
    void BM_Fts5_##name(benchmark::State& s) { RunWorkload(s, workload, true); }        \
    BENCHMARK(BM_Tolma_##name)->Unit(benchmark::kMicrosecond);                          \
    BENCHMARK(BM_Fts5_##name)->Unit(benchmark::kMicrosecond)

SEARCH_WORKLOAD(Term, "term");
SEARCH_WORKLOAD(Truncated, "truncated");
SEARCH_WORKLOAD(And, "and");
SEARCH_WORKLOAD(Phrase, "phrase");

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())) - 1));
    return v[i];
}

// The engine's time over FTS5's for AND and for phrase may be at most this.
constexpr double kGoalRatio = 1.5;

// Per workload: the sum of the engine's query medians and of FTS5's, and the
// ratio of the two (below 1.00 the engine is faster), with the goal where a
// workload has one.
void PrintWorkloadRatios(const std::map<std::string, std::pair<double, double>>& medians) {
    std::printf("\n%-9s %14s %14s %12s  %s\n", "workload", "median sum us", "fts sum us", "engine/fts", "goal");
    for (const char* workload : {"term", "truncated", "and", "phrase"}) {
        const auto it = medians.find(workload);
        if (it == medians.end() || it->second.second <= 0) continue;
        const double ratio = it->second.first / it->second.second;
        const bool hasGoal = std::string(workload) == "and" || std::string(workload) == "phrase";
        char goal[48] = "-";
        if (hasGoal) std::snprintf(goal, sizeof goal, "<= %.2fx: %s", kGoalRatio, ratio <= kGoalRatio ? "met" : "missed");
        std::printf("%-9s %14.1f %14.1f %11.2fx  %s\n", workload, it->second.first, it->second.second, ratio, goal);
    }
}

// Times each query alone on both engines, `rounds` times or, for slow
// queries, as many rounds as fit in `budget` seconds but at least
// `minRounds`; prints the medians and 99th percentiles (microseconds) and the
// engine-to-FTS5 ratios.
void PrintLatencies(int rounds, int minRounds, double budget) {
    TCatalogue& c = Catalogue();
    std::map<std::string, std::pair<double, double>> medians;
    std::printf("\n%-9s %-34s %8s %8s %9s %9s %7s %7s %6s %6s\n", "workload", "query", "hits", "fts-hits",
                "median", "fts-med", "p99", "fts-p99", "r-med", "r-p99");
    for (const TQuery& q : c.Queries()) {
        std::vector<double> mine, theirs;
        uint64_t a = 0, b = 0;
        const auto start = std::chrono::steady_clock::now();
        auto spent = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        for (int i = 0; i < rounds && (i < minRounds || spent() < budget); ++i) {
            auto t0 = std::chrono::steady_clock::now();
            a = c.RunTolma(q);
            auto t1 = std::chrono::steady_clock::now();
            b = c.RunFts(q);
            auto t2 = std::chrono::steady_clock::now();
            mine.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            theirs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
        if (c.LastTolmaHits() == c.LastFtsHits() && a != b) std::printf("(different records found)\n");
        const double m50 = Percentile(mine, 0.5), f50 = Percentile(theirs, 0.5);
        const double m99 = Percentile(mine, 0.99), f99 = Percentile(theirs, 0.99);
        std::printf("%-9s %-34s %8d %8d %9.1f %9.1f %7.1f %7.1f %6.2f %6.2f\n", q.Workload, q.Tolma.c_str(),
                    c.LastTolmaHits(), c.LastFtsHits(), m50, f50, m99, f99, m50 / f50, m99 / f99);
        auto& sums = medians[q.Workload];
        sums.first += m50;
        sums.second += f50;
    }
    PrintWorkloadRatios(medians);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The catalogue is a bulk load, as FTS5's with syncing off: the engine
    // forces nothing to disk either. Searching only reads.
    TolmaDurability(0);
    Catalogue();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintLatencies(200, 20, 2.0);
    return 0;
}
