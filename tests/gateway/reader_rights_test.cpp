// Whole requests through lighttpd on the reader's own rights and on what a
// request can carry: record update for a reader whose record grants the
// client's address, keys that hide their reader, request values decoded once
// (an encoded "&" or "=" stays in its value, links carry terms encoded), the
// unknown-command page, and the URL check of the format functions kept to
// outward addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gateway/http_fixture.h"
#include "gateway/loopback_server.h"
#include "gateway/records/session_key.h"

using namespace gateway_test;

namespace {

// Parameters the pages show: 8 S21All, 9 S21CNR, 31 Z21ID; the dictionary's
// term in 30; the status of R in 77.
const char* kParameters =
    "[PARAMETRS]\nPARCOUNT=3\nPARNAME1=S21All\nPARTAG1=8\nPARNAME2=S21CNR\nPARTAG2=9\nPARNAME3=Z21ID\nPARTAG3=31\n"
    "DictTermTag=30\nRecUpdateResultTag=77\n";

// The stored term that reads as parameters when decoded twice.
const char* kTrickTerm = "AT&S21CNR=1&C21COM=X";

// BOOKS: record 1 under K=GARDEN, record 2 under the trick term.
void MakeBooks(const TSite& site) {
    MakeDatabase(site.Db + "/BOOKS", {{{200, "^aGarden"}}, {{200, "^aTrick"}}},
                 {{"K=GARDEN", {1}}, {std::string("K=") + kTrickTerm, {2}}});
}

// Readers: READER1 from 127.0.0.1 (the tests' client), READER2 from another
// address only, READER3 from no address, READER4 from any.
void MakeRightsSite(const TSite& site) {
    MakeBooks(site);
    MakeDatabase(site.Db + "/RDR",
                 {{{10, "Ivanov"}, {112, "10.0.0.1"}, {112, "127.0.0.1"}},
                  {{10, "Petrov"}, {112, "10.9.9.9"}},
                  {{10, "Sidorov"}},
                  {{10, "Orlov"}, {112, "*.*.*.*"}}},
                 {{"RI=READER1", {1}}, {"RI=READER2", {2}}, {"RI=READER3", {3}}, {"RI=READER4", {4}}});
    std::string par;
    for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site.Db + "/\r\n";
    for (const char* name : {"BOOKS", "RDR"}) WriteFile(site.Data + "/" + name + ".par", par);
    WriteFile(site.Db + "/fullwebr.pft", "'<p>',v200^a,'</p>'");
    WriteFile(site.Db + "/web_dict.pft",
              "'<a href=\"?C21COM=S&I21DBN=BOOKS&S21All=K=',&uf('+3E',v30),'\">',v30,'</a>'");
    WriteFile(site.Cgi + "/header.frm", "");
    WriteFile(site.Cgi + "/footer.frm", "");
    WriteFile(site.Cgi + "/AMain.frm", "FORM\n");
    WriteFile(site.Cgi + "/SMain.frm",
              "<!RESULT>\nTOTAL <--TOTALRECS-->\n<? 'ALL=[',v8,'] CNR=[',v9,']' ?>\n"
              "<a id=\"db\" href=\"?I21DBN=<--DATABASE-->&C21COM=T\">\n");
    WriteFile(site.Cgi + "/dict.frm", "DICT\n<!RESULT>\n");
    WriteFile(site.Cgi + "/zakaz.frm", "<!RESULT>\n<? 'STATUS=',v77,'.' ?>\n<? 'KEY=',v31,'.' ?>\n");
    WriteFile(site.Cgi + "/Error.html", "Oops");
    std::string messages;
    for (int i = 0; i < 25; ++i) messages += "msg" + std::to_string(i) + "\r\n";
    WriteFile(site.Cgi + "/WebMsg.txt", messages);
}

class ReaderRights : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TSite;
        MakeRightsSite(*site_);
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    static const TSite& Site() { return *site_; }
    static void Ini(const std::string& extra) { site_->WriteIni(extra + "\n" + kParameters); }
    static std::vector<std::multimap<int32_t, std::string>> Books() { return ReadDatabase(site_->Db + "/BOOKS"); }
    static TSite* site_;
};

TSite* ReaderRights::site_ = nullptr;

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    const size_t start = text.find(open);
    if (start == std::string::npos) return "<none>";
    const size_t end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end == std::string::npos ? std::string::npos : end - start - open.size());
}

