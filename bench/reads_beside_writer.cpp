// Record reads while another process commits small changes to the same
// database, as a catalogue is read while an editor or a loader writes it.
// Two contexts of this process read the same records in turn, in short
// alternating rounds under the same writer: one checks each read against the
// journal's commit sequence (as every reader does), the other has its files
// detached from the journal (reads unchecked, as the files were read before
// the journal existed). The run prints, for records of about 300 bytes,
// 30 KB and 1 MiB, the reads per second of both, their ratio, the worst and
// the 99th-percentile latency, the writer's commits per second, the reads
// that failed or found another record than was written, and a hash of what
// was read.
//
//   bench_reads_beside_writer [seconds per size, default 6] [commits/s, default 10000]
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/journal/file_mapping.h"
#include "engine/journal/named_mutex.h"
#include "engine/storage/master_file.h"
#include "engine/storage/term_context.h"
#include "bench/sample_records.h"
#include "include/tolma64.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kReadRecords = 16;  // records read, MFN 2 .. 17; MFN 1 is the writer's
constexpr auto kRound = std::chrono::milliseconds(250);

// Slot 0 becomes a new record of about bytes bytes in fields of at most 8 KB.
void FillRecord(TDbSpace* space, uint32_t seed, size_t bytes) {
    Tolmanewrec(space, 0);
    constexpr size_t kField = 8000;
    int32_t tag = 10;
    for (size_t done = 0; done < bytes; done += kField, ++tag)
        Tolmafldadd(space, 0, tag, 0, bench_sample::MixedText(seed * 131 + static_cast<uint32_t>(tag), std::min(kField, bytes - done)).c_str());
}

// The files of the context read unchecked from now on.
void DetachFromJournal(TDbSpace* space) {
    const auto detach = [](int handle) {
        if (handle >= 0) tolma::AttachJournal(handle, std::string(), nullptr);
    };
    detach(space->MasterFile->MstHandle);
    detach(space->MasterFile->XrfHandle);
    for (TTermContext* ctx : space->TermContexts) {
        if (ctx == nullptr) continue;
        detach(ctx->IndexFile);
        detach(ctx->LeafFile);
        detach(ctx->PostingFile);
    }
}

struct TShared {
    std::atomic<int> Stop{0};
    std::atomic<int64_t> Commits{0};
};

// A child that rewrites the small record 1 at rate commits a second (each
// write one commit) until told to stop.
pid_t StartWriter(const std::string& base, TShared* shared, double rate) {
    const pid_t child = ::fork();
    if (child != 0) return child;
    TDbSpace* space = Tolmainit();
    if (Tolmainitmst(space, base.c_str(), 1) != 0) ::_exit(2);
    FillRecord(space, 7, 200);
    Tolmachangemfn(space, 0, 1);
    const auto start = Clock::now();
    for (int64_t n = 0; shared->Stop.load(std::memory_order_relaxed) == 0; ++n) {
        const auto due = start + std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(n) * 1e9 / rate));
        while (Clock::now() < due) {
        }
        if (TolmaRecUpdate0(space, 0, 0) != 0) ::_exit(3);
        shared->Commits.fetch_add(1, std::memory_order_relaxed);
    }
    Tolmaclose(space);
    ::_exit(0);
}

struct TTally {
    int64_t Reads = 0;
    double Seconds = 0;
    uint64_t Hash = 0;
    std::vector<double> Latencies;  // microseconds
    int64_t Failed = 0;  // answered an error or another record than written
};

// The first bytes of field 1 of each record read, as written.
std::vector<std::string> gExpected;
constexpr size_t kCompared = 64;

// Reads random records of the set for one round; the same sequence for both
// readers (seed).
void ReadRound(TDbSpace* space, uint32_t& seed, TTally& tally) {
    const auto start = Clock::now();
    const auto end = start + kRound;
    auto now = start;
    while (now < end) {
        seed = seed * 1103515245u + 12345u;
        const int32_t mfn = 2 + static_cast<int32_t>((seed >> 8) % kReadRecords);
        const int32_t rc = TolmaRecord(space, 0, mfn);
        const auto after = Clock::now();
        const char* text = rc == 0 ? Tolmafield(space, 0, 1, nullptr) : nullptr;
        if (text == nullptr || std::strncmp(text, gExpected[static_cast<size_t>(mfn)].c_str(), kCompared) != 0) {
            ++tally.Failed;
        } else {
            tally.Hash = tally.Hash * 31 + static_cast<uint64_t>(Tolmanfields(space, 0)) * 7 +
                         static_cast<unsigned char>(text[kCompared - 1]);
        }
        tally.Latencies.push_back(std::chrono::duration<double, std::micro>(after - now).count());
        ++tally.Reads;
        now = after;
    }
    tally.Seconds += std::chrono::duration<double>(now - start).count();
}

