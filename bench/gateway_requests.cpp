// Requests per second through lighttpd: the gateway's count command on the
// sample catalogue next to a static file of the same size and a trivial C CGI
// program, served by the same server in the same run; then the same count and
// the trivial program run directly, each a new process with the request in its
// environment as a web server starts it (what every request pays before its
// work, without the server); prints the ratios of their costs per request.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "gateway/http_fixture.h"

namespace {

std::unique_ptr<gateway_test::TSite> gSite;
std::string gCountQuery = "C21COM=G&I21DBN=SAMPLE&S21All=K=РОМАН$";
std::string gExpected;
std::string gTrivialPage;
double gSecondsPerRequest[5] = {0, 0, 0, 0, 0};  // count, static file, trivial CGI, direct count, direct trivial

void Prepare() {
    gSite = std::make_unique<gateway_test::TSite>();
    const std::string maker = std::string(TOLMA_BUILD_DIR) + "/tools/make_sample_db " + gSite->Db + "/SAMPLE";
    if (std::system((maker + " >/dev/null").c_str()) != 0) std::abort();
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + gSite->Db + "/\r\n";
    gateway_test::WriteFile(gSite->Data + "/SAMPLE.par", par);
    gSite->WriteIni("[MAIN]\nDEBUG=0\n");
    gExpected = gSite->Get(gCountQuery).Body;
    gateway_test::WriteFile(gSite->Static + "/count.html", gExpected);  // the same bytes, served as a file
    std::filesystem::copy_file(std::string(TOLMA_BUILD_DIR) + "/bench/trivial_cgi", gSite->Static + "/trivial.cgi");
    gTrivialPage = gSite->GetPath("/trivial.cgi").Body;
    if (gTrivialPage.empty()) std::abort();
}

void Requests(benchmark::State& state, const std::function<gateway_test::THttpReply()>& request,
              const std::string& expected = gExpected) {
    size_t bytes = 0;
    for (auto _ : state) {
        const gateway_test::THttpReply reply = request();
        if (reply.Status != 200 || reply.Body != expected) {
            state.SkipWithError("unexpected answer");
            break;
        }
        bytes += reply.Body.size();
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Runs a CGI program once as a web server starts it (a GET request of query
// in its environment, standard output to /dev/null) and waits for it; false
// when it cannot start or does not end with status 0.
bool RunDirect(const std::string& program, const std::string& query) {
    const std::string queryVariable = "QUERY_STRING=" + query;
    const std::string scriptVariable = "SCRIPT_NAME=/" + std::filesystem::path(program).filename().string();
    const char* environment[] = {"REQUEST_METHOD=GET", queryVariable.c_str(), "REMOTE_ADDR=127.0.0.1",
                                 "GATEWAY_INTERFACE=CGI/1.1", "SERVER_PROTOCOL=HTTP/1.1",
                                 "SERVER_NAME=127.0.0.1", scriptVariable.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, const_cast<char* const*>(environment));
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Runs(benchmark::State& state, const std::string& program, const std::string& query) {
    for (auto _ : state) {
        if (!RunDirect(program, query)) {
            state.SkipWithError("the program did not answer");
            break;
        }
    }
    state.counters["runs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DirectCount(benchmark::State& state) { Runs(state, gSite->Cgi + "/cgitolma_64", gCountQuery); }

void BM_DirectTrivialCgi(benchmark::State& state) { Runs(state, gSite->Static + "/trivial.cgi", ""); }

void BM_GatewayCount(benchmark::State& state) {
    Requests(state, [] { return gSite->Get(gCountQuery); });
}

void BM_StaticFile(benchmark::State& state) {
    Requests(state, [] { return gSite->GetPath("/count.html"); });
}

void BM_TrivialCgi(benchmark::State& state) {
    Requests(state, [] { return gSite->GetPath("/trivial.cgi"); }, gTrivialPage);
}

BENCHMARK(BM_GatewayCount)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StaticFile)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrivialCgi)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectCount)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectTrivialCgi)->UseRealTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);

// Keeps each run's real time per request for the ratio.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const double perRequest = run.GetAdjustedRealTime();
            if (run.benchmark_name().find("BM_GatewayCount") == 0) gSecondsPerRequest[0] = perRequest;
            if (run.benchmark_name().find("BM_StaticFile") == 0) gSecondsPerRequest[1] = perRequest;
            if (run.benchmark_name().find("BM_TrivialCgi") == 0) gSecondsPerRequest[2] = perRequest;
            if (run.benchmark_name().find("BM_DirectCount") == 0) gSecondsPerRequest[3] = perRequest;
            if (run.benchmark_name().find("BM_DirectTrivialCgi") == 0) gSecondsPerRequest[4] = perRequest;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Prepare();
    std::printf("count answer: %s\n", gExpected.c_str());
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (gSecondsPerRequest[0] > 0 && gSecondsPerRequest[1] > 0)
        std::printf("gateway count / static file, time per request: %.2fx (goal <= 3x)\n",
                    gSecondsPerRequest[0] / gSecondsPerRequest[1]);
    if (gSecondsPerRequest[0] > 0 && gSecondsPerRequest[2] > 0)
        std::printf("gateway count / trivial C CGI, time per request: %.2fx (goal <= 1.5x)\n",
                    gSecondsPerRequest[0] / gSecondsPerRequest[2]);
    if (gSecondsPerRequest[3] > 0 && gSecondsPerRequest[4] > 0)
        std::printf("gateway count / trivial C CGI, each run directly: %.2fx (goal <= 3x)\n",
                    gSecondsPerRequest[3] / gSecondsPerRequest[4]);
    gSite.reset();
    benchmark::Shutdown();
    return 0;
}
