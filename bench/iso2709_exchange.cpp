// ISO 2709 exchange of the 100,000 sample records (TOLMA_BENCH_RECORDS for
// another count): the exchange file read, split and written into a database
// (plain and actualized), the database exported again, and yaz-marcdump
// reading and writing the same file in the same run; records per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/sample_records.h"
#include "gateway/records/iso2709_exchange.h"
#include "include/tolma64.h"

// Passed to posix_spawnp so the spawned yaz-marcdump gets this process's environment.
extern char** environ;

namespace {

using namespace tolma::gateway;

using bench_sample::RecordCount;
using bench_sample::Seconds;

// One scratch folder, made on first call, is shared by every benchmark here, so Export finds the
// "/written" database that the plain import left and all of them reuse one exchange file.
bench_sample::TScratch& Scratch() {
    static bench_sample::TScratch scratch("tolma_bench_iso_");
    return scratch;
}

// The exchange file of the sample records, made once.
const std::string& ExchangeFile() {
    // The function-local static runs this lambda once, so the file is written on first use only; a
    // record whose encoding fails is left out of the file.
    static const std::string path = [] {
        const std::string file = Scratch().Folder + "/sample.iso";
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::string record;
        for (int32_t i = 0; i < RecordCount(); ++i) {
            std::vector<TIsoField> fields;
            // Each tag and text pair of the sample record becomes one field, in the order
            // MakeRecord yields them.
            for (auto& [tag, text] : bench_sample::MakeRecord(static_cast<uint32_t>(i))) fields.push_back({tag, text});
            if (EncodeIsoRecord(fields, kIsoFieldEnd, kIsoRecordEnd, record)) out << record;
        }
        return file;
    }();
    return path;
}

// Reads the whole file into one string; Import keeps it alive while the string_views from
// SplitIsoRecords point into it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Reads the exchange file into a new database; answers the records written.
int32_t Import(const std::string& base, bool actualize, benchmark::State& state) {
    // A new database is built at base on every run; if building or opening fails, the answer is 0
    // written.
    if (bench_sample::BuildSampleDatabase(base, 0, false) != 0) return 0;
    TDbSpace* space = bench_sample::OpenSampleDatabase(base, 2);
    if (space == nullptr) return 0;
    const std::string file = ReadAll(ExchangeFile());
    std::vector<std::string_view> records;
    size_t bad = 0;
    int32_t written = 0;
    // The whole file is split and checked before anything is written, so on a fault no record is
    // imported and bad names the refused record.
    if (SplitIsoRecords(file, records, bad) != TIsoFault::Sound) {
        state.SkipWithError(("record " + std::to_string(bad) + " refused").c_str());
    } else {
        // For each record, Tolmanewrec starts a record, IsoToRecord fills it and
        // TolmaRecUpdateTime writes it with the actualize choice as 1 or 0; only a zero answer
        // counts as written.
        for (std::string_view record : records) {
            Tolmanewrec(space, 0);
            IsoToRecord(space, 0, record);
            if (TolmaRecUpdateTime(space, 0, 0, actualize ? 1 : 0, 5, nullptr, nullptr) == 0) ++written;
        }
    }
    // Reached on both paths, so the space is closed after a split fault too.
    Tolmaclose(space);
    return written;
}

void ImportRecords(benchmark::State& state, bool actualize) {
    int32_t written = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Separate folders keep the plain database for Export; the timing includes building the
        // empty database and reading the file.
        written = Import(Scratch().Folder + (actualize ? "/actualized" : "/written"), actualize, state);
        seconds = Seconds(start);
    }
    state.counters["records"] = written;
    // With one iteration this is that run's rate, e.g. 100,000 records in 4 s give 25,000 per
    // second.
    state.counters["records_per_s"] = written / seconds;
}

// The written database exported into an exchange file.
void Export(benchmark::State& state) {
    // Works only after ImportRecords/written has run in this process, because that run fills this
    // folder.
    const std::string base = Scratch().Folder + "/written";
    TDbSpace* space = bench_sample::OpenSampleDatabase(base, 2);
    if (space == nullptr) {
        state.SkipWithError("run ImportWritten first");
        return;
    }
    int32_t exported = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Opening and truncating the output inside the loop puts file creation in the measured
        // time.
        std::ofstream out(Scratch().Folder + "/export.iso", std::ios::binary | std::ios::trunc);
        std::string record;
        exported = 0;
        // Tolmamaxmfn answers the next free MFN, so records are 1 to next-1; those TolmaRecord or
        // RecordToIso refuse are skipped and not counted.
        const int32_t next = Tolmamaxmfn(space);
        for (int32_t mfn = 1; mfn < next; ++mfn) {
            if (TolmaRecord(space, 0, mfn) != 0) continue;
            if (RecordToIso(space, 0, record, kIsoFieldEnd, kIsoRecordEnd, TIsoCharMode::Utf8) != 0) continue;
            out << record;
            ++exported;
        }
        seconds = Seconds(start);
    }
    Tolmaclose(space);
    state.counters["records"] = exported;
    state.counters["records_per_s"] = exported / seconds;
}

// yaz-marcdump reading the same exchange file and writing it again.
void YazMarcdump(benchmark::State& state) {
    // Makes the exchange file here, outside the timed loop, if no import made it before.
    const std::string input = ExchangeFile();
    const std::string output = Scratch().Folder + "/yaz.iso";
    double seconds = 0;
    int status = -1;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child's descriptor 1 goes to yaz.iso, since yaz-marcdump writes its output to
        // standard output; "-i marc -o marc" reads and writes ISO 2709.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const char* argv[] = {"yaz-marcdump", "-i", "marc", "-o", "marc", input.c_str(), nullptr};
        pid_t pid = 0;
        // If the spawn fails, status stays -1 and the run is marked failed after the loop.
        if (posix_spawnp(&pid, "yaz-marcdump", &actions, nullptr, const_cast<char**>(argv), environ) == 0)
            waitpid(pid, &status, 0);
        posix_spawn_file_actions_destroy(&actions);
        seconds = Seconds(start);
    }
    if (status != 0) state.SkipWithError("yaz-marcdump failed");
    // The count is RecordCount() rather than anything yaz-marcdump reports.
    state.counters["records"] = RecordCount();
    state.counters["records_per_s"] = RecordCount() / seconds;
}

}  // namespace

// Benchmarks run in the order registered, so the plain import fills the database before Export
// reads it.
BENCHMARK_CAPTURE(ImportRecords, written, false)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Export)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(YazMarcdump)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ImportRecords, actualized, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
