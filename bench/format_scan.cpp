// A format run over every record of the demonstration catalogue
// (S21SCAN_FULL=1 with S21SCAN=fullrec: the record page's format run as a
// filter over each record) through lighttpd, next to the trivial C CGI
// program served by the same server. The two are interleaved in blocks: each
// block sends the scan and the trivial request in turn, which one first
// alternating from block to block, so that both are timed in the same seconds
// of a shared machine. Prints each block's times, the scan's time a record,
// and the ratio of the totals with the spread of the blocks' ratios.
//
//   bench_format_scan [BLOCKS [RECORDS]]   (default 5 blocks, 20000 records)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gateway/http_fixture.h"

namespace {

const std::string gScanQuery = "C21COM=S&I21DBN=CAT&S21SCAN_FULL=1&S21SCAN=fullrec&S21CNR=10&S21STN=1";
// Trivial requests a block: enough that their total is not one timer tick.
constexpr int kTrivialRuns = 20;

double SecondsOf(const std::function<gateway_test::THttpReply()>& request, const std::string& expected) {
    const auto start = std::chrono::steady_clock::now();
    const gateway_test::THttpReply reply = request();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (reply.Status != 200 || reply.Body != expected) {
        std::fprintf(stderr, "unexpected answer (status %ld):\n%s\n", static_cast<long>(reply.Status), reply.Body.c_str());
        std::exit(1);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int records = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;
    gateway_test::TSite site(records);
    std::filesystem::copy_file(std::string(TOLMA_BUILD_DIR) + "/bench/trivial_cgi", site.Static + "/trivial.cgi");
    const std::string scanPage = site.Get(gScanQuery).Body;
    const std::string trivialPage = site.GetPath("/trivial.cgi").Body;
    if (scanPage.find("</html>") == std::string::npos || trivialPage.empty()) {
        std::fprintf(stderr, "the scan or the trivial program gives no page:\n%s\n", scanPage.c_str());
        return 1;
    }
    const auto scan = [&] { return site.Get(gScanQuery); };
    const auto trivial = [&] { return site.GetPath("/trivial.cgi"); };
    std::printf("format run over %d records: page of %zu bytes, answer hash %zx\n", records, scanPage.size(),
                std::hash<std::string>{}(scanPage));
    double scanTotal = 0, trivialTotal = 0;
    std::vector<double> ratios;
    for (int block = 0; block < blocks; ++block) {
        double scanSeconds = 0, trivialSeconds = 0;
        const auto runTrivial = [&] {
            for (int k = 0; k < kTrivialRuns; ++k) trivialSeconds += SecondsOf(trivial, trivialPage) / kTrivialRuns;
        };
        if (block % 2 == 0) runTrivial();
        scanSeconds = SecondsOf(scan, scanPage);
        if (block % 2 != 0) runTrivial();
        scanTotal += scanSeconds;
        trivialTotal += trivialSeconds;
        ratios.push_back(scanSeconds / trivialSeconds);
        std::printf("block %d: scan %.3f s (%.1f us a record), trivial C CGI %.2f ms, ratio %.0fx\n", block + 1,
                    scanSeconds, scanSeconds * 1e6 / records, trivialSeconds * 1e3, ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("scan: %.1f us a record over the blocks; scan / trivial C CGI: %.0fx the totals (blocks %.0f to %.0fx)\n",
                scanTotal * 1e6 / (records * static_cast<double>(blocks)), scanTotal / trivialTotal, ratios.front(),
                ratios.back());
    return 0;
}
