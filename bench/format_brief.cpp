// Records formatted per second with a typical brief-description format
// (workload "format-brief"): 100,000 generated catalogue records held in
// memory are swapped one by one into the slot of a dummy context and
// formatted with Tolma_Format. Prints an FNV-1a hash of all outputs, checked
// against a second pass, so a fast build cannot be silently wrong.
// Workload "format-full": the same records written to a database on disk,
// read back one by one, and formatted with a full description that uses
// REF, F and conditions; prints records read per second next to records
// formatted per second (the formatting alone) from the same run.
// Workload "format-selectors": a full description built with the universal
// function (field references, dates, month names, text fragments, a nested
// format and the series from the same database through "D") over records on
// disk; prints records per second and a hash of the outputs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/record_slot.h"
#include "include/tolma64.h"

namespace {

using namespace tolma;

constexpr int kRecordCount = 100000;

// A brief description: author, title, responsibility, imprint, pages, ISBN.
constexpr const char* kBriefFormat =
    "!MHL, V700^a, \", \"V700^g, \". \"V200^a, \" : \"V200^e, \" / \"V200^f, "
    "\". - \"V210^a, \" : \"V210^c, \", \"V210^d, \". - \"V215^a\" с.\", "
    "IF P(V10) THEN \". - ISBN \"V10^a FI, "
    "(|; |+V606^a), /";

const char* const kSurnames[] = {"Иванов", "Петрова", "Smith", "Сидоров", "Кузнецова", "Brown", "Орлов"};
const char* const kWords[] = {"история", "библиотеки", "методы", "анализа", "данных", "systems",
                              "каталогизации", "развития", "образования", "культуры", "practice"};
const char* const kCities[] = {"М.", "СПб.", "Новосибирск", "London", "Екатеринбург"};
const char* const kPublishers[] = {"Наука", "Книжная палата", "Penguin", "Либерея", "Профессия"};

std::string Pick(const char* const* list, size_t size, uint64_t& seed) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return list[(seed >> 33) % size];
}

// The fields of record i.
std::vector<std::pair<int32_t, std::string>> MakeFields(int i) {
    uint64_t seed = static_cast<uint64_t>(i) * 2654435761u + 1;
    std::vector<std::pair<int32_t, std::string>> fields;
    fields.push_back({700, "^a" + Pick(kSurnames, 7, seed) + "^gА. Б."});
    std::string title = Pick(kWords, 11, seed);
    for (int w = 0; w < 4; ++w) title += " " + Pick(kWords, 11, seed);
    fields.push_back({200, "^a" + title + "^eучебное пособие^fА. Б. " + Pick(kSurnames, 7, seed)});
    fields.push_back({210, "^a" + Pick(kCities, 5, seed) + "^c" + Pick(kPublishers, 5, seed) + "^d" +
                               std::to_string(1990 + i % 30)});
    fields.push_back({215, "^a" + std::to_string(100 + i % 400)});
    if (i % 3 != 0) fields.push_back({10, "^a978-5-" + std::to_string(10000 + i % 90000) + "-2^d300"});
    for (int s = 0; s < 1 + i % 3; ++s) fields.push_back({606, "^a" + Pick(kWords, 11, seed) + "^xтема"});
    fields.push_back({900, i % 2 ? "^b05" : "^b01"});
    // Every tenth record belongs to a series described by record 1 .. 100.
    if (i % 10 == 5) fields.push_back({451, std::to_string(1 + i % 100)});
    return fields;
}

struct BriefData {
    TDbSpace* Space = nullptr;
    std::vector<TShelf> Records;
};

BriefData& Data() {
    static BriefData data = [] {
        BriefData d;
        tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
        d.Space = Tolmainit();
        if (d.Space == nullptr || TolmaInitSpaceDummy(d.Space) != 0) std::abort();
        TolmaInitUACTAB(d.Space);
        if (Tolma_InitPFT(d.Space, kBriefFormat) != 0) std::abort();
        d.Records.reserve(kRecordCount);
        for (int i = 0; i < kRecordCount; ++i) {
            Tolmanewrec(d.Space, 0);
            Tolmachangemfn(d.Space, 0, i + 1);
            for (const auto& [tag, text] : MakeFields(i)) Tolmafldadd(d.Space, 0, tag, 0, text.c_str());
            d.Records.push_back(*ShelfAt(*d.Space, 0));
        }
        return d;
    }();
    return data;
}