double Percentile(std::vector<double>& values, double p) {
    if (values.empty()) return 0;
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<ptrdiff_t>(at), values.end());
    return values[at];
}

void RunSize(const char* name, size_t bytes, double seconds, double rate) {
    const std::string folder = bench_sample::MakeTempFolder("tolma-bench-reads");
    const std::string base = folder + "/reads";
    if (TolmainitNewDB(base.c_str()) != 0) std::abort();
    {
        TDbSpace* space = Tolmainit();
        if (Tolmainitmst(space, base.c_str(), 1) != 0) std::abort();
        gExpected.assign(kReadRecords + 2, std::string());
        for (uint32_t r = 0; r <= kReadRecords; ++r) {
            FillRecord(space, r, r == 0 ? 200 : bytes);
            gExpected[r + 1] = bench_sample::MixedText(r * 131 + 10, std::min<size_t>(8000, r == 0 ? 200 : bytes)).substr(0, kCompared);
            if (TolmaRecUpdate0(space, 0, 0) != 0) std::abort();
        }
        Tolmaclose(space);
    }
    auto* shared = static_cast<TShared*>(
        ::mmap(nullptr, sizeof(TShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) std::abort();
    new (shared) TShared;

    TDbSpace* checked = Tolmainit();
    TDbSpace* unchecked = Tolmainit();
    if (Tolmainitmst(checked, base.c_str(), 1) != 0 || Tolmainitmst(unchecked, base.c_str(), 1) != 0) std::abort();
    DetachFromJournal(unchecked);

    const pid_t writer = StartWriter(base, shared, rate);
    while (shared->Commits.load() == 0) ::usleep(1000);
    TTally tallies[2];
    uint32_t seeds[2] = {1, 1};
    const int64_t commitsBefore = shared->Commits.load();
    const auto start = Clock::now();
    const int rounds = std::max(2, static_cast<int>(seconds / std::chrono::duration<double>(kRound).count()));
    for (int round = 0; round < rounds; ++round) {
        // Alternate which reader goes first, so that neither always follows
        // the other's warm-up.
        const int first = round % 2;
        for (int k = 0; k < 2; ++k) {
            const int which = (first + k) % 2;
            ReadRound(which == 0 ? checked : unchecked, seeds[which], tallies[which]);
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double commitRate = static_cast<double>(shared->Commits.load() - commitsBefore) / elapsed;
    shared->Stop = 1;
    int status = 0;
    ::waitpid(writer, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "the writer failed (%d)\n", status);
    Tolmaclose(checked);
    Tolmaclose(unchecked);
    ::munmap(shared, sizeof(TShared));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);

    double rates[2], worst[2], p99[2];
    for (int i = 0; i < 2; ++i) {
        rates[i] = static_cast<double>(tallies[i].Reads) / tallies[i].Seconds;
        p99[i] = Percentile(tallies[i].Latencies, 0.99);
        worst[i] = tallies[i].Latencies.empty() ? 0 : *std::max_element(tallies[i].Latencies.begin(), tallies[i].Latencies.end());
    }
    std::printf("%-7s %12.0f %12.0f %7.2fx %10.0f %10.0f %9.1f %9.1f %10.0f %6lld %6lld  %016llx %016llx\n", name,
                rates[0], rates[1], rates[1] / rates[0], worst[0], worst[1], p99[0], p99[1], commitRate,
                static_cast<long long>(tallies[0].Failed), static_cast<long long>(tallies[1].Failed),
                static_cast<unsigned long long>(tallies[0].Hash), static_cast<unsigned long long>(tallies[1].Hash));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 6.0;
    const double rate = argc > 2 ? std::atof(argv[2]) : 10000.0;
    const std::string locks = bench_sample::MakeTempFolder("tolma-bench-locks");
    tolma::SetLockFolder(locks);
    TolmaDurability(0);  // the writer forces nothing: as many commits as it can make
    std::printf("reads beside a writer making %.0f commits/s (asked), %.1f s per size\n", rate, seconds);
    std::printf("%-7s %12s %12s %8s %10s %10s %9s %9s %10s %6s %6s  %-16s %-16s\n", "record", "checked/s",
                "unchecked/s", "ratio", "worst_us", "worst_un", "p99_us", "p99_un", "commits/s", "fail", "fail_un",
                "hash", "hash_un");
    RunSize("300B", 300, seconds, rate);
    RunSize("30KB", 30 * 1000, seconds, rate);
    RunSize("1MiB", 1 << 20, seconds, rate);
    std::error_code ec;
    std::filesystem::remove_all(locks, ec);
    return 0;
}
