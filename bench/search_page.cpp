// A result page of 10 formatted records from the demonstration catalogue and
// a count (command G) of the same catalogue through lighttpd, next to a
// trivial C CGI program and a static file of the page's size served by the
// same server, under 1 and 8 concurrent clients. The four requests are
// interleaved: each client sends one of each in turn, round after round (the
// order rotated from round to round), so that every figure is taken in the
// same seconds of a shared machine. Prints each one's median and
// 99th-percentile latency and the ratios of the page's and the count's
// medians to the trivial program's.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/http_fixture.h"

namespace {

std::unique_ptr<gateway_test::TSite> gSite;
// A word search of the catalogue, 10 records a page.
const std::string gPageQuery =
    "C21COM=S&I21DBN=CAT&S21STN=1&S21CNR=10&S21P03=K=&S21P01=1&S21STR=garden%20river&S21LOG=0";
// The count of the records that hold one of the same words.
const std::string gCountQuery = "C21COM=G&I21DBN=CAT&S21All=K=GARDEN$";
constexpr int kPageRecords = 10;

enum TTarget { kPage, kCount, kTrivialCgi, kFile, kTargets };
const char* const kTargetNames[kTargets] = {"search page", "count", "trivial C CGI", "static file"};
std::array<std::string, kTargets> gExpected;

std::mutex gLatencyMutex;
std::map<int, std::array<std::vector<double>, kTargets>> gLatencies;  // clients -> target -> seconds

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

gateway_test::THttpReply Request(TTarget target) {
    switch (target) {
        case kPage: return gSite->Get(gPageQuery);
        case kCount: return gSite->Get(gCountQuery);
        case kTrivialCgi: return gSite->GetPath("/trivial.cgi");
        case kFile: return gSite->GetPath("/page.html");
        case kTargets: break;
    }
    return {};
}

void Prepare() {
    gSite = std::make_unique<gateway_test::TSite>();
    const std::string maker = "TOLMA_BUILD_DIR=" + std::string(TOLMA_BUILD_DIR) + " bash " + TOLMA_SOURCE_DIR +
                              "/tools/make_demo_site.sh " + gSite->Root + " >/dev/null";
    if (std::system(maker.c_str()) != 0) std::abort();
    gExpected[kPage] = gSite->Get(gPageQuery).Body;
    if (Count(gExpected[kPage], "<div class=\"rec\">") != kPageRecords) {
        std::fprintf(stderr, "the search page does not hold %d records:\n%s\n", kPageRecords, gExpected[kPage].c_str());
        std::abort();
    }
    gExpected[kCount] = gSite->Get(gCountQuery).Body;
    if (gExpected[kCount].find("RESULT=") == std::string::npos) {
        std::fprintf(stderr, "the count gives no result:\n%s\n", gExpected[kCount].c_str());
        std::abort();
    }
    gateway_test::WriteFile(gSite->Static + "/page.html", gExpected[kPage]);  // the same bytes, served as a file
    gExpected[kFile] = gExpected[kPage];
    std::filesystem::copy_file(std::string(TOLMA_BUILD_DIR) + "/bench/trivial_cgi", gSite->Static + "/trivial.cgi");
    gExpected[kTrivialCgi] = gSite->GetPath("/trivial.cgi").Body;
    if (gExpected[kTrivialCgi].empty()) std::abort();
}

// One iteration is a round: one request of each target, in an order that
// moves by one place from round to round.
void BM_InterleavedRounds(benchmark::State& state) {
    std::array<std::vector<double>, kTargets> latencies;
    size_t round = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        for (int k = 0; k < kTargets; ++k) {
            const auto target = static_cast<TTarget>((round + static_cast<size_t>(k)) % kTargets);
            const auto start = std::chrono::steady_clock::now();
            const gateway_test::THttpReply reply = Request(target);
            latencies[target].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (reply.Status != 200 || reply.Body != gExpected[target]) {
                state.SkipWithError((std::string("unexpected answer of the ") + kTargetNames[target]).c_str());
                break;
            }
        }
        ++round;
    }
    state.counters["rounds/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    std::lock_guard lock(gLatencyMutex);
    auto& all = gLatencies[state.threads()];
    for (int k = 0; k < kTargets; ++k) all[k].insert(all[k].end(), latencies[k].begin(), latencies[k].end());
}

BENCHMARK(BM_InterleavedRounds)->UseRealTime()->MinTime(5.0)->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond);

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Prepare();
    std::printf("search page: %zu bytes, %d records; count: %s; answer hash %zx\n", gExpected[kPage].size(),
                kPageRecords, gExpected[kCount].c_str(), std::hash<std::string>{}(gExpected[kPage]));
    benchmark::RunSpecifiedBenchmarks();
    for (const auto& [clients, latencies] : gLatencies) {
        std::array<double, kTargets> p50{};
        for (int k = 0; k < kTargets; ++k) {
            p50[k] = Percentile(latencies[k], 0.5);
            std::printf("%d client(s): %-13s p50 %6.0f us, p99 %6.0f us (%zu requests)\n", clients, kTargetNames[k],
                        p50[k] * 1e6, Percentile(latencies[k], 0.99) * 1e6, latencies[k].size());
        }
        if (p50[kTrivialCgi] <= 0) continue;
        std::printf("%d client(s): p50 / trivial C CGI: search page %.2fx (goal <= 3x), count %.2fx (goal <= 1.5x), "
                    "static file %.2fx\n",
                    clients, p50[kPage] / p50[kTrivialCgi], p50[kCount] / p50[kTrivialCgi],
                    p50[kFile] / p50[kTrivialCgi]);
    }
    gSite.reset();
    benchmark::Shutdown();
    return 0;
}