// Formats every record once; answers the FNV-1a hash of the outputs.
uint64_t FormatAll(BriefData& d) {
    uint64_t hash = 1469598103934665603ull;
    TShelf& slot = *ShelfAt(*d.Space, 0);
    for (TShelf& record : d.Records) {
        std::swap(slot, record);
        if (Tolma_Format(d.Space, 0, 1, 0, 32000, "TOLMA64") != 0) std::abort();
        std::swap(slot, record);
        for (const char* p = d.Space->OutputText; *p != 0; ++p) {
            hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
        }
    }
    return hash;
}

void BM_FormatBrief(benchmark::State& state) {
    BriefData& d = Data();
    const uint64_t reference = FormatAll(d);
    uint64_t hash = 0;
    for (auto _ : state) {
        hash = FormatAll(d);
        benchmark::DoNotOptimize(hash);
    }
    if (hash != reference) state.SkipWithError("outputs differ between passes");
    state.SetItemsProcessed(state.iterations() * kRecordCount);
    std::printf("format-brief: %d records, output hash %016llx\n", kRecordCount,
                static_cast<unsigned long long>(hash));
    // One sample description, so a reader can see what is being measured.
    std::swap(*ShelfAt(*d.Space, 0), d.Records[1]);
    Tolma_Format(d.Space, 0, 1, 0, 32000, "TOLMA64");
    std::swap(*ShelfAt(*d.Space, 0), d.Records[1]);
    std::printf("sample: %s\n", d.Space->OutputText);
}
BENCHMARK(BM_FormatBrief)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A full description: the brief one, the series through REF, prices and
// per-page costs through F, and conditions on fields, texts and the MFN.
constexpr const char* kFullFormat =
    "!MHL, V700^a, \", \"V700^g, \". \"V200^a, \" : \"V200^e, \" / \"V200^f, "
    "\". - \"V210^a, \" : \"V210^c, \", \"V210^d, \". - \"V215^a\" с.\", "
    "IF P(V451) THEN '. - (' REF(VAL(V451), V200^a, ' ; ', V210^d) ')' FI, "
    "IF P(V10) THEN \". - ISBN \"V10^a, ' : ' F(VAL(V10^d), 1, 2) ' р. (' "
    "F(VAL(V10^d) / VAL(V215^a), 6, 3) ' за с.)' FI, "
    "IF V900^b = '05' AND MFN > 10 OR V210^d : '199' THEN ' [новое]' ELSE ' [фонд]' FI, "
    "IF RSUM(V215^a, V210^d) > 2100 THEN ' *' FI, "
    "(|; |+V606^a), /";

// Writes records 0 .. count - 1 of MakeFields to a new database at path.
void WriteDatabase(const std::string& path, int count) {
    if (TolmainitNewDB(path.c_str()) != 0) std::abort();
    TDbSpace* writer = Tolmainit();
    if (Tolmainitmst(writer, path.c_str(), 1) != 0) std::abort();
    for (int i = 0; i < count; ++i) {
        Tolmanewrec(writer, 0);
        for (const auto& [tag, text] : MakeFields(i)) Tolmafldadd(writer, 0, tag, 0, text.c_str());
        if (TolmaRecUpdate0(writer, 0, 0) != 0) std::abort();
    }
    Tolmaclose(writer);
}

// A database of kRecordCount records in a scratch folder.
std::string& FullDatabase() {
    static std::string base = [] {
        char pattern[] = "/tmp/bench_format_full_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        const std::string path = std::string(pattern) + "/db";
        WriteDatabase(path, kRecordCount);
        return path;
    }();
    return base;
}

void RemoveFullDatabase() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(FullDatabase()).parent_path(), ec);
}