std::string Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Record update needs the client address's import right and a reader whose
// own record grants that address, as import does.
TEST_F(ReaderRights, RecordUpdateChecksTheReadersAddress) {
    const std::string replace = "C21COM=R&I21DBN=BOOKS&R21MFN=2&R21UPD=0&R21NUM1=200&R21VOL1_1=Replaced&Z21ID=";
    struct Case {
        const char* what;
        const char* ini;
        const char* reader;
        bool written;
        const char* answerHolds;
    } cases[] = {
        {"reader of another address", "[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n", "READER2", false, "msg7"},
        {"reader of no address", "[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n", "READER3", false, "msg7"},
        {"reader of another address, with a key", "[WEB]\nTimeLiveKey=30\n[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n",
         "READER2", false, "msg7"},
        {"unknown reader", "[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n", "NOBODY", false, "msg7"},
        {"address without the import right", "", "READER1", false, "STATUS=-1."},
        {"reader of this address", "[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n", "READER1", true, "STATUS=0."},
        {"reader of any address", "[BOOKS]\nIMPORT_ISO_*.*.*.*=1\n", "READER4", true, "STATUS=0."},
    };
    for (const Case& c : cases) {
        MakeBooks(Site());
        Ini(c.ini);
        std::string z21id = c.reader;
        if (std::string(c.ini).find("TimeLiveKey") != std::string::npos) {
            tolma::gateway::TKeySettings keys;
            keys.LifetimeMinutes = 30;
            keys.Secret = TSite::Secret();
            z21id = Escape(tolma::gateway::ScrambleSessionKey(c.reader, keys, NowMs()));
        }
        const THttpReply reply = Site().Get(replace + z21id);
        EXPECT_NE(reply.Body.find(c.answerHolds), std::string::npos) << c.what << ":\n" << reply.Body;
        EXPECT_EQ(Books().at(1).find(200)->second, c.written ? "Replaced" : "^aTrick") << c.what;
    }
    MakeBooks(Site());
}

// Deleting a record before a search is a write too: the reader's record must
// grant the client's address, though the search identifies without it.
TEST_F(ReaderRights, DeletionBeforeASearchChecksTheReadersAddress) {
    Ini("[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n");
    const std::string query = "C21COM=S&I21DBN=BOOKS&S21All=K=GARDEN&RQST21MFN=2&Z21ID=";
    for (const char* reader : {"READER2", "READER3"}) {
        MakeBooks(Site());
        Site().Get(query + reader);
        EXPECT_EQ(Books().at(1).count(200), 1u) << reader;
        EXPECT_FALSE(Books().at(1).empty()) << reader;
    }
    MakeBooks(Site());
    Site().Get(query + "READER1");
    EXPECT_TRUE(Books().at(1).empty());  // read as deleted
    MakeBooks(Site());
}

// Import refuses the same readers (the check it already made, kept).
TEST_F(ReaderRights, ImportChecksTheReadersAddress) {
    Ini("[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n");
    EXPECT_EQ(Site().Get("C21COM=I&I21DBN=BOOKS&Z21ID=READER2&I21ISO=x").Body, "");
    EXPECT_EQ(Site().Get("C21COM=I&I21DBN=BOOKS&Z21ID=READER1").Body, "-402");  // identified, nothing to import
}

