// URL checks of "+9L" against a small HTTP server on the loopback address,
// started by the test: 200 and 302 count, other statuses, refused schemes
// and closed ports do not; the user agent is the library's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/foundation/ini_file.h"
#include "engine/format/unifor/unifor_url_check.h"
#include "unifor_test_support.h"

extern char** environ;

namespace tolma_test {
namespace {

const char kServer[] = R"(import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(sys.argv[1] + '/agent.txt', 'w') as f:
            f.write(self.headers.get('User-Agent', ''))
        codes = {'/ok': 200, '/moved': 302, '/perm': 301, '/with%20space': 200}
        code = codes.get(self.path, 404)
        self.send_response(code)
        if code in (301, 302):
            self.send_header('Location', '/ok')
        self.end_headers()
        self.wfile.write(b'body' * 1000)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), H)
with open(sys.argv[1] + '/port.tmp', 'w') as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[1] + '/port.tmp', sys.argv[1] + '/port.txt')
server.serve_forever()
)";

class UniforUrlCheck : public ::testing::Test {
protected:
    static void AllowPrivateFetch(bool allow) {
        auto ini = std::make_unique<tolma::TMemIni>();
        ini->SetText(std::string("[WEB]\nALLOW_PRIVATE_FETCH=") + (allow ? "1" : "0") + "\n");
        tolma::LibrarySettings().SetMainIni(std::move(ini));
    }
    void SetUp() override {
        ::setenv("no_proxy", "127.0.0.1", 1);  // the loopback server is asked directly
        AllowPrivateFetch(true);               // and it listens on the loopback address
        std::string pattern = std::string(TOLMA_TEST_BINARY_DIR) + "/url_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        std::ofstream(folder_ + "/server.py") << kServer;
        const std::string script = folder_ + "/server.py";
        std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                                   const_cast<char*>(folder_.c_str()), nullptr};
        ASSERT_EQ(::posix_spawnp(&server_, "python3", nullptr, nullptr, argv.data(), environ), 0);
        // Up to 30 s: a busy machine may take seconds to start the interpreter.
        for (int i = 0; i < 1200 && !std::filesystem::exists(folder_ + "/port.txt"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        std::ifstream(folder_ + "/port.txt") >> port_;
        ASSERT_NE(port_, "");
    }
    void TearDown() override {
        tolma::LibrarySettings().SetMainIni(nullptr);
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::string Url(const std::string& path) const { return "127.0.0.1:" + port_ + path; }

    std::string folder_;
    std::string port_;
    pid_t server_ = 0;
};

TEST_F(UniforUrlCheck, StatusesThatCount) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"+9L11,," + Url("/ok"), "1"},
        {"+9L11,,http://" + Url("/ok"), "1"},
        {"+9L11,,HTTP://" + Url("/ok"), "1"},
        {"+9L11,," + Url("/moved"), "1"},  // 302 counts, and is not followed
        {"+9L11,," + Url("/perm"), "0"},   // 301 does not
        {"+9L11,," + Url("/missing"), "0"},
        {"+9L11,," + Url("/with space"), "1"},  // spaces sent as %20
        {"+9L11,,ftp://" + Url("/ok"), "0"},    // only http and https
        {"+9L11,,file:///etc/hostname", "0"},
        {"+9L1,," + Url("/ok"), "0"},           // not base 11: a file name
    };
    for (const auto& [argument, expected] : cases) EXPECT_EQ(CallUnifor(nullptr, argument), expected) << argument;
    std::string agent;
    std::getline(std::ifstream(folder_ + "/agent.txt"), agent);
    EXPECT_EQ(agent, "InetURL:/1.0");
}

// Without the site's setting the check reaches no reserved address and not
// the host itself, under any name of the loopback address.
TEST_F(UniforUrlCheck, PrivateAddressesAreRefused) {
    AllowPrivateFetch(false);
    for (const std::string host : {"127.0.0.1", "localhost", "127.0.0.2", "0x7f000001"})
        EXPECT_EQ(CallUnifor(nullptr, "+9L11,,http://" + host + ":" + port_ + "/ok"), "0") << host;
    EXPECT_FALSE(std::filesystem::exists(folder_ + "/agent.txt"));  // nothing reached the server
    AllowPrivateFetch(true);
    EXPECT_EQ(CallUnifor(nullptr, "+9L11,," + Url("/ok")), "1");
}

TEST_F(UniforUrlCheck, ClosedPortAnswersNo) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
    server_ = 0;
    EXPECT_FALSE(tolma::UrlExists(Url("/ok")));
}

}  // namespace
}  // namespace tolma_test
