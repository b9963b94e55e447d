// Fuzzes the term cache file: arbitrary bytes are decoded (a decoded file
// has whole entries of one size and survives encoding again unchanged) and
// loaded as the "cash.bin" of a small database, whose record sets are then
// read through the term evaluation.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/search/exported_term_source.h"
#include "engine/search/step_evaluator.h"
#include "engine/search/term_state.h"
#include "engine/storage/term_insertion.h"
#include "gateway/search/term_cache.h"
#include "fuzz_database.h"
#include "fuzz_scratch.h"
#include "include/tolma64.h"

namespace {

using namespace tolma::gateway;

void Check(bool condition) {
    if (!condition) std::abort();
}

// A database of three records and two terms in a folder of this process.
TDbSpace* OpenDatabase() {
    static TDbSpace* space = [] {
        const std::string& dir = fuzz_scratch::Folder("fuzz_term_cache");
        const std::string base = dir + "/BOOKS";
        TDbSpace* writer = fuzz_database::NewThreeRecords(base, "x");
        tolma::InsertTermPosting(*writer, "K=APPLE", tolma::TPosting{1, 1, 1, 1});
        tolma::InsertTermPosting(*writer, "K=BANANA", tolma::TPosting{3, 1, 1, 1});
        TDbSpace* reader = fuzz_database::ReopenForReading(writer, base);
        tolma::SearchState().SetCollectTermStatistics(true);
        return reader;
    }();
    return space;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<TTermCacheEntry> entries;
    size_t bitBytes = 0;
    if (DecodeTermCacheFile(bytes, entries, bitBytes)) {
        Check(4 + entries.size() * (kTermCacheFixedBytes + bitBytes) == size);
        for (const TTermCacheEntry& entry : entries) Check(entry.Bits.size() == bitBytes && entry.Key.size() <= 255);
        const std::string again = EncodeTermCacheFile(entries, bitBytes);
        std::vector<TTermCacheEntry> second;
        size_t secondBits = 0;
        Check(again.size() == size && DecodeTermCacheFile(again, second, secondBits) && secondBits == bitBytes);
        for (size_t i = 0; i < entries.size(); ++i)
            Check(second[i].Key == entries[i].Key && second[i].Bits == entries[i].Bits &&
                  second[i].RecordCount == entries[i].RecordCount);
    } else {
        Check(entries.empty());
    }

    TDbSpace* space = OpenDatabase();
    std::ofstream(TermCacheFilePath(*space), std::ios::binary | std::ios::trunc).write(bytes.data(),
                                                                                      static_cast<std::streamsize>(size));
    tolma::SearchState().ClearTermCounts();
    ForgetTermCacheFiles();
    LoadTermCacheFile(space);
    TIntList result;
    for (const char* term : {"K=APPLE$", "K=BANANA$", "K=A$"}) {
        tolma::EvaluateSearchStep(tolma::GatewaySearchBuild(), space, {{term, nullptr}}, tolma::kOpAnd, 40000, result);
        for (int32_t i = 0; i < result.Count; ++i) Check(result.Get(i) >= 1 && result.Get(i) <= 4);
    }
    return 0;
}
