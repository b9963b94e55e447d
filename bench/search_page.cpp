// A result page of 20 formatted records from the demonstration catalogue
// through lighttpd, next to a static file of the page's size and a trivial C
// CGI program served by the same server in the same run, under 1 and 8
// concurrent clients: requests per second, median and 99th-percentile latency,
// and the ratios page / file and page / trivial CGI.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/http_fixture.h"

namespace {

std::unique_ptr<gateway_test::TSite> gSite;
// A word search of the catalogue, 20 records a page, sorted by author.
const std::string gQuery = "C21COM=S&I21DBN=CAT&S21STN=1&S21CNR=20&S21P03=K=&S21P01=1&S21STR=garden%20river&S21LOG=0";
std::string gExpected;
std::string gTrivialPage;
std::mutex gLatencyMutex;
std::map<std::string, std::vector<double>> gLatencies;  // benchmark name -> seconds per request

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void Prepare() {
    gSite = std::make_unique<gateway_test::TSite>();
    const std::string maker = "TOLMA_BUILD_DIR=" + std::string(TOLMA_BUILD_DIR) + " bash " + TOLMA_SOURCE_DIR +
                              "/tools/make_demo_site.sh " + gSite->Root + " >/dev/null";
    if (std::system(maker.c_str()) != 0) std::abort();
    gExpected = gSite->Get(gQuery).Body;
    if (Count(gExpected, "<div class=\"rec\">") != 20) {
        std::fprintf(stderr, "the search page does not hold 20 records:\n%s\n", gExpected.c_str());
        std::abort();
    }
    gateway_test::WriteFile(gSite->Static + "/page.html", gExpected);  // the same bytes, served as a file
    std::filesystem::copy_file(std::string(TOLMA_BUILD_DIR) + "/bench/trivial_cgi", gSite->Static + "/trivial.cgi");
    gTrivialPage = gSite->GetPath("/trivial.cgi").Body;
    if (gTrivialPage.empty()) std::abort();
}

enum class TTarget { kPage, kFile, kTrivialCgi };

gateway_test::THttpReply Request(TTarget target) {
    switch (target) {
        case TTarget::kPage: return gSite->Get(gQuery);
        case TTarget::kFile: return gSite->GetPath("/page.html");
        case TTarget::kTrivialCgi: return gSite->GetPath("/trivial.cgi");
    }
    return {};
}

void Requests(benchmark::State& state, const std::string& name, TTarget target) {
    const size_t expectedSize = target == TTarget::kTrivialCgi ? gTrivialPage.size() : gExpected.size();
    std::vector<double> latencies;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const gateway_test::THttpReply reply = Request(target);
        latencies.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (reply.Status != 200 || reply.Body.size() != expectedSize) {
            state.SkipWithError("unexpected answer");
            break;
        }
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    std::lock_guard lock(gLatencyMutex);
    auto& all = gLatencies[name + "/" + std::to_string(state.threads())];
    all.insert(all.end(), latencies.begin(), latencies.end());
}

void BM_SearchPage(benchmark::State& state) { Requests(state, "page", TTarget::kPage); }
void BM_StaticFile(benchmark::State& state) { Requests(state, "file", TTarget::kFile); }
void BM_TrivialCgi(benchmark::State& state) { Requests(state, "trivial", TTarget::kTrivialCgi); }

BENCHMARK(BM_SearchPage)->UseRealTime()->MinTime(3.0)->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StaticFile)->UseRealTime()->MinTime(3.0)->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrivialCgi)->UseRealTime()->MinTime(3.0)->Threads(1)->Threads(8)->Unit(benchmark::kMicrosecond);

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Prepare();
    std::printf("search page: %zu bytes, 20 records; answer hash %zx\n", gExpected.size(),
                std::hash<std::string>{}(gExpected));
    benchmark::RunSpecifiedBenchmarks();
    for (int clients : {1, 8}) {
        const auto& page = gLatencies["page/" + std::to_string(clients)];
        const auto& file = gLatencies["file/" + std::to_string(clients)];
        const double p50[2] = {Percentile(page, 0.5), Percentile(file, 0.5)};
        const double p99[2] = {Percentile(page, 0.99), Percentile(file, 0.99)};
        std::printf("%d client(s): page p50 %.0f us p99 %.0f us; file p50 %.0f us p99 %.0f us; "
                    "ratio p50 %.2fx, p99 %.2fx\n",
                    clients, p50[0] * 1e6, p99[0] * 1e6, p50[1] * 1e6, p99[1] * 1e6, p50[1] > 0 ? p50[0] / p50[1] : 0,
                    p99[1] > 0 ? p99[0] / p99[1] : 0);
        const auto& trivial = gLatencies["trivial/" + std::to_string(clients)];
        if (page.empty() || trivial.empty()) continue;
        const double t50 = Percentile(trivial, 0.5);
        const double t99 = Percentile(trivial, 0.99);
        std::printf("%d client(s): trivial C CGI p50 %.0f us p99 %.0f us; page / trivial CGI p50 %.2fx "
                    "(goal <= 2x), p99 %.2fx\n",
                    clients, t50 * 1e6, t99 * 1e6, t50 > 0 ? p50[0] / t50 : 0, t99 > 0 ? p99[0] / t99 : 0);
    }
    gSite.reset();
    benchmark::Shutdown();
    return 0;
}