// A key shows nothing of its reader; forged, changed, expired and
// future-dated keys identify nobody; a good key does.
TEST_F(ReaderRights, KeysHideTheirReader) {
    Ini("[WEB]\nTimeLiveKey=30\n[BOOKS]\nIMPORT_ISO_127.0.0.1=1\n");
    const THttpReply first = Site().Get("C21COM=R&I21DBN=BOOKS&Z21ID=reader1");
    const std::string key = Between(first.Body, "KEY=", ".");
    ASSERT_GT(key.size(), 40u) << first.Body;
    std::string upper = key;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upper.find("READER1"), std::string::npos) << key;
    EXPECT_EQ(upper.find("READER"), std::string::npos) << key;

    tolma::gateway::TKeySettings keys;
    keys.LifetimeMinutes = 30;
    keys.Secret = TSite::Secret();
    tolma::gateway::TKeySettings other = keys;
    other.Secret = std::string(64, 'f');
    std::string tampered = key;
    tampered[key.size() / 2] = tampered[key.size() / 2] == '0' ? '1' : '0';
    const std::string signedForm = "007READER1" + std::to_string(NowMs()) + "-" + std::string(64, '0');
    struct Case {
        const char* what;
        std::string z21id;
        bool identified;
    } cases[] = {
        {"the key handed out", key, true},
        {"a fresh key", tolma::gateway::ScrambleSessionKey("READER1", keys, NowMs() - 60000), true},
        {"tampered", tampered, false},
        {"another site's secret", tolma::gateway::ScrambleSessionKey("READER1", other, NowMs()), false},
        {"the plain signed form", signedForm, false},
        {"expired", tolma::gateway::ScrambleSessionKey("READER1", keys, NowMs() - 31 * 60000), false},
        {"future-dated", tolma::gateway::ScrambleSessionKey("READER1", keys, NowMs() + 10 * 60000), false},
    };
    for (const Case& c : cases) {
        const THttpReply reply = Site().Get("C21COM=R&I21DBN=BOOKS&Z21ID=" + Escape(c.z21id));
        const std::string handed = Between(reply.Body, "KEY=", ".");
        EXPECT_EQ(!handed.empty(), c.identified) << c.what << ":\n" << reply.Body;
        EXPECT_EQ(reply.Body.find("msg7") == std::string::npos, c.identified) << c.what;
        EXPECT_EQ(handed.find("READER"), std::string::npos) << c.what;
    }
}

// Names and values are split first and decoded once: an encoded "&" or "="
// stays in its value, in a query string as in a form body.
TEST_F(ReaderRights, ValuesAreDecodedOnce) {
    Ini("");
    struct Case {
        const char* what;
        std::string request;
        const char* all;
        const char* count;
    } cases[] = {
        {"encoded & and =", "C21COM=S&I21DBN=BOOKS&S21All=K%3DGARDEN%26S21CNR%3D2", "K=GARDEN&S21CNR=2", ""},
        {"an escape is decoded once", "C21COM=S&I21DBN=BOOKS&S21All=K%253DGARDEN", "K%3DGARDEN", ""},
        {"a name holding = is no name", "C21COM=S&I21DBN=BOOKS&S21All=K=GARDEN&S21CNR%3D7=1", "K=GARDEN", ""},
        {"plain values", "C21COM=S&I21DBN=BOOKS&S21All=K=GARDEN&S21CNR=5", "K=GARDEN", "5"},
    };
    for (const Case& c : cases) {
        for (const bool post : {false, true}) {
            const THttpReply reply = post ? Site().Post(c.request) : Site().Get(c.request);
            const std::string how = std::string(c.what) + (post ? " (POST)" : " (GET)");
            EXPECT_EQ(Between(reply.Body, "ALL=[", "]"), c.all) << how << ":\n" << reply.Body;
            EXPECT_EQ(Between(reply.Body, "CNR=[", "]"), c.count) << how;
            EXPECT_EQ(reply.Body.find("Oops"), std::string::npos) << how;
        }
    }
    // The search itself runs on the whole value.
    EXPECT_NE(Site().Get("C21COM=S&I21DBN=BOOKS&S21All=K%3DGARDEN").Body.find("TOTAL 1"), std::string::npos);
}

// A stored term that looks like parameters reaches the dictionary link
// encoded, and following the link searches that term and nothing else.
TEST_F(ReaderRights, DictionaryLinkCarriesItsTermEncoded) {
    Ini("");
    const THttpReply dictionary = Site().Get("C21COM=T&I21DBN=BOOKS&T21PRF=K=&T21TRM=AT");
    const std::string link = Between(dictionary.Body, "href=\"?", "\"");
    EXPECT_NE(link.find("S21All=K=AT%26S21CNR%3D1%26C21COM%3DX"), std::string::npos) << dictionary.Body;
    const THttpReply followed = Site().Get(link);
    EXPECT_EQ(Between(followed.Body, "ALL=[", "]"), std::string("K=") + kTrickTerm) << followed.Body;
    EXPECT_EQ(Between(followed.Body, "CNR=[", "]"), "");
    EXPECT_NE(followed.Body.find("<p>Trick</p>"), std::string::npos) << followed.Body;
    EXPECT_EQ(followed.Body.find("Oops"), std::string::npos);  // command X never ran
}

