// The fetch of template directives: request text, HTTP against a loopback
// server, HTTPS against openssl s_server with certificates made by the test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "gateway/core/tcp_client.h"
#include "gateway/http_fixture.h"
#include "gateway/loopback_server.h"
#include "gateway/templates/url_fetch.h"

namespace fs = std::filesystem;
using namespace gateway_test;
using tolma::gateway::BuildFetchRequest;
using tolma::gateway::HttpGet;
using tolma::gateway::HttpsGet;
using tolma::gateway::TFetchSettings;

extern char** environ;

namespace {

TEST(FetchRequest, RequestLineAndHostValue) {
    struct Case {
        const char* Url;
        const char* Request;
    } cases[] = {
        {"/cgi/a.php?x=1", "GET /cgi/a.php?x=1 HTTP/1.0\nHost: http:///cgi\n\n"},
        {"http://Example.org/a/b.html", "GET http://Example.org/a/b.html HTTP/1.0\nHost: HTTP://EXAMPLE.ORG/A\n\n"},
        {"HTTP://Srv/Dir/x.PHP/y/z", "GET HTTP://Srv/Dir/x.PHP/y/z HTTP/1.0\nHost: HTTP://Srv/Dir\n\n"},
        {"page", "GET page HTTP/1.0\nHost: HTTP:/\n\n"},
        {"https://h/p?a=http://x", "GET https://h/p?a=http://x HTTP/1.0\nHost: HTTPS://H/P?A=HTTP:/\n\n"},
    };
    // The URL is streamed after a failure so the failing case can be identified in the test
    // output.
    for (const Case& c : cases) EXPECT_EQ(BuildFetchRequest(c.Url), c.Request) << c.Url;
}

TEST(FetchRequest, UrlWithoutAnySlashSendsAnEmptyHost) {
    // A text that begins with "HTTP" gets no scheme in front; with no "/" in
    // it nothing of the host value is left.
    EXPECT_EQ(BuildFetchRequest("httphost"), "GET httphost HTTP/1.0\nHost: \n\n");
}

// Refused texts are an empty URL, a space, a CR or LF anywhere, and any scheme other than http or
// https; each gives an empty request.
TEST(FetchRequest, UnsafeUrlsAreRefused) {
    for (const char* url : {"", "/a b", "/a\r\nX-Evil: 1", "/a\n", "ftp://host/file", "file:///etc/passwd",
                            "gopher://h/x"})
        EXPECT_EQ(BuildFetchRequest(url), "") << url;
    // A URL the request builder refuses makes HttpGet answer "no func", the same answer a failed
    // connection gives.
    EXPECT_EQ(HttpGet("127.0.0.1", "80", "/a\r\nX: y"), "no func");
}

TEST(HttpFetch, SendsTheRequestAndReturnsTheWholeReply) {
    std::string received;
    // The body is 100000 bytes with a 'Z' at offset 70000, so a reply that dropped, repeated or
    // reordered any piece would not compare equal.
    std::string body(100000, 'b');
    body[70000] = 'Z';
    const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
    TLoopbackServer server([&](int fd) {
        received = ReadAvailable(fd);
        // The reply goes out in 7000-byte pieces with 2 ms pauses, roughly 15 writes, so the
        // client must keep reading across many separate arrivals until the peer closes.
        for (size_t at = 0; at < reply.size(); at += 7000) {
            WriteAll(fd, reply.substr(at, 7000));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_EQ(HttpGet("127.0.0.1", server.PortText(), "/cgi/a.php?x=1"), reply);
    // The request uses bare "\n" line ends, matching the text checked for BuildFetchRequest.
    EXPECT_EQ(received, "GET /cgi/a.php?x=1 HTTP/1.0\nHost: http:///cgi\n\n");
}

TEST(HttpFetch, ChunkIsCutAtItsZeroByteAndReplyAtTheCap) {
    TLoopbackServer server([&](int fd) {
        ReadAvailable(fd);
        // Only "abc" of this write counts: the client drops a chunk from its first zero byte on,
        // yet it keeps reading and appends "ghi" after the 100 ms pause.
        WriteAll(fd, std::string("abc\0def", 7));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        WriteAll(fd, "ghi");
    });
    EXPECT_EQ(HttpGet("127.0.0.1", server.PortText(), "/x"), "abcghi");
    TFetchSettings small;
    small.MaxReplyBytes = 4;
    // With a cap of 4 bytes, "abc" plus the first byte of "ghi" gives "abcg".
    EXPECT_EQ(HttpGet("127.0.0.1", server.PortText(), "/x", small), "abcg");
}

TEST(HttpFetch, FailedConnectionsAnswerNoFunc) {
    EXPECT_EQ(HttpGet("127.0.0.1", std::to_string(UnusedLoopbackPort()), "/x"), "no func");
    // Port "0" and the service name "http" both fail, as a closed port and an unresolvable
    // ".invalid" host do.
    EXPECT_EQ(HttpGet("127.0.0.1", "0", "/x"), "no func");
    EXPECT_EQ(HttpGet("127.0.0.1", "http", "/x"), "no func");
    EXPECT_EQ(HttpGet("no-such-host.invalid", "80", "/x"), "no func");
}

TEST(HttpFetch, ServerThatNeverAnswersIsBoundByTheTotalTimeOut) {
    TLoopbackServer server([&](int fd) {
        ReadAvailable(fd);
        // The server accepts and reads but answers only after 2.5 s, well past the 1 s total limit
        // set below.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        WriteAll(fd, "late");
    });
    TFetchSettings settings;
    settings.TotalMs = 1000;
    const auto start = std::chrono::steady_clock::now();
    // The connection itself succeeded, so the timed-out fetch answers an empty string rather than
    // "no func".
    EXPECT_EQ(HttpGet("127.0.0.1", server.PortText(), "/slow", settings), "");
    // The bound of 2000 ms leaves slack over the 1000 ms limit, while staying under the server's
    // 2500 ms delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

// The ini gives the timeouts in seconds, which become milliseconds: 2 becomes 2000 and 9 becomes
// 9000.
TEST(HttpFetch, SettingsFromTheServerIni) {
    tolma::TMemIni server;
    server.SetText("[WEB]\nFETCH_CONNECT_TIMEOUT=2\nFETCH_TIMEOUT=9\nFETCH_MAX_BYTES=1000\nFETCH_CA_FILE=/x/ca.pem\n");
    const TFetchSettings settings = tolma::gateway::ReadFetchSettings(server);
    EXPECT_EQ(settings.ConnectMs, 2000);
    EXPECT_EQ(settings.TotalMs, 9000);
    EXPECT_EQ(settings.MaxReplyBytes, 1000u);
    EXPECT_EQ(settings.CaFile, "/x/ca.pem");
    server.SetText("[WEB]\nFETCH_TIMEOUT=-5\n");
    // A negative timeout is not taken and the default total stays.
    EXPECT_EQ(tolma::gateway::ReadFetchSettings(server).TotalMs, TFetchSettings{}.TotalMs);
}

// Runs a program with arguments; its exit status.
int RunProgram(std::vector<std::string> arguments, pid_t* keep = nullptr) {
    // The pointers point into the strings of the by-value argument vector, so they stay valid
    // until the spawn returns.
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin, stdout and stderr go to /dev/null, which keeps openssl's prompts and
    // output off the test log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp looks up argv[0] through PATH, taken from the environment passed here.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // A spawn failure gives -1, the same value as a child killed by a signal.
    if (spawned != 0) return -1;
    // With keep set, the function does not wait: it stores the child's pid and returns 0, and the
    // caller must kill and reap the child later.
    if (keep != nullptr) {
        *keep = pid;
        return 0;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A test CA, a server certificate it signs for "localhost" only, a
// self-signed certificate for "localhost", and s_server processes on
// loopback ports serving them.
class HttpsFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/tolma_tls_XXXXXX";
        // mkdtemp fills in the XXXXXX of pattern in place; dir_ copies the resulting path.
        dir_ = ::mkdtemp(pattern);
        const std::string d = dir_ + "/";
        ASSERT_EQ(RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=Tolma Test CA", "-keyout", d + "ca.key", "-out", d + "ca.pem"}), 0);
        WriteFile(d + "ext.cnf", "subjectAltName=DNS:localhost\n");
        ASSERT_EQ(RunProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                       d + "server.key", "-out", d + "server.csr"}), 0);
        ASSERT_EQ(RunProgram({"openssl", "x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey",
                       d + "ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "ext.cnf", "-out",
                       d + "server.pem"}), 0);
        // The self-signed certificate carries the same name, so its refusal can only come from the
        // chain, not from the host check.
        ASSERT_EQ(RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                       "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", d + "self.key",
                       "-out", d + "self.pem"}), 0);
        signedPort_ = StartServer(d + "server.pem", d + "server.key", signedServer_);
        selfPort_ = StartServer(d + "self.pem", d + "self.key", selfServer_);
    }
    static void TearDownTestSuite() {
        // A pid of 0 means that server was never spawned and is skipped; each started server is
        // terminated and then reaped.
        for (pid_t pid : {signedServer_, selfServer_})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
        fs::remove_all(dir_);
    }
    static int StartServer(const std::string& cert, const std::string& key, pid_t& pid) {
        const int port = UnusedLoopbackPort();
        // With -www, s_server answers a GET with an HTTP/1.0 200 status page, which is what the
        // accepting test checks for.
        RunProgram({"openssl", "s_server", "-quiet", "-www", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", cert,
             "-key", key},
            &pid);
        // Ready when it accepts.
        for (int attempt = 0; attempt < 100; ++attempt) {
            tolma::gateway::TTcpConnection probe;
            // The loop polls up to 100 times at 200 ms per connect plus 50 ms per pause. If the
            // server never accepts, the port is returned anyway and the tests then fail.
            if (probe.Connect("127.0.0.1", std::to_string(port), 200, tolma::gateway::DeadlineAfter(200))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return port;
    }
    static TFetchSettings Settings(int port, bool trustCa) {
        TFetchSettings settings;
        settings.HttpsPort = std::to_string(port);
        // Without CaFile the fetch falls back to the system store, which does not hold the test
        // CA.
        if (trustCa) settings.CaFile = dir_ + "/ca.pem";
        return settings;
    }
    static std::string dir_;
    static pid_t signedServer_, selfServer_;
    static int signedPort_, selfPort_;
};

std::string HttpsFetch::dir_;
pid_t HttpsFetch::signedServer_ = 0, HttpsFetch::selfServer_ = 0;
int HttpsFetch::signedPort_ = 0, HttpsFetch::selfPort_ = 0;

TEST_F(HttpsFetch, CertificateOfTheConfiguredCaForTheHostIsAccepted) {
    // The port argument is not used: the settings' HTTPS port is.
    const std::string reply = HttpsGet("localhost", "8080", "/index.html", Settings(signedPort_, true));
    // rfind with a position of 0 checks that the reply begins with the status line.
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u) << reply.substr(0, 200);
    EXPECT_NE(reply.find("\r\n\r\n"), std::string::npos) << reply.substr(0, 300);
}

TEST_F(HttpsFetch, UntrustedOrMisnamedCertificatesAreRefused) {
    // The CA is not in the system's store.
    EXPECT_EQ(HttpsGet("localhost", "", "/x", Settings(signedPort_, false)), "no func");
    // The certificate names localhost, not the address.
    EXPECT_EQ(HttpsGet("127.0.0.1", "", "/x", Settings(signedPort_, true)), "no func");
    // Self-signed.
    EXPECT_EQ(HttpsGet("localhost", "", "/x", Settings(selfPort_, true)), "no func");
    // The self-signed certificate is refused both with and without the test CA configured.
    EXPECT_EQ(HttpsGet("localhost", "", "/x", Settings(selfPort_, false)), "no func");
    // Nothing listens.
    EXPECT_EQ(HttpsGet("localhost", "", "/x", Settings(UnusedLoopbackPort(), true)), "no func");
}

}  // namespace
