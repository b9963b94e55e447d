// Ranked free-text search latency on a 100,000-record catalogue, next to
// SQLite FTS5's bm25 ranking over the same texts (top 20 hits). Titles of
// 6 to 12 words, half English and half Russian, words drawn by a Zipf-like
// law; queries of two to eight words taken from a record's title (so that
// all-words hits exist) or drawn at random. After the Google Benchmark runs,
// each query is timed alone many times and the medians and 99th percentiles
// of both engines are printed with their ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/unicode_case.h"
#include "engine/search/ranked_fulltext.h"
#include "engine/search/term_source.h"
#include "engine/storage/term_insertion.h"
#include "include/tolma64.h"

namespace {

constexpr int32_t kRecords = 100000;
constexpr int32_t kVocabulary = 20000;  // per language
constexpr int32_t kTop = 20;

struct TRankedQuery {
    std::string Text;  // the words, blank-separated
    std::string Fts;   // the same words joined with OR
};

// Builds everything in the constructor, in an order each step depends on: both vocabularies, then
// the titles (word indices), then a scratch folder, the Tolma database, the FTS5 table over the
// same titles, and last the queries drawn from those titles.
class TRankedCatalogue {
public:
    TRankedCatalogue() {
        // The fixed seeds (3 and 5) give the same vocabularies on every run, so both engines and
        // every run index identical texts.
        Words_[0] = Vocabulary({"ba", "ko", "ri", "ne", "tu", "ma", "lo", "se", "di", "va", "pro", "sta", "gra", "ni"},
                               3);
        Words_[1] = Vocabulary({"ба", "ко", "ри", "не", "ту", "ма", "ло", "се", "ди", "ва", "про", "ста", "гра", "ни"},
                               5);
        MakeTitles();
        const char* tmp = std::getenv("TMPDIR");
        // The process id in the folder name keeps concurrent runs apart; any folder left at that
        // path is removed first.
        Dir_ = std::string(tmp != nullptr ? tmp : "/tmp") + "/tolma_bench_ranked_" + std::to_string(::getpid());
        std::filesystem::remove_all(Dir_);
        std::filesystem::create_directories(Dir_);
        WriteDatabase();
        WriteFts();
        MakeQueries();
    }
    ~TRankedCatalogue() {
        Tolmaclose(Space_);
        // The prepared statement is finalized before its connection is closed.
        sqlite3_finalize(Select_);
        sqlite3_close(Db_);
        std::filesystem::remove_all(Dir_);
    }
    const std::vector<TRankedQuery>& Queries() const { return Queries_; }

    // Result_ is reused from call to call and the hit count returned, so both engines answer with
    // a count of at most kTop.
    int32_t RunTolma(const TRankedQuery& q) {
        tolma::TFullTextQuery query;
        // "K=" is the key prefix that WriteDatabase gives every term, so the ranked search looks
        // up exactly those keys.
        query.Ranked.Prefix = "K=";
        query.Ranked.Window = -1;
        query.Ranked.Maximum = kTop;
        tolma::RankedFullTextSearch(tolma::LibrarySearchBuild(), *Space_, q.Text, query, Result_);
        return Result_.Count;
    }

    int32_t RunFts(const TRankedQuery& q) {
        // Reset comes before binding, so the previous query's step state is cleared.
        // SQLITE_TRANSIENT has SQLite copy the text, and the loop counts the rows, at most 20
        // under the statement's LIMIT.
        sqlite3_reset(Select_);
        sqlite3_bind_text(Select_, 1, q.Fts.c_str(), -1, SQLITE_TRANSIENT);
        int32_t n = 0;
        while (sqlite3_step(Select_) == SQLITE_ROW) ++n;
        return n;
    }

private:
    // Draws words of 2 to 4 uniformly chosen syllables and keeps only those not seen before, until
    // kVocabulary distinct words exist. With 14 syllables there are at most 196 + 2,744 + 38,416 =
    // 41,356 sequences, so 20,000 distinct words can be reached, but rejections grow as the set
    // fills.
    static std::vector<std::string> Vocabulary(const std::vector<const char*>& syllables, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<size_t> syllable(0, syllables.size() - 1);
        std::uniform_int_distribution<int> length(2, 4);
        std::map<std::string, int> seen;
        std::vector<std::string> words;
        while (static_cast<int32_t>(words.size()) < kVocabulary) {
            std::string w;
            for (int n = length(rng); n > 0; --n) w += syllables[syllable(rng)];
            if (seen.emplace(w, 0).second) words.push_back(w);
        }
        return words;
    }

