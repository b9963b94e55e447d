// Forwarding mode: the wire format, the reply's header block and binary
// tail, and whole requests through lighttpd relayed to a request server that
// the test runs on loopback (answering, answering late, not listening).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "gateway/http_fixture.h"
#include "gateway/loopback_server.h"
#include "gateway/road/request_forwarding.h"

using namespace gateway_test;
using namespace tolma::gateway;

namespace {

// The request server of the tests: records the payload and answers with the
// reply set by the test after the set delay.
class TRequestServer {
public:
    // The handler reads the length line one byte at a time, so nothing past the newline is
    // consumed, and an empty read (peer closed) also ends it. It then reads exactly that many
    // payload bytes, records them, waits the set delay and writes the set reply.
    TRequestServer()
        : Server_([this](int fd) {
              std::string digits;
              for (;;) {
                  const std::string byte = ReadExactly(fd, 1);
                  if (byte.empty() || byte == "\n") break;
                  digits += byte;
              }
              // A missing length counts as "0", since std::stoul throws on an empty string.
              const std::string payload = ReadExactly(fd, std::stoul(digits.empty() ? "0" : digits));
              std::string reply;
              int delayMs = 0;
              {
                  // The handler runs on the server's thread while the test calls Answer, Payload
                  // and Length, so every shared field is read or written under Mutex_.
                  std::lock_guard lock(Mutex_);
                  Length_ = digits;
                  Payload_ = payload;
                  reply = Reply_;
                  delayMs = DelayMs_;
              }
              // The sleep is outside the lock, so the test can still read the payload while an
              // answer is held back.
              std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
              // The reply goes out in writes of at most 20000 bytes: the 70019-byte reply of the
              // long-reply test is four writes of 20000, 20000, 20000 and 10019.
              for (size_t at = 0; at < reply.size(); at += 20000) WriteAll(fd, reply.substr(at, 20000));
          }) {}
    // Each call sets the delay as well, so a call without one resets it to 0 for the next
    // connections.
    void Answer(std::string reply, int delayMs = 0) {
        std::lock_guard lock(Mutex_);
        Reply_ = std::move(reply);
        DelayMs_ = delayMs;
    }
    std::string Payload() {
        std::lock_guard lock(Mutex_);
        return Payload_;
    }
    std::string Length() {
        std::lock_guard lock(Mutex_);
        return Length_;
    }
    std::string PortText() const { return Server_.PortText(); }

private:
    std::mutex Mutex_;
    std::string Reply_, Payload_, Length_;
    int DelayMs_ = 0;
    // Declared last, so it is constructed after, and destroyed before, the fields its handler
    // reaches through this.
    TLoopbackServer Server_;
};

TEST(ForwardWire, FrameIsLengthLineFeedPayload) {
    const std::string payload(1234, 'p');
    // The frame is the payload's decimal length, a line feed, then the payload: 1234 bytes give
    // "1234\n" and an empty payload gives "0\n".
    EXPECT_EQ(FrameRequest(payload), "1234\n" + payload);
    EXPECT_EQ(FrameRequest(""), "0\n");
}

TEST(ForwardWire, ReplyHeadersMarkersAndBinaryTail) {
    std::string tail(5000, '\0');
    // The tail holds zero bytes (i % 7), so it has to be carried by its length and not as a C
    // string.
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>(i % 7);
    struct Case {
        std::string Text, Tail;
        std::string Content, Stream, Type, Disposition;
    } cases[] = {
        {"[HEADERS]\r\nContent-Type=text/xml\r\nContent-Disposition=attachment\r\nX-Other=1\r\nTOLMA_END_HEADER<a/>",
         "", "<a/>", "", "text/xml", "attachment"},
        {"TOLMA_END_HEADER[HEADERS]", "", "TOLMA_END_HEADER[HEADERS]", "", "", ""},
        {"no marker at all", "", "no marker at all", "", "", ""},
        {"[HEADERS]\nContent-Type=application/pdf\nTOLMA_END_HEADERbody", tail, "", tail, "application/pdf", ""},
        {"[HEADERS]\nContent-Type=\nTOLMA_END_HEADERbody", "", "body", "", "", ""},
    };
    for (const Case& c : cases) {
        TResponse response;
        ApplyForwardReply({c.Text, c.Tail}, response);
        EXPECT_EQ(response.HasStream, !c.Stream.empty()) << c.Text;
        // When there is a stream, the tail is compared and the text content is not.
        EXPECT_EQ(response.HasStream ? response.Stream : response.Content, c.Stream.empty() ? c.Content : c.Stream);
        if (response.HasStream) {
            // 5000 is the size of the tail, not of the text.
            EXPECT_EQ(response.ContentLength, 5000);
        }
        EXPECT_EQ(response.ContentType, c.Type) << c.Text;
        std::string disposition;
        for (const auto& [name, value] : response.Headers())
            if (name == "Content-Disposition") disposition = value;
        EXPECT_EQ(disposition, c.Disposition) << c.Text;
        // Headers other than the known ones, such as X-Other, are not copied to the response.
        for (const auto& header : response.Headers()) EXPECT_NE(header.first, "X-Other");
    }
}

TEST(ForwardExchange, LongReplyTailAndUnreachableServer) {
    TRequestServer server;
    const std::string body(70000, 'x');
    // The reply is larger than one write of the server but below the 1 MiB cap, so it has to be
    // gathered over several reads.
    server.Answer("H\r\nTOLMA_END_HEADER" + body);
    TForwardReply reply = ForwardToRequestServer("127.0.0.1", server.PortText(), FrameRequest("abc"), 1u << 20);
    EXPECT_EQ(reply.Text, "H\r\nTOLMA_END_HEADER" + body);
    EXPECT_EQ(server.Length(), "3");
    EXPECT_EQ(server.Payload(), "abc");

    // The tail holds a second marker: the reply is split at the first one, and the rest, marker
    // and zero bytes included, stays in the tail.
    const std::string tail("\0\1\2TOLMA_BINARY_DATA\0", 22);
    server.Answer("text TOLMA_BINARY_DATA" + tail);
    reply = ForwardToRequestServer("127.0.0.1", server.PortText(), FrameRequest("q"), 1u << 20);
    EXPECT_EQ(reply.Text, "text ");
    EXPECT_EQ(reply.Tail, tail);

    // The marker as the last bytes: an empty tail, the text is sent.
    server.Answer("textTOLMA_BINARY_DATA");
    reply = ForwardToRequestServer("127.0.0.1", server.PortText(), FrameRequest("q"), 1u << 20);
    EXPECT_EQ(reply.Text, "text");
    EXPECT_EQ(reply.Tail, "");

    // An answer over the cap is not relayed.
    server.Answer(body);
    // A 70000-byte answer over the 1000-byte cap comes back as empty text.
    EXPECT_EQ(ForwardToRequestServer("127.0.0.1", server.PortText(), FrameRequest("q"), 1000).Text, "");

    reply = ForwardToRequestServer("127.0.0.1", std::to_string(UnusedLoopbackPort()), FrameRequest("q"), 1000);
    EXPECT_EQ(reply.Text, "Tolma Server no connect");
}

TEST(ForwardExchange, SettingsAndPayloadBound) {
    tolma::TMemIni server;
    server.SetText("[TolmaServer]\nRedirect=1\nPORT=7001\nCGITimeOut=5\nMAX_PAYLOAD=10\n");
    const TForwardSettings settings = ReadForwardSettings(server);
    EXPECT_TRUE(settings.Redirect);
    EXPECT_EQ(settings.Ip, "127.0.0.1");
    EXPECT_EQ(settings.Port, "7001");
    EXPECT_EQ(settings.TimeOutSeconds, 5);
    TResponse response;
    // An 11-byte payload is over MAX_PAYLOAD=10; the call still answers true and sets an error
    // page as the content.
    EXPECT_TRUE(RunForwardedRequest(settings, std::string(11, 'p'), response));
    EXPECT_EQ(response.Content, "Error connect to tolma server!");
}

class Forwarding : public ::testing::Test {
protected:
    // One site and one request server are shared by the whole suite, so each test rewrites the ini
    // and the reply it needs first.
    static void SetUpTestSuite() {
        site_ = new TSite;
        server_ = new TRequestServer;
    }
    static void TearDownTestSuite() {
        delete site_;
        delete server_;
    }
    static void WriteIni(const std::string& port, int seconds = 3) {
        site_->WriteIni("[TolmaServer]\nRedirect=1\nIP=127.0.0.1\nPORT=" + port +
                        "\nCGITimeOut=" + std::to_string(seconds) + "\n");
    }
    static TSite* site_;
    static TRequestServer* server_;
};

TSite* Forwarding::site_ = nullptr;
TRequestServer* Forwarding::server_ = nullptr;

TEST_F(Forwarding, RequestServerAnswerIsRelayed) {
    WriteIni(server_->PortText());
    server_->Answer("[HEADERS]\r\nContent-Type=text/xml\r\nExpires=0\r\nTOLMA_END_HEADER<answer/>");
    const THttpReply reply = site_->Get("C21COM=S&I21DBN=BOOKS&S21All=%3C.%3EA%3DTOLSTOY%3C.%3E");
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, "<answer/>");
    EXPECT_EQ(reply.Header("Content-Type"), "text/xml");
    EXPECT_EQ(reply.Header("Expires"), "0");
    const std::string payload = server_->Payload();
    // The length line sent by the gateway matches the payload's real size.
    EXPECT_EQ(server_->Length(), std::to_string(payload.size()));
    EXPECT_EQ(payload.rfind("[Form Literal]\r\n", 0), 0u) << payload;
    // The query string goes as it came: the request server splits it and
    // decodes each value once, so an encoded "&" or "=" stays in its value.
    EXPECT_NE(payload.find("\r\n[CGI]\r\nQuery String=C21COM=S&I21DBN=BOOKS&S21All=%3C.%3EA%3DTOLSTOY%3C.%3E\r\n"),
              std::string::npos)
        << payload;

