// The requests of a hostile client that cost CPU, through lighttpd against a
// large catalogue made by make_catalogue (60,000 records; TOLMA_BENCH_RECORDS
// sets another number, TOLMA_BENCH_CATALOGUE the path without extension of a
// catalogue made before, copied instead of made anew): context operators over
// truncations, 800,000 double quotes, S21CNR of 400,000 x "~~", FT_REQUEST of
// 10,000 to 80,000 different words, seven values of 65,000 x "я" that the
// result rows repeat (50 rows asked), a filter format over every record;
// an order and a record update of 9 groups of 1,024 descriptions (131 KB),
// a page image whose FT_REQUEST holds 1,000 pieces "$" (or 1,000 different
// truncated words) under an empty FT_PREFIX, the dictionary filtered by a
// search (the call numbers, by one record's), a PDF page of 1,000 words with
// 26,000 words to mark, and (run directly, as the web server's URL limit
// refuses it) a query string of 10,000 fields. Each runs under the default
// settings (long values refused, search work bounded) and with the value
// bound raised to 4 MB (the passes over the values themselves); each
// request's time is printed beside an ordinary search of the same run (run
// the same way), with their ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/large_catalogue.h"
#include "gateway/files/image_marking.h"
#include "gateway/http_fixture.h"
#include "gateway/pdf_fixture.h"
#include "include/tolma64.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<gateway_test::TSite> gSite;
const std::string kOrdinary = "C21COM=G&I21DBN=BIG&S21All=K=GARDEN";
const std::string kRaisedValues = "[MAIN]\nMaxRequestValueBytes=4000000\n";

struct TRequest {
    std::string Name;
    std::string Ini;
    std::string Body;  // posted URL-encoded, or the query string of a direct run
    bool Direct = false;  // the program run directly for a GET, not through the server
};
const std::string kOrdinaryDirect = "ordinary search K=GARDEN, run directly";
std::vector<TRequest> gRequests;
int32_t gRecords = 0;  // records of the catalogue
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
    gRecords = bench_gateway::MakeLargeCatalogue(*gSite, "BIG");
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + gSite->Db + "/\r\n";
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
    // The dictionary page; a reader for orders and updates, the orders
    // database; a page image and a PDF beside the catalogue.
    gateway_test::WriteFile(gSite->Cgi + "/dict.frm", "<!RESULT>\n<--SEARCHLIMIT-->\n");
    gateway_test::WriteFile(gSite->Db + "/web_dict.pft", "'<li>',v30,'</li>'");
    gateway_test::WriteFile(gSite->Cgi + "/zakaz.frm", "<!RESULT>\n");
    std::string messages;
    for (int n = 0; n < 25; ++n) messages += "message " + std::to_string(n) + "\n";
    gateway_test::WriteFile(gSite->Cgi + "/WebMsg.txt", messages);
    gateway_test::MakeDatabase(gSite->Db + "/RDR", {{{10, "Reader"}, {112, "*.*.*.*"}}}, {{"RI=READER1", {1}}});
    gateway_test::MakeDatabase(gSite->Db + "/RQST", {}, {});
    for (const char* name : {"RDR", "RQST"}) gateway_test::WriteFile(gSite->Data + "/" + name + ".par", par);
    tolma::gateway::TRgbImage white;
    white.Width = 600;
    white.Height = 800;
    white.Pixels.assign(600 * 800 * 3, 255);
    gateway_test::WriteFile(gSite->Db + "/page.jpg", tolma::gateway::EncodeJpeg(white, 90));
    // A page of about 1,000 small words in 38 lines (the page text closes
    // the fixture's one text line and opens lines of its own).
    std::string dense = "x) Tj ET BT /F1 4 Tf 5 TL 5 195 Td (";
    for (int line = 0, word = 0; line < 38; ++line) {
        for (int k = 0; k < 25; ++k, ++word) dense += "w" + std::to_string(word) + " ";
        dense += ") Tj T* (";
    }
    gateway_test::WriteFile(gSite->Db + "/report.pdf", gateway_test::MakePdf({dense, "second page"}));
}

