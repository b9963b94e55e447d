// "+3G" against a small server on the loopback interface: the request sent,
// the number read, time-outs, the size cap, refused URLs and addresses, and
// the list of unreachable hosts with its expiry.
#include "engine/format/unifor/unifor_http.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/config/library_config.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/ini_file.h"

namespace {

// A listening socket on 127.0.0.1; Serve answers connections with a fixed
// answer after an optional delay and keeps the last request text.
class TLoopbackServer {
public:
    TLoopbackServer() {
        Fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(Fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(Fd_, reinterpret_cast<sockaddr*>(&a), &len);
        Port_ = ntohs(a.sin_port);
    }
    ~TLoopbackServer() {
        Stop_ = true;
        ::shutdown(Fd_, SHUT_RDWR);
        if (Thread_.joinable()) Thread_.join();
        ::close(Fd_);
    }
    int Port() const { return Port_; }
    // Starts listening; until then connections are refused.
    void Serve(std::string answer, int delayMs = 0) {
        Answer_ = std::move(answer);
        DelayMs_ = delayMs;
        ASSERT_EQ(::listen(Fd_, 8), 0);
        Thread_ = std::thread([this] { Loop(); });
    }
    std::string LastRequest() const { return Request_; }
    int Connections() const { return Connections_.load(); }

private:
    void Loop() {
        while (!Stop_) {
            const int c = ::accept(Fd_, nullptr, nullptr);
            if (c < 0) return;
            ++Connections_;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            Request_ = request;
            for (int waited = 0; waited < DelayMs_ && !Stop_; waited += 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ::send(c, Answer_.data(), Answer_.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int Fd_ = -1;
    int Port_ = 0;
    std::string Answer_;
    int DelayMs_ = 0;
    std::string Request_;
    std::atomic<int> Connections_{0};
    std::atomic<bool> Stop_{false};
    std::thread Thread_;
};

std::string Http(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class RemoteGet : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = tolma::HttpLimits();
        tolma::SetHttpLimits({2000, 3000, 4096});
        std::filesystem::remove(list_);
        // The test servers listen on the loopback interface.
        AllowPrivateFetch(true);
    }
    void TearDown() override {
        tolma::SetHttpLimits(saved_);
        std::filesystem::remove(list_);
        tolma::LibrarySettings().SetMainIni(nullptr);
    }
    static void AllowPrivateFetch(bool allow) {
        auto ini = std::make_unique<tolma::TMemIni>();
        ini->SetText(std::string("[WEB]\nALLOW_PRIVATE_FETCH=") + (allow ? "1" : "0") + "\n");
        tolma::LibrarySettings().SetMainIni(std::move(ini));
    }
    std::string Get(const std::string& url) {
        std::string argument = "+3G" + url, result;
        tolma::UniforCall call(argument, result);
        tolma::RunUnifor(call, argument);
        return result;
    }
    std::string ListText() {
        std::ifstream in(list_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    tolma::THttpLimits saved_;
    const std::string list_ = tolma::HostProgramFolder() + "/" + tolma::kNotConnectedListName;
};

TEST_F(RemoteGet, SendsTheRequestAndReadsTheNumber) {
    const struct {
        std::string Body;
        const char* Result;
    } cases[] = {
        {"RESULT=17", "17"}, {"RESULT=17 records", "17"}, {"no marker", "0"}, {"RESULT=1x7", "0"}, {"RESULT=-4", "-4"},
    };
    for (const auto& c : cases) {
        TLoopbackServer server;
        server.Serve(Http(c.Body));
        const std::string host = "127.0.0.1:" + std::to_string(server.Port());
        EXPECT_EQ(Get(host + "/count.php?id=5"), c.Result) << c.Body;
        const std::string request = server.LastRequest();
        EXPECT_EQ(request.rfind("GET /count.php?id=5 HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find("\r\nHost: " + host + "\r\n"), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nConnection: close\r\n"), std::string::npos) << request;
        EXPECT_NE(request.find("\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 7.0;"), std::string::npos);
    }
    // The whole answer counts when there is no marker: a bare number in the body.
    EXPECT_EQ(tolma::ResultNumberOf("42\r\n"), 42);
    EXPECT_EQ(tolma::ResultNumberOf(""), 0);
}

TEST_F(RemoteGet, RefusesOtherSchemesAndLineBreaks) {
    TLoopbackServer server;
    server.Serve(Http("RESULT=1"));
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(Get("HTTP://" + host + "/x"), "1");
    for (const std::string& url : std::vector<std::string>{"ftp://" + host + "/x", "file:///etc/passwd", host + "/x\r\nEvil: 1",
                                   "127.0.0.1\n:" + std::to_string(server.Port()) + "/x", "127.0.0.1:99999/x"}) {
        EXPECT_EQ(Get(url), "0") << url;
    }
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(RemoteGet, ReservedAndOwnAddressesAreNeverConnectedTo) {
    TLoopbackServer server;
    server.Serve(Http("RESULT=9"));
    const std::string port = std::to_string(server.Port());
    AllowPrivateFetch(false);
    // Every form of the loopback address, by name and by number; the check
    // is made on the address connected to, so a name cannot slip past it.
    for (const std::string host : {"127.0.0.1", "localhost", "0.0.0.0", "2130706433", "0x7f000001", "127.0.0.2"}) {
        EXPECT_EQ(Get(host + ":" + port + "/n"), "0") << host;
        EXPECT_EQ(Get("https://" + host + ":" + port + "/n"), "0") << host;
    }
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_FALSE(std::filesystem::exists(list_));  // refused, not unreachable
    // A site whose services run beside it opens the fetch to them.
    AllowPrivateFetch(true);
    EXPECT_EQ(Get("127.0.0.1:" + port + "/n"), "9");
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(RemoteGet, SlowOrOversizedAnswersGiveZero) {
    tolma::SetHttpLimits({2000, 300, 4096});
    TLoopbackServer slow;
    slow.Serve(Http("RESULT=3"), 2000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get("127.0.0.1:" + std::to_string(slow.Port()) + "/"), "0");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(list_));  // it answered: not unreachable
    TLoopbackServer big;
    big.Serve(Http("RESULT=" + std::string(5000, '9')));
    EXPECT_EQ(Get("127.0.0.1:" + std::to_string(big.Port()) + "/"), "0");
}

TEST_F(RemoteGet, UnreachableHostIsRememberedUntilTheListExpires) {
    TLoopbackServer server;  // bound, not yet listening: connections are refused
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    const std::string key = "127.0.0.1 :" + std::to_string(server.Port());
    EXPECT_EQ(Get(host + "/n"), "0");
    EXPECT_EQ(ListText(), key + "\r\n");
    server.Serve(Http("RESULT=5"));
    EXPECT_EQ(Get(host + "/n"), "0");  // listed: nothing is sent
    EXPECT_EQ(server.Connections(), 0);
    // Another host failing too: the keys already listed, sorted, then the new one.
    TLoopbackServer other;
    EXPECT_EQ(Get("127.0.0.1:" + std::to_string(other.Port()) + "/n"), "0");
    const std::string otherKey = "127.0.0.1 :" + std::to_string(other.Port());
    EXPECT_EQ(ListText(), key + "\r\n" + otherKey + "\r\n");
    // An hour and more later the list is dropped and the host tried again.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(61);
    std::filesystem::last_write_time(list_, old);
    EXPECT_EQ(Get(host + "/n"), "5");
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_FALSE(std::filesystem::exists(list_));
}

}  // namespace
