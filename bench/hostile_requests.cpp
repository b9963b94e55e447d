// The requests of a hostile client that cost CPU, through lighttpd against a
// large catalogue made by make_catalogue (60,000 records; TOLMA_BENCH_RECORDS
// sets another number, TOLMA_BENCH_CATALOGUE the path without extension of a
// catalogue made before, copied instead of made anew): context operators over
// truncations, 800,000 double quotes, S21CNR of 400,000 x "~~", FT_REQUEST of
// 10,000 to 80,000 different words, seven values of 65,000 x "я" that the
// result rows repeat (50 rows asked), a filter format over every record.
// Each runs under the default settings
// (long values refused, search work bounded) and with the value bound raised
// to 4 MB (the passes over the values themselves); each request's time is
// printed beside an ordinary search of the same run, with their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/http_fixture.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<gateway_test::TSite> gSite;
const std::string kOrdinary = "C21COM=G&I21DBN=BIG&S21All=K=GARDEN";
const std::string kRaisedValues = "[MAIN]\nMaxRequestValueBytes=4000000\n";

struct TRequest {
    std::string Name;
    std::string Ini;
    std::string Body;  // posted URL-encoded
};
std::vector<TRequest> gRequests;
std::map<std::string, std::vector<double>> gSeconds;  // request name -> seconds of each run
std::map<std::string, std::string> gAnswers;          // request name -> status and the answer's start

std::string Repeated(const std::string& piece, size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) text += piece;
    return text;
}

std::string Words(size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "w" + std::to_string(i) + "+";
    return text;
}

void MakeCatalogue() {
    const std::string base = gSite->Db + "/BIG";
    if (const char* made = std::getenv("TOLMA_BENCH_CATALOGUE")) {
        for (const char* ext : {".mst", ".xrf", ".ifp", ".l01", ".n01"})
            fs::copy_file(std::string(made) + ext, base + ext, fs::copy_options::overwrite_existing);
    } else {
        const char* records = std::getenv("TOLMA_BENCH_RECORDS");
        const std::string maker = std::string(TOLMA_BUILD_DIR) + "/tools/make_catalogue " + base + " " +
                                  TOLMA_SOURCE_DIR + "/tools/sample/sample " + (records ? records : "60000") +
                                  " >/dev/null";
        if (std::system(maker.c_str()) != 0) std::abort();
    }
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + gSite->Db + "/\r\n";
    gateway_test::WriteFile(gSite->Data + "/BIG.par", par);
    gateway_test::WriteFile(gSite->Db + "/fullwebr.pft", "'<p>',v200^a,'</p>'");
    // A row that repeats seven request values, encoded for a link; a filter
    // format that reads each record.
    gateway_test::WriteFile(gSite->Db + "/echo.pft", "'<p>',v200^a,' <a href=\"?q=',(&uf('+3E',v41),&uf('+3E',v42),"
                                                     "&uf('+3E',v43),&uf('+3E',v44),&uf('+3E',v45),&uf('+3E',v46),"
                                                     "&uf('+3E',v47)),'\">more</a></p>'");
    gateway_test::WriteFile(gSite->Db + "/any.pft", "if p(v200) then '1' else '0' fi");
    for (const char* frame : {"header.frm", "footer.frm"}) gateway_test::WriteFile(gSite->Cgi + "/" + frame, "");
    gateway_test::WriteFile(gSite->Cgi + "/SMain.frm",
                            "<!FORMAT=INSERT_ALL_PARAMETERS>\n<!RESULT>\nTOTAL <--TOTALRECS-->\n<--SEARCHLIMIT-->\n");
}

void Prepare() {
    gSite = std::make_unique<gateway_test::TSite>();
    MakeCatalogue();
    gRequests.push_back({"ordinary search K=GARDEN", "", kOrdinary});
    for (const char* expression : {"$ . $", "$ . $ . $", "$(G)$", "\"$\" . \"$\"", "$(F)$"}) {
        std::string encoded;
        for (const char c : std::string(expression)) encoded += c == ' ' ? "%20" : c == '"' ? "%22" : std::string(1, c);
        gRequests.push_back({std::string("search ") + expression, "", "C21COM=G&I21DBN=BIG&S21All=" + encoded});
    }
    const std::string quotes = "C21COM=G&I21DBN=BIG&S21All=" + Repeated("%22", 800000);
    const std::string phrases = "C21COM=S&I21DBN=BIG&S21All=K=GARDEN&S21CNR=" + Repeated("~~", 400000);
    std::string echoIni = "[PARAMETRS]\nPARCOUNT=7\n", echoValues;
    for (int n = 1; n <= 7; ++n) {
        echoIni += "PARNAME" + std::to_string(n) + "=X" + std::to_string(n) + "\nPARTAG" + std::to_string(n) + "=" +
                   std::to_string(40 + n) + "\n";
        echoValues += "&X" + std::to_string(n) + "=" + Repeated("%D1%8F", 65000);
    }
    gRequests.push_back({"7 repeated values x 50 rows", echoIni,
                         "C21COM=S&I21DBN=BIG&S21SCAN_FULL=1&S21FMT=echo&S21CNR=50" + echoValues});
    gRequests.push_back({"filter format over every record", "",
                         "C21COM=S&I21DBN=BIG&S21SCAN_FULL=1&S21SCAN=any&S21CNR=20"});
    for (const auto& [ini, label] : {std::pair<std::string, std::string>{"", "defaults"}, {kRaisedValues, "4 MB values"}}) {
        gRequests.push_back({"800,000 double quotes, " + label, ini, quotes});
        gRequests.push_back({"S21CNR of 400,000 x ~~, " + label, ini, phrases});
        for (const size_t n : {10000u, 20000u, 40000u, 80000u})
            gRequests.push_back({"FT_REQUEST of " + std::to_string(n / 1000) + "k words, " + label, ini,
                                 "C21COM=G&I21DBN=BIG&FT_REQUEST=" + Words(n)});
    }
}

void Request(benchmark::State& state, const TRequest& request) {
    gSite->WriteIni(request.Ini);
    for (auto _ : state) {
        const gateway_test::THttpReply reply = gSite->Post(request.Body);
        gSeconds[request.Name].push_back(reply.Seconds);
        std::string start = reply.Body.substr(0, 40);
        std::replace(start.begin(), start.end(), '\r', ' ');
        std::replace(start.begin(), start.end(), '\n', ' ');
        gAnswers[request.Name] = std::to_string(reply.Status) + " " + start;
        if (reply.Status == 0) state.SkipWithError("no answer");
    }
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Prepare();
    for (const TRequest& request : gRequests) {
        benchmark::RegisterBenchmark(("BM_Hostile/" + request.Name).c_str(), Request, request)
            ->Iterations(3)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    const double ordinary = Median(gSeconds[gRequests.front().Name]);
    std::printf("\n%-40s %10s %8s  %s\n", "request", "median s", "ratio", "status and answer");
    for (const TRequest& request : gRequests) {
        const double seconds = Median(gSeconds[request.Name]);
        std::printf("%-40s %10.3f %7.1fx  %s\n", request.Name.c_str(), seconds, ordinary > 0 ? seconds / ordinary : 0,
                    gAnswers[request.Name].c_str());
    }
    gSite.reset();
    benchmark::Shutdown();
    return 0;
}