// Seconds of the program run directly for a GET of query, as the web server
// would run it (its standard output thrown away).
double RunDirect(const std::string& query) {
    ::setenv("REQUEST_METHOD", "GET", 1);
    ::setenv("QUERY_STRING", query.c_str(), 1);
    ::setenv("REMOTE_ADDR", "127.0.0.1", 1);
    ::unsetenv("CONTENT_LENGTH");
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(("cd " + gSite->Cgi + " && ./cgitolma_64 >/dev/null 2>&1").c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 ? seconds : -1;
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
    // Orders and updates of many groups.
    std::string groups;
    for (int g = 1; g <= 9; ++g) {
        groups += "&G" + std::to_string(g) + "R21MFN=2";
        for (int n = 1; n <= 1024; ++n) groups += "&G" + std::to_string(g) + "R21NUM" + std::to_string(n) + "=1";
    }
    for (int i = 0; i < 500; ++i) groups += "&Q" + std::to_string(i) + "=value";
    gRequests.push_back({"order of 9 x 1,024 groups", "", "C21COM=Z&I21DBN=BIG&Z21ID=READER1&Z21MFN=1" + groups});
    gRequests.push_back({"update of 9 x 1,024 groups", "[BIG]\nIMPORT_ISO_127.0.0.1=1\n",
                         "C21COM=R&I21DBN=BIG&Z21ID=READER1" + groups});
    // A page image's marks under an empty prefix: the same "$", and
    // different truncated words.
    const std::string image = "C21COM=2&I21DBN=BIG&IMAGE_FILE_NAME=page.jpg&SHOW_SELECTION=1&S21All=K%3DGARDEN&"
                              "FT_PREFIX=&IMAGE_FILE_MFN=" + std::to_string(gRecords) + "&FT_REQUEST=";
    // The pieces are separated by "+" itself (%2B): a "+" of the form is a blank.
    std::string dollars = "%24", different = "A%24";
    for (int n = 1; n < 1000; ++n) {
        dollars += "%2B%24";
        different += "%2B" + std::string(1, static_cast<char>('A' + n % 26)) + std::to_string(n / 26) + "%24";
    }
    gRequests.push_back({"page image, 1,000 pieces $", "", image + dollars});
    gRequests.push_back({"page image, 1,000 truncated words", "", image + different});
    // The dictionary of K= filtered by a search.
    gRequests.push_back({"dictionary of K= filtered by K=GARDEN", "",
                         "C21COM=T&I21DBN=BIG&T21PRF=K%3D&T21TRM=A&T21CNR=20&S21All=K%3DGARDEN"});
    gRequests.push_back({"dictionary of K= from A", "", "C21COM=T&I21DBN=BIG&T21PRF=K%3D&T21TRM=A&T21CNR=20"});
    // The call numbers (a term each record) filtered by one record's: every
    // term passed has its posting read.
    gRequests.push_back({"dictionary of I= filtered by one record", "",
                         "C21COM=T&I21DBN=BIG&T21PRF=I%3D&T21TRM=A&T21CNR=20&S21All=I%3D%D0%A02%209998"});
    // A PDF page with 26,000 words to mark, beside the page alone.
    gRequests.push_back({"PDF page", "", "C21COM=2&I21DBN=BIG&IMAGE_FILE_NAME=report.pdf&FILE_PAGE=1"});
    gRequests.push_back({"PDF page, 26,000 words to mark", kRaisedValues,
                         "C21COM=2&I21DBN=BIG&IMAGE_FILE_NAME=report.pdf&FILE_PAGE=1&FT_REQUEST=garden+" + Words(26000)});
    // A query string of 10,000 fields (half of them T21CHK), run directly.
    std::string fields = "C21COM=G&I21DBN=BIG&S21All=K%3DGARDEN";
    for (int n = 0; n < 10000; ++n) fields += n % 2 == 0 ? "&F" + std::to_string(n) + "=value" : "&T21CHK=v";
    gRequests.push_back({kOrdinaryDirect, "", kOrdinary, true});
    gRequests.push_back({"query string of 10,000 fields, run directly", "[MAIN]\nMaxRequestFields=20000\n", fields, true});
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
        if (request.Direct) {
            const double seconds = RunDirect(request.Body);
            gSeconds[request.Name].push_back(seconds);
            gAnswers[request.Name] = seconds < 0 ? "failed" : "run directly";
            if (seconds < 0) state.SkipWithError("the program failed");
            continue;
        }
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
    // Requests run directly are measured against the ordinary search run so.
    const double ordinary = Median(gSeconds[gRequests.front().Name]);
    const double ordinaryDirect = Median(gSeconds[kOrdinaryDirect]);
    std::printf("\n%-48s %10s %8s  %s\n", "request", "median s", "ratio", "status and answer");
    for (const TRequest& request : gRequests) {
        const double seconds = Median(gSeconds[request.Name]);
        const double reference = request.Direct ? ordinaryDirect : ordinary;
        std::printf("%-48s %10.3f %7.1fx  %s\n", request.Name.c_str(), seconds, reference > 0 ? seconds / reference : 0,
                    gAnswers[request.Name].c_str());
    }
    gSite.reset();
    benchmark::Shutdown();
    return 0;
}