void BM_FormatFull(benchmark::State& state) {
    const std::string& base = FullDatabase();
    tolma_uatab_init(nullptr, nullptr, nullptr, nullptr, nullptr);
    TDbSpace* space = Tolmainit();
    if (space == nullptr || Tolmainitmst(space, base.c_str(), 4) != 0) std::abort();
    TolmaInitUACTAB(space);
    if (Tolma_InitPFT(space, kFullFormat) != 0) std::abort();
    using Clock = std::chrono::steady_clock;
    double readSeconds = 0;
    double formatSeconds = 0;
    uint64_t hash = 1469598103934665603ull;
    int64_t records = 0;
    for (auto _ : state) {
        // Reading alone, then reading and formatting: the difference is the
        // cost of formatting.
        const auto t0 = Clock::now();
        for (int32_t mfn = 1; mfn <= kRecordCount; ++mfn) {
            if (TolmaRecord(space, 0, mfn) != 0) std::abort();
        }
        const auto t1 = Clock::now();
        hash = 1469598103934665603ull;
        for (int32_t mfn = 1; mfn <= kRecordCount; ++mfn) {
            if (TolmaRecord(space, 0, mfn) != 0) std::abort();
            if (Tolma_Format(space, 0, 1, 0, 32000, "TOLMA64") != 0) std::abort();
            for (const char* p = space->OutputText; *p != 0; ++p) {
                hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
            }
        }
        const auto t2 = Clock::now();
        readSeconds += std::chrono::duration<double>(t1 - t0).count();
        formatSeconds += std::chrono::duration<double>((t2 - t1) - (t1 - t0)).count();
        records += kRecordCount;
    }
    state.SetItemsProcessed(records);
    const double readRate = records / readSeconds;
    const double formatRate = records / formatSeconds;
    state.counters["read/s"] = readRate;
    state.counters["formatted/s"] = formatRate;
    std::printf("format-full: %d records, output hash %016llx\n", kRecordCount,
                static_cast<unsigned long long>(hash));
    std::printf("records read/s %.0f, records formatted/s %.0f, formatting costs %.2fx reading\n", readRate,
                formatRate, readRate / formatRate);
    if (TolmaRecord(space, 0, 6) == 0 && Tolma_Format(space, 0, 1, 0, 32000, "TOLMA64") == 0) {
        std::printf("sample: %s\n", space->OutputText);
    }
    Tolmaclose(space);
    RemoveFullDatabase();
}
BENCHMARK(BM_FormatFull)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kSelectorRecords = 20000;

// A full description through the universal function: the author and the
// first word of the title by field references and fragments, the other
// subjects as distinct values, the series record through "D", the due date a
// year after the imprint year, the month name of field 900 and the pages by
// the nested format "pages".
constexpr const char* kSelectorFormat =
    "!&uf('AV700^A#1'), ', ', &uf('11R ?V200^a'), ' ', &uf('F1', V200^a), "
    "' / ', &uf('PV606^A'), "
    "IF P(V451) THEN ' (', &uf('D,@', V451, ',!V200^a'), ')' FI, "
    "'. - ', &uf('3B', V210^d, '0101,365'), ' ', &uf('37', V900^b), "
    "' ', &uf('6pages#', V215^a), /";

void BM_FormatSelectors(benchmark::State& state) {
    char pattern[] = "/tmp/bench_format_selectors_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    const std::string folder = std::string(pattern) + "/";
    const std::string base = folder + "sel";
    WriteDatabase(base, kSelectorRecords);
    for (const char* ext : {".n01", ".l01", ".ifp"}) std::fclose(std::fopen((base + ext).c_str(), "wb"));
    auto writeFile = [&](const std::string& name, const std::string& text) {
        FILE* file = std::fopen((folder + name).c_str(), "wb");
        if (file == nullptr) std::abort();
        std::fputs(text.c_str(), file);
        std::fclose(file);
    };
    // Named as the lookup spells it: a name in other letter case costs a folder scan per call.
    writeFile("sel.PAR", "1=" + folder + "\r\n2=" + folder + "\r\n10=" + folder + "\r\n");
    writeFile("pages.pft", "'[%1 p.]'");
    tolma_uatab_init(nullptr, nullptr, nullptr, folder.c_str(), folder.c_str());
    TDbSpace* space = Tolmainit();
    if (space == nullptr || Tolmainitmst(space, base.c_str(), 4) != 0 || Tolmainitterm(space, base.c_str()) != 0) {
        std::abort();
    }
    TolmaInitUACTAB(space);
    if (Tolma_InitPFT(space, kSelectorFormat) != 0) std::abort();
    uint64_t hash = 0;
    for (auto _ : state) {
        hash = 1469598103934665603ull;
        for (int32_t mfn = 1; mfn <= kSelectorRecords; ++mfn) {
            if (TolmaRecord(space, 0, mfn) != 0) std::abort();
            if (Tolma_Format(space, 0, 1, 0, 32000, "TOLMA64") != 0) std::abort();
            for (const char* p = space->OutputText; *p != 0; ++p) {
                hash = (hash ^ static_cast<unsigned char>(*p)) * 1099511628211ull;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSelectorRecords);
    std::printf("format-selectors: %d records, output hash %016llx\n", kSelectorRecords,
                static_cast<unsigned long long>(hash));
    if (TolmaRecord(space, 0, 6) == 0 && Tolma_Format(space, 0, 1, 0, 32000, "TOLMA64") == 0) {
        std::printf("sample: %s\n", space->OutputText);
    }
    Tolmaclose(space);
    tolma_uatab_init(nullptr, nullptr, nullptr, "", "");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_FormatSelectors)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