    // A form posted: its fields are in the forwarded section.
    server_->Answer("TOLMA_END_HEADER");
    // A posted form puts its fields in the forwarded section, and the payload then has no [CGI]
    // section.
    site_->Post("C21COM=S&I21DBN=BOOKS");
    const std::string posted = server_->Payload();
    EXPECT_NE(posted.find("\r\nC21COM=S\r\nI21DBN=BOOKS\r\n"), std::string::npos) << posted;
    EXPECT_EQ(posted.find("[CGI]"), std::string::npos) << posted;
}

TEST_F(Forwarding, BinaryTailIsTheContent) {
    WriteIni(server_->PortText());
    std::string bytes(3000, '\0');
    // i * 13 taken as char gives zero bytes and bytes above 127 as well.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13);
    // The text between the header end and the binary marker is dropped; the page body is the tail
    // alone.
    server_->Answer("[HEADERS]\nContent-Type=image/png\nTOLMA_END_HEADERignored textTOLMA_BINARY_DATA" + bytes);
    const THttpReply reply = site_->Get("C21COM=3");
    EXPECT_EQ(reply.Header("Content-Type"), "image/png");
    EXPECT_EQ(reply.Body, bytes);
}

TEST_F(Forwarding, LateAnswerGivesTheTimeoutPageAndNoServerTheNoConnectPage) {
    // A 1-second timeout against a 2500 ms delay: a time under 2.4 s shows the gateway answered
    // without waiting for the late reply.
    WriteIni(server_->PortText(), 1);
    server_->Answer("TOLMA_END_HEADER late", 2500);
    THttpReply reply = site_->Get("C21COM=S");
    EXPECT_EQ(reply.Body, "ERROR TIME OUT");
    EXPECT_LT(reply.Seconds, 2.4);

    WriteIni(std::to_string(UnusedLoopbackPort()));
    reply = site_->Get("C21COM=S");
    EXPECT_EQ(reply.Body, "Tolma Server no connect");
}

}  // namespace