// A database name the request gives stands in the page's links encoded: it
// cannot add parameters to them.
TEST_F(ReaderRights, DatabaseNameInLinksIsEncoded) {
    Ini("");
    const THttpReply reply = Site().Get("C21COM=S&I21DBN=BOOKS&S21All=K=GARDEN");
    EXPECT_NE(reply.Body.find("href=\"?I21DBN=BOOKS&C21COM=T\""), std::string::npos) << reply.Body;
    WriteFile(Site().Data + "/B&C21COM=E.par", ReadFile(Site().Data + "/BOOKS.par"));
    MakeDatabase(Site().Db + "/B&C21COM=E", {{{200, "^aGarden"}}}, {{"K=GARDEN", {1}}});
    const THttpReply odd = Site().Get("C21COM=S&I21DBN=B%26C21COM%3DE&S21All=K=GARDEN");
    EXPECT_NE(odd.Body.find("href=\"?I21DBN=B%26C21COM%3DE&C21COM=T\""), std::string::npos) << odd.Body;
}

// The unknown-command page names the command the request gives, never the
// value of a setting that the name happens to match.
TEST_F(ReaderRights, UnknownCommandPageNamesTheCommand) {
    Ini("[WEB]\nTimeLiveKey=-5\nQ21SETTING=%secret\nY=Quiet\n");
    struct Case {
        const char* query;
        const char* page;
    } cases[] = {
        {"C21COM=X&I21DBN=BOOKS", "Oops\r\nX"},
        {"C21COM=TimeLiveKey&I21DBN=BOOKS", "Oops\r\nT"},
        {"C21COM=Q21SETTING&I21DBN=BOOKS", "Oops\r\nQ"},
        {"C21COM=Y&I21DBN=BOOKS", "Oops\r\nY"},          // a remapping to an unknown command
        {"C21COM=%D0%AF&I21DBN=BOOKS", "Oops\r\n\xD0\xAF"},  // a whole character
    };
    for (const Case& c : cases) EXPECT_EQ(Site().Get(c.query).Body, c.page) << c.query;
}

namespace {

// An HTTP server that answers 200 to every request and counts them.
struct TAnsweringServer {
    std::shared_ptr<std::atomic<int>> Connections = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<TLoopbackServer> Server;
    std::string Host;  // as a URL names it, with the port

    explicit TAnsweringServer(const std::string& address) {
        auto count = Connections;
        Server = std::make_unique<TLoopbackServer>(
            [count](int fd) {
                ++*count;
                ReadAvailable(fd, 100);
                WriteAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
            },
            address);
        Host = (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + Server->PortText();
    }
};

// The first address of the host's own interfaces that is not a loopback
// address; empty when there is none.
std::string OwnAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::string found;
    for (ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(v4->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text) != nullptr) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace

// The URL check of a site format connects only to outward addresses: the
// loopback addresses and the host's own are refused unless the server ini
// opens private fetches.
TEST_F(ReaderRights, FormatUrlCheckKeepsToOutwardAddresses) {
    std::vector<std::string> addresses = {"127.0.0.1", "::1"};
    const std::string own = OwnAddress();
    if (!own.empty()) addresses.push_back(own);
    for (const std::string& address : addresses) {
        std::unique_ptr<TAnsweringServer> listening;
        try {
            listening = std::make_unique<TAnsweringServer>(address);
        } catch (const std::exception& e) {
            ASSERT_NE(address, "127.0.0.1") << e.what();
            continue;  // a host without IPv6: nothing listens there to be refused
        }
        const TAnsweringServer& server = *listening;
        WriteFile(Site().Cgi + "/AMain.frm", "<? 'CHECK=',&uf('+9L11,,http://" + server.Host + "/ok'),'.' ?>\n");
        Ini("");
        EXPECT_NE(Site().Get("C21COM=F&I21DBN=BOOKS").Body.find("CHECK=0."), std::string::npos) << address;
        EXPECT_EQ(server.Connections->load(), 0) << address;
        Ini("[WEB]\nALLOW_PRIVATE_FETCH=1\n");
        const THttpReply allowed = Site().Get("C21COM=F&I21DBN=BOOKS");
        EXPECT_NE(allowed.Body.find("CHECK=1."), std::string::npos) << address << ":\n" << allowed.Body;
        EXPECT_EQ(server.Connections->load(), 1) << address;
    }
    WriteFile(Site().Cgi + "/AMain.frm", "FORM\n");
}
