// Record throughput of the master file: new records written, new versions
// written (each after reading the record) and records read, on 100,000
// records of about 800 bytes with 12 fields, single thread, warm cache.
// Every workload reports a hash of what it read or wrote ("hash" counter), so
// a fast build cannot be silently wrong.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

std::string MakeText(uint32_t seed, int32_t length) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string text(static_cast<size_t>(length), ' ');
    uint32_t x = seed * 2654435761u + 12345u;
    for (char& c : text) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = kLetters[x % (sizeof kLetters - 1)];
    }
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

struct BenchDatabase {
    std::string folder;
    std::string base;
    TDbSpace* space = nullptr;

    BenchDatabase() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolma-bench.XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) std::abort();
        folder = buf.data();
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
    void FillSlot(uint32_t record) {
        Tolmanewrec(space, 0);
        const auto& texts = Texts();
        for (int f = 0; f < 12; ++f)
            Tolmafldadd(space, 0, kShape[f].tag, 0, texts[(record % 64) * 12 + static_cast<uint32_t>(f)].c_str());
    }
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

// Reads every record into a slot, in order and in a scattered order.
void ReadRecords(benchmark::State& state, uint32_t stride) {
    BenchDatabase& db = Loaded();
    uint64_t hash = 0;
    int64_t read = 0;
    for (auto _ : state) {
        uint32_t mfn = 0;
        for (int32_t i = 0; i < kRecordCount; ++i) {
            mfn = (mfn + stride) % kRecordCount;
            const int32_t rc = TolmaRecord(db.space, 0, static_cast<int32_t>(mfn) + 1);
            if (rc != 0) std::abort();
            hash += static_cast<uint32_t>(Tolmanfields(db.space, 0)) + static_cast<uint32_t>(db.space->ReadLength);
        }
        read += kRecordCount;
    }
    state.SetItemsProcessed(read);
    state.counters["hash"] = static_cast<double>(hash % 1000000007u);
}
void BM_ReadSequential(benchmark::State& state) { ReadRecords(state, 1); }
void BM_ReadScattered(benchmark::State& state) { ReadRecords(state, 7919); }
BENCHMARK(BM_ReadSequential)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ReadScattered)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