    void MakeTitles() {
        std::vector<double> weights(kVocabulary);
        // A Zipf-like weight 1/(r+10): rank 0 gets 0.1 and rank 19,999 about 1/20,009, so the
        // commonest word is drawn about 2,000 times as often as the rarest.
        for (int32_t r = 0; r < kVocabulary; ++r) weights[static_cast<size_t>(r)] = 1.0 / (r + 10.0);
        std::discrete_distribution<int32_t> word(weights.begin(), weights.end());
        std::mt19937 rng(11);
        std::uniform_int_distribution<int> length(6, 12);
        // Titles hold word ranks, not text, and Titles_[m-1] belongs to MFN m. The language is
        // applied later through WordOf.
        Titles_.resize(kRecords);
        for (int32_t m = 0; m < kRecords; ++m) {
            for (int n = length(rng); n > 0; --n) Titles_[static_cast<size_t>(m)].push_back(word(rng));
        }
    }
    // MFN parity picks the language: even MFNs use Words_[0], odd ones Words_[1]. One rank thus
    // stands for an English-like word in one record and a Russian-like word in the next.
    const std::string& WordOf(int32_t mfn, int32_t w) const { return Words_[mfn % 2][static_cast<size_t>(w)]; }

    void WriteDatabase() {
        const std::string base = Dir_ + "/cat";
        if (TolmainitNewDB(base.c_str()) != 0) std::abort();
        // One record per title, then the inverted file key by key.
        TDbSpace* writer = Tolmainit();
        if (Tolmainitmst(writer, base.c_str(), 1) != 0) std::abort();
        std::map<std::string, std::vector<tolma::TPosting>> postings;
        for (int32_t m = 1; m <= kRecords; ++m) {
            const auto& title = Titles_[static_cast<size_t>(m - 1)];
            std::string text;
            for (size_t p = 0; p < title.size(); ++p) {
                const std::string& w = WordOf(m, title[p]);
                text += w + " ";
                // Each word gets a posting under its upper-cased key, in field 200, with a 1-based
                // word position (p + 1), matching the text stored in field 200 below.
                postings["K=" + tolma::Utf8UpperCase(w)].push_back(
                    {static_cast<uint32_t>(m), 200, 1, static_cast<uint32_t>(p + 1)});
            }
            Tolmanewrec(writer, 0);
            Tolmafldadd(writer, 0, 200, 0, text.c_str());
            if (TolmaRecUpdate0(writer, 0, 0) != 0) std::abort();
            if (m % 20000 == 0) std::fprintf(stderr, "records: %d\r", m);
        }
        // The inverted file is written only after every record is stored. The std::map yields keys
        // in byte order, and each list is sorted by MFN, then position, before insertion.
        if (tolma::OpenInvertedFileForUpdate(*writer, base.c_str()) != 0) std::abort();
        size_t written = 0;
        for (auto& [key, list] : postings) {
            std::sort(list.begin(), list.end(), [](const tolma::TPosting& a, const tolma::TPosting& b) {
                return a.Mfn != b.Mfn ? a.Mfn < b.Mfn : a.Position < b.Position;
            });
            list.erase(std::unique(list.begin(), list.end()), list.end());
            for (const tolma::TPosting& p : list) {
                if (tolma::InsertTermPosting(*writer, key.c_str(), p) != 0) std::abort();
            }
            written += list.size();
        }
        std::fprintf(stderr, "inverted file: %zu postings of %zu terms\n", written, postings.size());
        Tolmaclose(writer);
        // The writer is closed, then a fresh context opens both the master file and the terms.
        // Space_ is what RunTolma searches.
        Space_ = Tolmainit();
        if (Tolmainitmst(Space_, base.c_str(), 1) != 0 || Tolmainitterm(Space_, base.c_str()) != 0) std::abort();
    }

    void WriteFts() {
        if (sqlite3_open((Dir_ + "/cat.sqlite").c_str(), &Db_) != SQLITE_OK) std::abort();
        // Journal and sync are off and every row goes in one transaction: only build time is spent
        // here, and none of it is measured.
        sqlite3_exec(Db_, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
        sqlite3_exec(Db_, "CREATE VIRTUAL TABLE records USING fts5(title)", nullptr, nullptr, nullptr);
        sqlite3_exec(Db_, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(Db_, "INSERT INTO records(rowid, title) VALUES (?, ?)", -1, &insert, nullptr);
        for (int32_t m = 1; m <= kRecords; ++m) {
            std::string text;
            for (int32_t w : Titles_[static_cast<size_t>(m - 1)]) text += WordOf(m, w) + " ";
            // The rowid is the MFN, so both engines number the same title alike.
            sqlite3_bind_int(insert, 1, m);
            sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(Db_, "COMMIT", nullptr, nullptr, nullptr);
        // 'optimize' runs after the commit and merges the FTS5 index into a single b-tree before
        // any query.
        sqlite3_exec(Db_, "INSERT INTO records(records) VALUES ('optimize')", nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(Db_, "SELECT rowid FROM records WHERE records MATCH ? ORDER BY bm25(records) LIMIT 20", -1,
                           &Select_, nullptr);
    }

    // Two to eight words per query, English and Russian: from a title, or random.
    void MakeQueries() {
        // 7 word counts × 2 languages × 2 kinds give 28 queries, the same on every run because the
        // seed is fixed.
        std::mt19937 rng(5);
        std::uniform_int_distribution<int32_t> record(1, kRecords), rare(100, kVocabulary - 1);
        for (int words = 2; words <= 8; ++words) {
            for (int language = 0; language < 2; ++language) {
                for (bool fromTitle : {true, false}) {
                    int32_t m = record(rng);
                    // Moves to a neighbouring record whose parity matches the language. For
                    // example, language 1 (odd) drawing 100,000 steps down to 99,999, since
                    // 100,001 does not exist.
                    if (m % 2 != language) m = m == kRecords ? m - 1 : m + 1;
                    const auto& title = Titles_[static_cast<size_t>(m - 1)];
                    TRankedQuery q;
                    for (int i = 0; i < words; ++i) {
                        // Title words wrap with i % title.size(), so a 6-word title repeats words
                        // in 7- and 8-word queries. Random words skip the 100 commonest ranks.
                        const int32_t w = fromTitle ? title[static_cast<size_t>(i) % title.size()] : rare(rng);
                        const std::string& text = WordOf(m, w);
                        q.Text += (i > 0 ? " " : "") + text;
                        // Each word is quoted so FTS5 takes it as a plain string, and words are
                        // joined with OR so records with any of the words are ranked.
                        q.Fts += (i > 0 ? " OR " : "") + ("\"" + text + "\"");
                    }
                    Queries_.push_back(std::move(q));
                }
            }
        }
    }

    std::vector<std::string> Words_[2];
    std::vector<std::vector<int32_t>> Titles_;
    std::string Dir_;
    TDbSpace* Space_ = nullptr;
    sqlite3* Db_ = nullptr;
    sqlite3_stmt* Select_ = nullptr;
    TIntList Result_;
    std::vector<TRankedQuery> Queries_;
};

// Built once on first use and shared by both benchmarks and PrintLatencies. Both benchmarks call
// it before their timed loop, so building is never timed.
TRankedCatalogue& Catalogue() {
    static TRankedCatalogue catalogue;
    return catalogue;
}

void BM_Ranked(benchmark::State& state) {
    TRankedCatalogue& c = Catalogue();
    size_t i = 0;
    // Cycles through the queries in turn, one per iteration.
    for (auto _ : state) benchmark::DoNotOptimize(c.RunTolma(c.Queries()[i++ % c.Queries().size()]));
}
void BM_Fts5Bm25(benchmark::State& state) {
    TRankedCatalogue& c = Catalogue();
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(c.RunFts(c.Queries()[i++ % c.Queries().size()]));
}
BENCHMARK(BM_Ranked)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fts5Bm25)->Unit(benchmark::kMicrosecond);

// Takes the vector by value and sorts the copy. The index is floor(p·n), clamped to n−1; with 28
// queries × 20 rounds = 560 values, the median is element 280 and p99 is element 554.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// Every query alone, many rounds, on both engines.
void PrintLatencies(int rounds) {
    TRankedCatalogue& c = Catalogue();
    std::vector<double> tolmaTimes, ftsTimes;
    // Each query runs on Tolma, then at once on FTS5, so both meet the same machine load. The two
    // times come from three clock readings.
    for (int r = 0; r < rounds; ++r) {
        for (const TRankedQuery& q : c.Queries()) {
            auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(c.RunTolma(q));
            auto t1 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(c.RunFts(q));
            auto t2 = std::chrono::steady_clock::now();
            tolmaTimes.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
            ftsTimes.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        }
    }
    const double tm = Percentile(tolmaTimes, 0.5), fm = Percentile(ftsTimes, 0.5);
    const double t99 = Percentile(tolmaTimes, 0.99), f99 = Percentile(ftsTimes, 0.99);
    std::printf("ranked search vs FTS5 bm25 top %d, %zu queries x %d rounds (microseconds)\n", kTop,
                c.Queries().size(), rounds);
    std::printf("median: %.1f vs %.1f  ratio %.2f\n", tm, fm, tm / fm);
    std::printf("p99:    %.1f vs %.1f  ratio %.2f\n", t99, f99, t99 / f99);
}

}  // namespace

int main(int argc, char** argv) {
    // Initialize takes the Google Benchmark flags out of argv before the benchmarks run; the
    // per-query latency table is printed after them.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintLatencies(20);
    return 0;
}
