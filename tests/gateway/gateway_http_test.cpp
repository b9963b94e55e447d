// Whole requests to the gateway through lighttpd: the road's pages, request
// parameters from GET and POST, the server ini, parameter files, the count
// command, character sets, reader identification and the request logs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gateway/files/url_download.h"
#include "gateway/http_fixture.h"
#include "gateway/records/log_lock_file.h"
#include "gateway/records/session_key.h"
#include "include/tolma64.h"

namespace fs = std::filesystem;
using namespace gateway_test;

namespace {

// Readers: R1 any address, R2 only 10.9.9.9, R3 no address, R4 from 127.0.0.1.
void MakeSiteDatabases(const TSite& site) {
    // Three books: records 1 and 2 by Tolstoy, record 3 by Tolkien, with only record 1 holding a
    // title. The postings set the counts the later cases expect. A=TOL$ reaches all three records,
    // so it counts 3. K=WAR sits in records 1 and 2, so FT_NEAR_MFN=1 finds record 2 alone, while
    // RINGS sits only in record 3, so FT_NEAR_MFN=3 finds nothing.
    MakeDatabase(site.Db + "/BOOKS",
                 {{{700, "^aTolstoy"}, {200, "^aВойна и мир"}}, {{700, "^aTolstoy"}}, {{700, "^aTolkien"}}},
                 {{"A=TOLSTOY", {1, 2}}, {"A=TOLKIEN", {3}}, {"T=ВОЙНА", {1}},
                  {"K=WAR", {1, 2}}, {"K=PEACE", {1}}, {"K=RINGS", {3}}});
    WriteFile(site.Db + "/BOOKS0.dct", "WAR\r\nPEACE\r\nRINGS\r\n");  // word dictionary "0"
    // Both formats serve as record filters named by S21SCAN. "all" prints 1 for each record and
    // "none" prints 0. The ranked search applies them: war with none counts 0. The Boolean count
    // ignores them and still counts 2.
    WriteFile(site.Db + "/all.pft", "'1'");
    WriteFile(site.Db + "/none.pft", "'0'");
    // Field 10 holds the family name that Z21FAMILY is compared with, and each field 112 holds an
    // address the reader may come from, with "*.*.*.*" standing for any. Posting RI=Rn points at
    // record n, so R4 is record 4, whose second address is the one the fixture's client uses.
    MakeDatabase(site.Db + "/RDR",
                 {{{10, "Ivanov"}, {112, "*.*.*.*"}},
                  {{10, "Petrov"}, {112, "10.9.9.9"}},
                  {{10, "Sidorov"}},
                  {{10, "Orlov"}, {112, "10.0.0.1"}, {112, "127.0.0.1"}}},
                 {{"RI=R1", {1}}, {"RI=R2", {2}}, {"RI=R3", {3}}, {"RI=R4", {4}}});
    // BOOKS is found through a relative folder, the others through absolute ones.
    std::string books, absolute;
    // Each file gets ten numbered lines that all name the same folder, so whatever position the
    // gateway reads a folder from (masters, inverted file, other files) it lands on the database
    // folder.
    for (int line = 1; line <= 10; ++line) {
        // The BOOKS value is relative, so it is resolved against the gateway's folders; the other
        // two files name the database folder absolutely.
        books += std::to_string(line) + "=..\\..\\db\\\r\n";
        absolute += std::to_string(line) + "=" + site.Db + "/\r\n";
    }
    // A parameter file's name is the database name plus ".par" in the data folder, which is why
    // I21DBN=NOPAR, having none, counts 0.
    WriteFile(site.Data + "/BOOKS.par", books);
    WriteFile(site.Data + "/RDR.par", absolute);
    // LOGDB's files are recreated empty before each test, but its parameter file is written once
    // here and lasts for the whole suite.
    WriteFile(site.Data + "/LOGDB.par", absolute);
}

// One site serves the whole suite, since building its databases costs more than any single test.
// Each test writes the ini it needs, and SetUp removes what earlier tests left behind.
class Gateway : public ::testing::Test {
protected:
    // The site lives in a static raw pointer so that Site() can be called from lambdas and threads
    // without captures. It is created here and deleted only in TearDownTestSuite, which also nulls
    // the pointer.
    static void SetUpTestSuite() {
        site_ = new TSite;
        MakeSiteDatabases(*site_);
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    // Logs are cleared so that TextLog and the error-log checks see only this test's lines. The
    // three page files are removed with remove_all because some tests create them as folders, so
    // that reading them fails. LOGDB is remade empty so that LastReader and the record counts
    // start from nothing.
    void SetUp() override {
        site_->ClearLogs();
        for (const char* name : {"Error.html", "Silence.html", "WebMsg.txt"}) fs::remove_all(site_->Cgi + "/" + name);
        MakeDatabase(site_->Db + "/LOGDB", {}, {});
    }
    static const TSite& Site() { return *site_; }
    static TSite* site_;
};

TSite* Gateway::site_ = nullptr;

// Returns the local date as a two-digit day, a two-digit month and a four-digit year, joined by
// dots, which is the form used in the names of the dated log copies. The 16-byte buffer holds
// those ten characters and the terminating zero, and localtime_r writes into the caller's own
// struct.
std::string Today() {
    const std::time_t now = std::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%d.%m.%Y", &local);
    return text;
}

// Wall-clock milliseconds since the epoch, the unit ScrambleSessionKey takes. Keys built from it
// have ages measured against the same clock the gateway reads.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Both ini names are removed so the gateway finds neither. It still answers with status 200, and
// its page names both files rather than the folder.
TEST_F(Gateway, NotFoundPageNamesTheFileNotItsFolder) {
    fs::remove(Site().Cgi + "/tolma_server.ini");
    fs::remove(Site().Cgi + "/webtolma_server.ini");
    const THttpReply reply = Site().Get("C21COM=G");
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Body, "<HTML><BODY>FILE NOT FOUND SERVER.INI = tolma_server.ini or webtolma_server.ini: the "
                          "gateway's settings, beside the program</BODY></HTML>");
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=UTF-8");
}

TEST_F(Gateway, SecondIniNameAndByteOrderMark) {
    // The first section survives the mark; the remapping S -> G proves it read.
    Site().WriteIni("\xEF\xBB\xBF[WEB]\nS=G\n", "webtolma_server.ini");
    // The request asks for command S, which only the ini's remapping turns into the count command,
    // so a RESULT reply shows that the marked section was read.
    EXPECT_EQ(Site().Get("C21COM=S&I21DBN=BOOKS&S21All=A=TOLSTOY").Body, "RESULT=2");
}

TEST_F(Gateway, CountCommand) {
    // An empty ini gives no remapping and no site defaults, so each query alone decides the
    // command and the database.
    Site().WriteIni("");
    struct Case {
        const char* query;
        const char* expected;
    } cases[] = {
        {"C21COM=G&I21DBN=BOOKS&S21All=A=TOLSTOY", "RESULT=2"},
        {"C21COM=G&I21DBN=books&S21All=a=tolstoy", "RESULT=2"},   // letter case of names and terms
        {"C21COM=G&I21DBN=BOOKS&S21All=A=TOL$", "RESULT=3"},     // right truncation
        {"C21COM=G&I21DBN=BOOKS&S21All=%22A=TOLKIEN%22", "RESULT=1"},
        {"C21COM=G&I21DBN=BOOKS&S21All=T=%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0", "RESULT=1"},
        {"C21COM=G&I21DBN=BOOKS&S21All=A=NOBODY", "RESULT=0"},
        {"C21COM=G&I21DBN=BOOKS", "RESULT=0"},                    // no search
        {"C21COM=G&I21DBN=NOPAR&S21All=A=TOLSTOY", "RESULT=0"},   // no parameter file
        {"C21COM=G&I21DBN=..%2Fdata%2FBOOKS&S21All=A=TOLSTOY", "RESULT=0"},  // not a plain name
    };
    // Each reply carries its count and the UTF-8 content type, which is the type used when the
    // site names no other.
    for (const Case& c : cases) {
        const THttpReply reply = Site().Get(c.query);
        EXPECT_EQ(reply.Body, c.expected) << c.query;
        EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=UTF-8") << c.query;
    }
    // In a POST body the escaped "=" inside the value is decoded once, after the split, so S21All
    // becomes A=TOLKIEN and counts record 3.
    EXPECT_EQ(Site().Post("C21COM=G&I21DBN=BOOKS&S21All=A%3DTOLKIEN").Body, "RESULT=1");
}

TEST_F(Gateway, CountCommandRunsTheWholeSearch) {
    Site().WriteIni("");
    struct Case {
        const char* query;
        const char* expected;
    } cases[] = {
        {"S21All=A=TOLSTOY%20%2B%20A=TOLKIEN", "RESULT=3"},
        {"S21All=A=TOL$%20*%20T=%D0%92%D0%9E%D0%99%D0%9D%D0%90", "RESULT=1"},
        {"S21All=A=TOL$%20^%20A=TOLSTOY", "RESULT=1"},
        {"S21All=(A=TOLSTOY%20%2B%20A=TOLKIEN)%20*%20T=%D0%92%D0%9E%D0%99%D0%9D%D0%90", "RESULT=1"},
        {"S21P03=K=&S21P01=1&S21LOG=1&S21STR=war+peace", "RESULT=1"},  // search form groups
        {"S21All=A=TOLSTOY&S21P03=K=&S21P01=1&S21STR=peace", "RESULT=1"},
        {"S21All=%3C.%3EA=TOLKIEN%3C.%3E", "RESULT=1"},                 // quotes written as markers
        {"S21SCAN_FULL=1", "RESULT=0"},                           // an empty expression finds nothing
        {"S21All=A=TOLSTOY&S21SCAN=..%2Fall", "RESULT=0"},         // filter format not a plain name
        {"S21All=A=TOLSTOY&S21SCAN=none", "RESULT=2"},             // no filter pass over Boolean results
        {"FT_REQUEST=war", "RESULT=2"},                             // ranked full-text search
        {"FT_REQUEST=rings%20peace", "RESULT=2"},
        {"FT_REQUEST=war&S21All=T=%D0%B2%D0%BE%D0%B9%D0%BD%D0%B0", "RESULT=1"},  // expression filters
        {"FT_REQUEST=war&FT_PORTION=1", "RESULT=1"},
        {"FT_REQUEST=war&S21SCAN=all", "RESULT=2"},                 // format filter of the ranked search
        {"FT_REQUEST=war&S21SCAN=none", "RESULT=0"},
        {"FT_REQUEST=nothing", "RESULT=0"},
        {"FT_NEAR_MFN=1", "RESULT=1"},                              // record 2 shares WAR with record 1
        {"FT_NEAR_MFN=3", "RESULT=0"},                              // no record shares RINGS
    };
    // Every case gets the same count command and database in front, so each row holds only its
    // search fields.
    for (const Case& c : cases) {
        EXPECT_EQ(Site().Get(std::string("C21COM=G&I21DBN=BOOKS&") + c.query).Body, c.expected) << c.query;
    }
    // The site's full-text limit holds whatever the request asks for; a
    // descending result list counts the same.
    Site().WriteIni("[MAIN]\nUpDownSearchResult=1\n[WEB]\nMAX_FULLTEXTSEARCH_COUNT=1\n");
    // The site's cap of 1 wins over FT_PORTION=5, and a descending result list leaves the count
    // unchanged.
    EXPECT_EQ(Site().Get("C21COM=G&I21DBN=BOOKS&FT_REQUEST=war&FT_PORTION=5").Body, "RESULT=1");
    EXPECT_EQ(Site().Get("C21COM=G&I21DBN=BOOKS&S21All=A=TOLSTOY").Body, "RESULT=2");  // Boolean: no limit
}

TEST_F(Gateway, SiteDefaultsAndDatabaseHeaders) {
    // The [WEB] section supplies the command and the database that the request leaves out. The
    // section named after the database adds its own response headers.
    Site().WriteIni(
        "[WEB]\nC21COM=G\nI21DBN=BOOKS\n"
        "[BOOKS]\nContentType=text/plain; charset=UTF-8\nExpires=Thu, 01 Jan 2037 00:00:00 GMT\n");
    const THttpReply reply = Site().Get("S21All=A=TOLSTOY");
    EXPECT_EQ(reply.Body, "RESULT=2");
    EXPECT_EQ(reply.Header("Content-Type"), "text/plain; charset=UTF-8");
    EXPECT_EQ(reply.Header("Expires"), "Thu, 01 Jan 2037 00:00:00 GMT");
    // The request's database overrides the site default, so no [BOOKS] header is sent.
    EXPECT_EQ(Site().Get("I21DBN=NOPAR").Header("Expires"), "");
}

TEST_F(Gateway, UnknownCommandAnswersTheErrorPage) {
    Site().WriteIni("");
    // Without Error.html a fixed page names the missing file. Once it exists, its line comes back
    // with a CRLF line end, followed by X.
    EXPECT_EQ(Site().Get("C21COM=X").Body, "<HTML><BODY>ERROR FILE NOT FOUND Error.html</BODY></HTML>");
    WriteFile(Site().Cgi + "/Error.html", "Oops\n");
    EXPECT_EQ(Site().Get("C21COM=X").Body, "Oops\r\nX");
}

TEST_F(Gateway, Windows1251Page) {
    // FRAMES_CHAR_SET turns the UTF-8 page file into Windows-1251 bytes. Content-Length then
    // counts the converted bytes, which are fewer than the file's.
    Site().WriteIni("[WEB]\nFRAMES_CHAR_SET=windows-1251\n");
    WriteFile(Site().Cgi + "/Error.html", "Ошибка\n");
    const THttpReply reply = Site().Get("C21COM=X");
    EXPECT_EQ(reply.Body, "\xCE\xF8\xE8\xE1\xEA\xE0\r\nX");
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=WINDOWS-1251");
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.Body.size()));
}

TEST_F(Gateway, MaintenancePage) {
    // Silence=1 answers every request with the fixed maintenance text until Silence.html exists,
    // and nothing is written to the log in either case.
    Site().WriteIni("[MAIN]\nSilence=1\n");
    EXPECT_EQ(Site().Get("C21COM=G").Body,
              "<HTML><BODY>Now there is a updating the Electronic Catalogue. It will borrow some minutes.</BODY></HTML>");
    WriteFile(Site().Cgi + "/Silence.html", "<p>closed</p>");
    EXPECT_EQ(Site().Get("C21COM=G").Body, "<p>closed</p>");
    EXPECT_EQ(Site().TextLog(), "");  // nothing logged while closed
}

TEST_F(Gateway, InternalErrorPage) {
    // A maintenance page that cannot be read fails the set-up itself.
    Site().WriteIni("[MAIN]\nSilence=1\n");
    // A folder under the page's name exists, but it cannot be read as a file.
    fs::create_directory(Site().Cgi + "/Silence.html");
    const THttpReply reply = Site().Get("C21COM=G");
    EXPECT_EQ(reply.Body, "<HTML><BODY>TOLMA64 INTERNAL ERROR</BODY></HTML>");
    EXPECT_EQ(reply.Header("Content-Type"), "text/html; charset=UTF-8");
}

TEST_F(Gateway, ExceptionAnswersMessageLogsAndTraces) {
    // DEBUG=0 keeps trace files off. Error.html as a folder makes the unknown command's page fail,
    // so the answer comes from WebMsg.txt. The reply shows "message 18", the file's nineteenth
    // line.
    Site().WriteIni("[MAIN]\nDEBUG=0\n");
    std::string messages;
    for (int i = 0; i < 20; ++i) messages += "message " + std::to_string(i) + "\n";
    WriteFile(Site().Cgi + "/WebMsg.txt", messages);
    fs::create_directory(Site().Cgi + "/Error.html");  // exists but cannot be read
    // Counts the trace files in both the log and program folders; rfind with position 0 checks a
    // prefix.
    auto traceFiles = [] {
        int traces = 0;
        for (const std::string& folder : {Site().Logs, Site().Cgi})
            for (const auto& entry : fs::directory_iterator(folder))
                traces += entry.path().filename().string().rfind("Error_terminate_", 0) == 0;
        return traces;
    };
    // The web server's error log keeps growing across tests, so only the bytes after this offset
    // belong to this test.
    const size_t before = ReadFile(Site().ErrorLog).size();
    const THttpReply reply = Site().Get("C21COM=X");
    EXPECT_EQ(reply.Body,
              "<HTML><BODY>  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">message 18</BODY></HTML>");
    // Even a failed request writes a text-log line, and that line starts with ERROR_CGI=1.
    EXPECT_EQ(Site().TextLog().rfind("ERROR_CGI=1&DateTime=", 0), 0u) << Site().TextLog();
    // Each failed request leaves one bounded line in the web server's error
    // log, whatever its database name holds, and no file of its own.
    for (int request = 0; request < 9; ++request) Site().Get("C21COM=X&I21DBN=" + std::string(5000, 'D'));
    // The new part of the error log is split at each "\n"; a tail without a line end is not
    // counted.
    const std::string said = ReadFile(Site().ErrorLog).substr(before);
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = said.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(said.substr(at, end - at));
    // Ten lines: one from the first failed request and nine from the requests with 5000-character
    // database names.
    ASSERT_EQ(lines.size(), 10u) << said;
    EXPECT_NE(lines[0].find("cgitolma_64: a request (command X, database ) could not be answered: "), std::string::npos)
        << lines[0];
    for (const std::string& line : lines) {
        // Each line stays under 500 bytes even though its request's name holds 5000 characters.
        EXPECT_LT(line.size(), 500u);
        EXPECT_EQ(line.rfind("cgitolma_64: a request (command X, database ", 0), 0u) << line;
    }
    // The long name is shown as its first 64 characters followed by "...".
    EXPECT_NE(lines[1].find("database " + std::string(64, 'D') + "...) could not"), std::string::npos) << lines[1];
    EXPECT_EQ(traceFiles(), 0);
    // With traces asked for, the failed request's trace file says so.
    Site().WriteIni("[MAIN]\nDEBUG=1\n");
    Site().Get("C21COM=X");
    std::string trace;
    for (const auto& entry : fs::directory_iterator(Site().Logs))
        if (entry.path().filename().string().rfind("Error_terminate_", 0) == 0) trace = ReadFile(entry.path());
    EXPECT_NE(trace.find(" - ERROR!"), std::string::npos) << trace;
    EXPECT_EQ(traceFiles(), 1);
    // With the site's message template the message takes its marker line's place.
    Site().WriteIni("[MAIN]\nDEBUG=0\n");
    // The template's second line is its marker. Its place is taken by the message, and every line
    // of the reply ends in CRLF.
    WriteFile(Site().Cgi + "/sempty.frm", "<p>SITE</p>\nПустой ответ\n<p>END</p>\n");
    EXPECT_EQ(Site().Get("C21COM=X").Body, "<p>SITE</p>\r\nmessage 18\r\n<p>END</p>\r\n");
    fs::remove(Site().Cgi + "/sempty.frm");
    // The trace and log files this test made are removed, so later tests do not find them.
    Site().ClearLogs();
}

TEST_F(Gateway, DebugTraceGoesToTheLogFolder) {
    // A successful count with DEBUG=1 still writes a trace. The trace names the command, and it
    // must not contain the site's secret.
    Site().WriteIni("[MAIN]\nDEBUG=1\n");
    Site().Get("C21COM=G&I21DBN=BOOKS");
    std::string trace;
    for (const auto& entry : fs::directory_iterator(Site().Logs))
        if (entry.path().filename().string().rfind("Error_terminate_", 0) == 0) trace = ReadFile(entry.path());
    EXPECT_NE(trace.find(" - START Server Command=G"), std::string::npos) << trace;
    EXPECT_EQ(trace.find(TSite::Secret()), std::string::npos);
}

// The set-up steps are traced in their order: the frame list is built, the
// request filter accepts, and the frame list is built again.
TEST_F(Gateway, DebugTraceNamesTheSetUpSteps) {
    Site().WriteIni("[MAIN]\nDEBUG=1\n");
    // Earlier traces are deleted so the file read below can only be this request's.
    for (const auto& entry : fs::directory_iterator(Site().Logs))
        if (entry.path().filename().string().rfind("Error_terminate_", 0) == 0) fs::remove(entry.path());
    Site().Get("C21COM=X&I21DBN=BOOKS&S21All=K=GO");
    std::string trace;
    for (const auto& entry : fs::directory_iterator(Site().Logs))
        if (entry.path().filename().string().rfind("Error_terminate_", 0) == 0) trace = ReadFile(entry.path());
    size_t at = 0;
    // Each step is searched for from one past the previous match, so the steps must appear in this
    // order; a step that appears only earlier in the trace fails.
    for (const char* step : {" - GetSearchString = K=GO\r\n", " - InitFrameList\r\n", " - CGI_flc()\r\n",
                             " - InitFrameList 2\r\n", " - START Server Command=X\r\n"}) {
        const size_t found = trace.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << trace;
        at = found + 1;
    }
}

TEST_F(Gateway, TimeoutPage) {
    // CGITimeOut=1 gives the request one second. LogFileSize=-1 makes writing its log line move
    // the log, which needs the lock held below.
    Site().WriteIni("[MAIN]\nCGITimeOut=1\nLogFileSize=-1\n");
    // Holding the lock of the log's moves (the first byte of its lock file),
    // as another gateway moving the log would, keeps the request waiting past
    // its time limit: with a size limit of -1 every line moves the log.
    const int lock = tolma::gateway::OpenLogLockFile(tolma::gateway::LogLockFileOf(Site().LogFile));
    ASSERT_GE(lock, 0);
    // Value-initialisation sets l_start to 0, so together with l_len 1 the lock covers just the
    // first byte.
    struct flock range{};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_len = 1;
    // F_OFD_SETLK returns at once instead of waiting. The lock belongs to this open descriptor, so
    // the gateway's attempt to take it conflicts and waits.
    ASSERT_EQ(::fcntl(lock, F_OFD_SETLK, &range), 0);
    const THttpReply reply = Site().Get("C21COM=X");
    ::close(lock);
    EXPECT_EQ(reply.Body, "<HTML><BODY>Server error: timeout ellapsed (1 c)</BODY></HTML>");
    // The page names the one-second limit, and an answer within 4 seconds shows the request gave
    // up rather than waiting for the lock.
    EXPECT_LT(reply.Seconds, 4.0);
    EXPECT_EQ(Site().TextLog(), "");
}

TEST_F(Gateway, ParametersFromGetAndPost) {
    // Only the fields listed in PARAMETRS reach the text log. PARLOG5 replaces the "&c=" written
    // before c's value with "|c:", giving "&a=1|c:2".
    Site().WriteIni(
        "[PARAMETRS]\nPARCOUNT=5\nPARNAME1=a\nPARNAME2=b\nPARNAME3=T21CHK\nPARNAME4=w\nPARNAME5=c\nPARLOG5=|c:\n");
    struct Case {
        const char* name;
        THttpReply reply;
        const char* logged;
    } cases[] = {
        {"url-encoded POST", Site().Post("C21COM=X&a=1&b=%41"), "&a=1&b=A&RemoteHost=127.0.0.1"},
        {"GET", Site().Get("C21COM=X&a=1&c=2"), "&a=1|c:2&RemoteHost=127.0.0.1"},
        {"GET checks", Site().Get("C21COM=X&T21CHK=a&T21CHK=b"), "&T21CHK=a b&"},
        {"client address", Site().Get("C21COM=X&URLTag=6.6.6.6&a=1"), "&a=1&RemoteHost=127.0.0.1"},
        {"multipart", Site().PostMultipart({{"C21COM", "X"}, {"a", "line1\r\nline2"}, {"T21CHK", "x"}, {"T21CHK", "y"}}),
         "&a=line1 line2&T21CHK=x y&"},
        {"POST in Windows-1251", Site().Post("C21COM=X&AnsiEncoding=1&w=%C2%EE%E9%ED%E0"), "&w=Война&"},
        {"empty value", Site().Get("C21COM=X&a=&b=2"), "&b=2&"},
        {"sent twice", Site().Post("C21COM=X&a=3&a=4"), "&a=3&a=4&"},
    };
    const std::string log = Site().TextLog();
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.Status, 200) << c.name;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << "\n" << log;
    }
    // The address the client sent as URLTag never reaches the log; the server's own address takes
    // its place.
    EXPECT_EQ(log.find("6.6.6.6"), std::string::npos);
}

TEST_F(Gateway, QueryInWindows1251) {
    // QUERY_CHAR_SET makes the GET query's bytes read as Windows-1251, so the logged value comes
    // out in UTF-8.
    Site().WriteIni("[WEB]\nQUERY_CHAR_SET=Windows-1251\n[PARAMETRS]\nPARCOUNT=1\nPARNAME1=w\n");
    Site().Get("C21COM=X&w=%C2%EE%E9%ED%E0");
    EXPECT_NE(Site().TextLog().find("&w=Война&"), std::string::npos) << Site().TextLog();
}

TEST_F(Gateway, ConcurrentRequestsLogWholeLines) {
    Site().WriteIni("[PARAMETRS]\nPARCOUNT=1\nPARNAME1=n\n");
    constexpr int kRequests = 24;
    std::vector<std::thread> clients;
    // 24 requests run at once, each with a number followed by 200 x's, so a line torn apart by
    // another line would show in the log.
    for (int i = 0; i < kRequests; ++i)
        clients.emplace_back([i] { Site().Get("C21COM=X&n=" + std::to_string(i) + std::string(200, 'x')); });
    for (std::thread& client : clients) client.join();
    const std::string log = Site().TextLog();
    std::vector<bool> seen(kRequests, false);
    size_t start = 0;
    int lines = 0;
    // The log must split into CRLF-ended lines, each starting with DateTime= and each holding
    // "&n=".
    for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2, ++lines) {
        const std::string line = log.substr(start, end - start);
        const size_t at = line.find("&n=");
        ASSERT_EQ(line.rfind("DateTime=", 0), 0u) << line;
        ASSERT_NE(at, std::string::npos) << line;
        // stoi reads only the leading digits of the value and stops at the first x.
        seen[static_cast<size_t>(std::stoi(line.substr(at + 3)))] = true;
    }
    // Reaching the log's exact end shows there is no partial line after the last CRLF.
    EXPECT_EQ(start, log.size());
    EXPECT_EQ(lines, kRequests);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), kRequests);
}

TEST_F(Gateway, TextLogRotation) {
    const std::string log = Site().LogFile;
    // The first copy of the day carries the date without a number; later copies add _2, _3 and so
    // on.
    const std::string copy = Site().TextLogs + "/tolmalog_copy_" + Today() + ".log";
    Site().WriteIni("[MAIN]\nLogFileSize=100\n");
    const std::string full(100, 'o');
    // At exactly 100 bytes the log has reached its limit, so it is moved aside before the new line
    // is written.
    WriteFile(log, full);  // exactly the limit: moved aside first
    Site().Get("C21COM=X");
    EXPECT_EQ(ReadFile(copy), full);
    EXPECT_EQ(ReadFile(log).rfind("DateTime=", 0), 0u);
    EXPECT_EQ(ReadFile(log).find("ooo"), std::string::npos);
    // A dated copy is never replaced: the day's next copies are numbered,
    // so the log never grows past its limit.
    WriteFile(log, full + "1");
    Site().Get("C21COM=X");
    WriteFile(log, full + "2");
    Site().Get("C21COM=X");
    EXPECT_EQ(ReadFile(copy), full);
    // The base copy keeps its first content, and the next two moves take numbers 2 and 3.
    EXPECT_EQ(ReadFile(Site().TextLogs + "/tolmalog_copy_" + Today() + "_2.log"), full + "1");
    EXPECT_EQ(ReadFile(Site().TextLogs + "/tolmalog_copy_" + Today() + "_3.log"), full + "2");
    EXPECT_EQ(ReadFile(log).rfind("DateTime=", 0), 0u);
    EXPECT_EQ(ReadFile(log).find("ooo"), std::string::npos);
    // When every copy of the day exists the full log takes the line all the
    // same: no line is lost to the limit.
    for (int n = 4; n <= 999; ++n)
        WriteFile(Site().TextLogs + "/tolmalog_copy_" + Today() + "_" + std::to_string(n) + ".log", "");
    WriteFile(log, full);
    Site().Get("C21COM=X");
    // With no name left, the line is added to the full log instead of being dropped, and copy 999
    // stays empty.
    EXPECT_EQ(ReadFile(log).rfind(full + "DateTime=", 0), 0u) << ReadFile(log);
    EXPECT_EQ(ReadFile(Site().TextLogs + "/tolmalog_copy_" + Today() + "_999.log"), "");

    Site().ClearLogs();
    // A limit of -1 moves the log on every request, so the dated copy receives what was there
    // before.
    Site().WriteIni("[MAIN]\nLogFileSize=-1\n");
    WriteFile(log, "earlier\r\n");
    Site().Get("C21COM=X");
    EXPECT_EQ(ReadFile(copy), "earlier\r\n");
    EXPECT_EQ(ReadFile(log).rfind("DateTime=", 0), 0u);
    // A move at every request: past the day's last copy every line is kept.
    for (int n = 2; n <= 999; ++n)
        WriteFile(Site().TextLogs + "/tolmalog_copy_" + Today() + "_" + std::to_string(n) + ".log", "");
    const std::string kept = ReadFile(log);
    for (int request = 0; request < 3; ++request) Site().Get("C21COM=X");
    const std::string after = ReadFile(log);
    EXPECT_EQ(after.rfind(kept, 0), 0u) << after;
    // Four lines: the one written after the move, plus one from each of the three requests.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 4) << after;
}

TEST_F(Gateway, HugeRequestsLeaveShortLogLines) {
    // A request of about 4 MB grows the log by a few kilobytes, however its
    // bytes are spread: one value, a value of characters the log escapes,
    // many values, a multi-byte character at the cut. The cap on one value is
    // raised to the whole request's, so that the values reach the log.
    Site().WriteIni("[MAIN]\nMaxRequestValueBytes=4194304\n[PARAMETRS]\nPARCOUNT=2\nPARNAME1=Q\nPARNAME2=a\n");
    std::string many;
    // 1000 values of 4000 bytes each give 4,000,000 bytes spread over many fields.
    for (int i = 0; i < 1000; ++i) many += "&a=" + std::string(4000, 'm');
    std::string cyrillic;
    // 650,000 escapes of a two-byte character: 3.9 MB on the wire and 1.3 MB once decoded, so the
    // cut falls among multi-byte characters.
    for (int i = 0; i < 650000; ++i) cyrillic += "%D0%96";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"one value", "&Q=" + std::string(4000000, 'v')},
        {"escaped", "&Q=" + std::string(1000, 'e') + [] {
             std::string amps;
             // 1,300,000 escaped "&" characters decode to bytes that the log itself must escape
             // again.
             for (int i = 0; i < 1300000; ++i) amps += "%26";
             return amps;
         }()},
        {"many values", many},
        {"cut in a character", "&Q=x" + cyrillic},
    };
    for (const auto& [what, fields] : cases) {
        Site().ClearLogs();
        const THttpReply reply = Site().Post("C21COM=G&I21DBN=BOOKS&S21All=K%3DWAR" + fields);
        EXPECT_EQ(reply.Status, 200) << what;
        EXPECT_EQ(reply.Body.rfind("RESULT=", 0), 0u) << what << reply.Body.substr(0, 200);
        const std::string log = Site().TextLog();
        // Whatever the spread, one request adds under 6000 bytes to the log.
        EXPECT_LT(log.size(), 6000u) << what;
        EXPECT_NE(log.find("[cut]"), std::string::npos) << what;
        // The cut value still ends with the fields logged after it, so the line keeps its
        // RemoteHost.
        EXPECT_NE(log.find("&RemoteHost=127.0.0.1\r\n"), std::string::npos) << what << log.substr(log.size() - 100);
        // The cut keeps the value's characters whole.
        if (what == "cut in a character") {
            const size_t at = log.find("[cut]");
            ASSERT_GE(at, 2u);
            // The two bytes before the mark must be one whole two-byte character, not half of one.
            EXPECT_EQ(log.substr(at - 2, 2), "\xD0\x96") << what;
        }
    }
    // Short values stay whole, without a mark.
    Site().ClearLogs();
    // A 2000-byte value stays under the cut and is logged whole.
    Site().Post("C21COM=G&I21DBN=BOOKS&S21All=K%3DWAR&Q=" + std::string(2000, 'q'));
    EXPECT_NE(Site().TextLog().find("&Q=" + std::string(2000, 'q') + "&RemoteHost="), std::string::npos);
    EXPECT_EQ(Site().TextLog().find("[cut]"), std::string::npos);
}

namespace {

// The reader fields of the last log-database record: (identifier, key).
struct TReaderSeen {
    std::string Id;
    std::string Key;
};

// Z21ID is logged in field 31, and the reader the gateway identified goes to field 30 of the log
// record.
const char* kReaderIni =
    "[MAIN]\nLogDateBase=LOGDB\n[PARAMETRS]\nPARCOUNT=1\nPARNAME1=Z21ID\nPARTAG1=31\nReaderIDTag=30\n";

// Returns empty strings when the log database holds no record or when the last record lacks a
// field.
TReaderSeen LastReader(const TSite& site) {
    const auto records = ReadDatabase(site.Db + "/LOGDB");
    TReaderSeen seen;
    if (records.empty()) return seen;
    const auto& last = records.back();
    if (auto it = last.find(30); it != last.end()) seen.Id = it->second;
    if (auto it = last.find(31); it != last.end()) seen.Key = it->second;
    return seen;
}

// Command X writes a log record, whereas the count command G would not, so the last record is this
// request's.
TReaderSeen Identify(const TSite& site, const std::string& query) {
    site.Get("C21COM=X&I21DBN=BOOKS&" + query);
    return LastReader(site);
}

// Every byte that is not a letter or a digit becomes %XX, for example "-" becomes %2D, so a key
// passes through the query unchanged. Reading through unsigned char keeps isalnum's argument in
// range.
std::string Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c)) out.push_back(static_cast<char>(c));
        else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace

TEST_F(Gateway, ReaderByIdentifierAndKey) {
    Site().WriteIni(std::string("[WEB]\nTimeLiveKey=30\n") + kReaderIni);
    // The field logged for Z21ID holds the key the gateway issued, not the identifier that was
    // sent.
    const TReaderSeen first = Identify(Site(), "Z21ID=r1");
    EXPECT_EQ(first.Id, "r1");
    ASSERT_FALSE(first.Key.empty());
    EXPECT_NE(first.Key, "r1");
    // Sending that key back identifies the same reader, and the gateway hands out a new key.
    const TReaderSeen second = Identify(Site(), "Z21ID=" + Escape(first.Key));
    EXPECT_EQ(second.Id, "r1");
    EXPECT_NE(second.Key, first.Key);  // a fresh key every time

    // Same lifetime and same site secret, so keys made here are ones the gateway would accept.
    tolma::gateway::TKeySettings keys;
    keys.LifetimeMinutes = 30;
    keys.Secret = TSite::Secret();
    // Changing the last hex digit alters the key's tag, so it must be refused.
    std::string forged = first.Key;
    forged.back() = forged.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string z21id;
        bool identified;
    } cases[] = {
        {"unknown reader", "nobody", false},
        {"29 minutes old", tolma::gateway::ScrambleSessionKey("R2", keys, NowMs() - 29 * 60000), true},
        {"expired", tolma::gateway::ScrambleSessionKey("R2", keys, NowMs() - 31 * 60000), false},
        {"previous year", tolma::gateway::ScrambleSessionKey("R2", keys, NowMs() - 365LL * 86400000), false},
        {"forged", forged, false},
        {"another secret", [] {
             tolma::gateway::TKeySettings other;
             other.LifetimeMinutes = 30;
             other.Secret = std::string(64, 'f');
             return tolma::gateway::ScrambleSessionKey("R2", other, NowMs());
         }(), false},
    };
    // A refused key leaves both fields empty; an accepted one fills both.
    for (const Case& c : cases) {
        const TReaderSeen seen = Identify(Site(), "Z21ID=" + Escape(c.z21id));
        EXPECT_EQ(!seen.Key.empty(), c.identified) << c.name;
        EXPECT_EQ(!seen.Id.empty(), c.identified) << c.name;
    }
    // The request cannot lift the age check; the site can.
    const std::string old = tolma::gateway::ScrambleSessionKey("R2", keys, NowMs() - 365LL * 86400000);
    // Z21ID_TIME_UNLIMITED sent by the client is ignored, while the same setting in the site's ini
    // lifts the age check.
    EXPECT_TRUE(Identify(Site(), "Z21ID_TIME_UNLIMITED=1&Z21ID=" + Escape(old)).Key.empty());
    Site().WriteIni(std::string("[WEB]\nTimeLiveKey=30\nZ21ID_TIME_UNLIMITED=1\n") + kReaderIni);
    EXPECT_EQ(Identify(Site(), "Z21ID=" + Escape(old)).Id, "R2");
    // A lifetime of -1 accepts keys of any age.
    Site().WriteIni(std::string("[WEB]\nTimeLiveKey=-1\n") + kReaderIni);
    EXPECT_EQ(Identify(Site(), "Z21ID=" + Escape(old)).Id, "R2");
    // The request cannot set the lifetime either.
    Site().WriteIni(std::string("[WEB]\nTimeLiveKey=30\n") + kReaderIni);
    EXPECT_TRUE(Identify(Site(), "TimeLiveKey=-1&Z21ID=" + Escape(old)).Key.empty());
}

TEST_F(Gateway, ReaderKeysOff) {
    // Without TimeLiveKey, keys are off: the identifier itself stands as the key, so both fields
    // hold R3.
    Site().WriteIni(kReaderIni);
    const TReaderSeen seen = Identify(Site(), "Z21ID=R3");
    EXPECT_EQ(seen.Id, "R3");
    EXPECT_EQ(seen.Key, "R3");
}

TEST_F(Gateway, ReaderFamilyName) {
    Site().WriteIni(std::string("[WEB]\nTimeLiveKey=30\n") + kReaderIni);
    // Z21FLAGID=1 makes the family name, field 10, a condition; letter case does not matter, but a
    // different name is refused.
    EXPECT_EQ(Identify(Site(), "Z21ID=R1&Z21FLAGID=1&Z21FAMILY=ivanov").Id, "R1");
    EXPECT_EQ(Identify(Site(), "Z21ID=R1&Z21FLAGID=1&Z21FAMILY=Petrov").Id, "");
    const std::string key = Identify(Site(), "Z21ID=R1").Key;
    // A key names its reader by itself, so the family-name check is skipped.
    EXPECT_EQ(Identify(Site(), "Z21FLAGID=1&Z21ID=" + Escape(key)).Id, "R1");  // a key skips the check
    // A site that asks for the family name cannot be overruled by the request.
    Site().WriteIni(std::string("[WEB]\nTimeLiveKey=30\nZ21FLAGID=1\n") + kReaderIni);
    // Once the site asks for the family name, the request's Z21FLAGID=0 cannot turn the check off.
    EXPECT_EQ(Identify(Site(), "Z21ID=R1&Z21FLAGID=0&Z21FAMILY=Petrov").Id, "");
    EXPECT_EQ(Identify(Site(), "Z21ID=R1&Z21FLAGID=0&Z21FAMILY=IVANOV").Id, "R1");
}

TEST_F(Gateway, ReaderByClientAddress) {
    Site().WriteIni(std::string("[WEB]\nTimeLiveKey=30\n") + kReaderIni);
    struct Case {
        const char* query;
        bool identified;
    } cases[] = {
        {"C21COM=I&Z21ID=R1", true},                       // any address
        {"C21COM=I&Z21ID=R2", false},                      // another address only
        {"C21COM=I&Z21ID=R2&URLTag=10.9.9.9", false},      // the client cannot name its address
        {"C21COM=4&Z21ID=R3", false},                      // no address at all
        {"C21COM=4&Z21ID=R4", true},                       // its second address
    };
    for (const Case& c : cases) {
        Site().Get(std::string(c.query) + "&I21DBN=BOOKS");
        EXPECT_EQ(!LastReader(Site()).Key.empty(), c.identified) << c.query;
    }
}

TEST_F(Gateway, ReadersDatabaseMissing) {
    // A readers database without a parameter file identifies nobody, so no key is issued.
    Site().WriteIni(std::string("[Reader]\nRdrName=NORDR\n") + kReaderIni);
    EXPECT_EQ(Identify(Site(), "Z21ID=R1").Key, "");
}

TEST_F(Gateway, LogDatabaseRecordAndCount) {
    // PARTAG1 sends I21DBN to field 5 of the log record. Field 907 is added without being
    // configured.
    Site().WriteIni("[MAIN]\nLogDateBase=LOGDB\n[PARAMETRS]\nPARCOUNT=1\nPARNAME1=I21DBN\nPARTAG1=5\n");
    Site().Get("C21COM=X&I21DBN=BOOKS");
    Site().Get("C21COM=G&I21DBN=BOOKS");  // the count is not written
    const auto records = ReadDatabase(Site().Db + "/LOGDB");
    // Only the X request writes a record; the count does not.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].find(5)->second, "BOOKS");
    EXPECT_EQ(records[0].count(907), 1u);
}

// The log database's lock word and whether its record 1 is actualized.
struct TLogDbState {
    int32_t Locked = 0;
    int32_t Actualized = 0;
};

// Opens LOGDB in a context of its own, reads the lock word and record 1's actualized flag, and
// closes the context whether the opening worked or not. A failed opening leaves both values at 0.
TLogDbState LogDbState(const TSite& site) {
    TLogDbState state;
    TDbSpace* space = Tolmainit();
    const std::string path = site.Db + "/LOGDB";
    if (Tolmainitmst(space, path.c_str(), 1) == 0) {
        state.Locked = TolmaIsDBLocked(space);
        if (TolmaRecord(space, 0, 1) == 0) state.Actualized = TolmaIsActualized(space, 0);
    }
    Tolmaclose(space);
    return state;
}

TEST_F(Gateway, LogDatabaseRecordIsActualizedAndLockLifted) {
    Site().WriteIni("[MAIN]\nLogDateBase=LOGDB\n");
    for (const bool locked : {false, true}) {
        MakeDatabase(Site().Db + "/LOGDB", {}, {});
        // The locking context stays open: a closed one would release its lock.
        TDbSpace* holder = nullptr;
        // A second context holds the database's lock during the request, and it stays open until
        // the checks are done.
        if (locked) {
            holder = Tolmainit();
            ASSERT_EQ(Tolmainitmst(holder, (Site().Db + "/LOGDB").c_str(), 1), 0);
            ASSERT_EQ(TolmaLockDBTime(holder, 1), 0);
            ASSERT_EQ(LogDbState(Site()).Locked, -300);
        }
        Site().Get("C21COM=X&I21DBN=BOOKS");
        const TLogDbState state = LogDbState(Site());
        // The request still writes its record, leaves it actualized and lifts the lock.
        EXPECT_EQ(state.Locked, 0) << locked;
        EXPECT_EQ(state.Actualized, 1) << locked;
        EXPECT_EQ(ReadDatabase(Site().Db + "/LOGDB").size(), 1u) << locked;
        if (holder != nullptr) Tolmaclose(holder);
    }
}

TEST_F(Gateway, LogDatabaseDailyEmptying) {
    WriteFile(Site().Db + "/report.pft", "'first=',v907");
    struct Case {
        const char* name;
        const char* firstDay;
        const char* lastDay;
        const char* format;
        size_t records;      // after the request
        const char* report;  // report file content
    } cases[] = {
        {"day changed", "14122026 10:00", "15122026 11:00", "report", 1, "first=14122026 10:00\r\n"},
        {"same day of another month", "14122026 10:00", "14012027 11:00", "report", 3, ""},
        {"no report format", "14122026 10:00", "15122026 11:00", "", 1, ""},
    };
    for (const Case& c : cases) {
        Site().ClearLogs();
        // Each case starts from two records whose field 907 holds a day and a time.
        MakeDatabase(Site().Db + "/LOGDB", {{{907, c.firstDay}}, {{907, c.lastDay}}}, {});
        Site().WriteIni(std::string("[MAIN]\nLogDateBase=LOGDB\nEveryDayEmtyLogDB=1\nEveryDayEmtyLogDB_Report=report.txt\n"
                                    "EveryDayEmtyLogDB_Format=") + c.format + "\n");
        Site().Get("C21COM=X");
        const auto records = ReadDatabase(Site().Db + "/LOGDB");
        EXPECT_EQ(records.size(), c.records) << c.name;
        EXPECT_EQ(ReadFile(Site().Logs + "/report.txt"), c.report) << c.name;
        if (c.records == 1) {
            EXPECT_EQ(records[0].count(907), 1u) << c.name;
        }
    }
}

TEST_F(Gateway, LogDatabaseEmptiedWithItsInvertedFileElsewhere) {
    const std::string inverted = Site().Db + "/inverted";
    fs::create_directories(inverted);
    // One posting gives the inverted file something to empty.
    MakeDatabase(Site().Db + "/LOGSPLIT", {{{907, "14122026 10:00"}}, {{907, "15122026 11:00"}}},
                 {{"X=1", {1}}});
    for (const char* extension : {".ifp", ".l01", ".n01"})
        fs::rename(Site().Db + "/LOGSPLIT" + extension, inverted + "/LOGSPLIT" + extension);
    std::string par;
    // Position 3 names the inverted folder, the same position ReadDatabaseParFile reads
    // InvertedDir from; every other position names the database folder.
    for (int line = 1; line <= 10; ++line)
        par += std::to_string(line) + "=" + (line == 3 ? inverted : Site().Db) + "/\r\n";
    WriteFile(Site().Data + "/LOGSPLIT.par", par);
    Site().WriteIni("[MAIN]\nLogDateBase=LOGSPLIT\nEveryDayEmtyLogDB=1\n");
    Site().Get("C21COM=X");
    EXPECT_EQ(ReadDatabase(Site().Db + "/LOGSPLIT").size(), 1u);
    // The emptying reaches the inverted file in its own folder and truncates its postings file to
    // zero bytes.
    EXPECT_EQ(fs::file_size(inverted + "/LOGSPLIT.ifp"), 0u);  // the old postings are gone
}

TEST_F(Gateway, ServerIniIncludesReachTheLibrary) {
    // The library reads the server ini with its "[@name]" includes: an
    // included DepositPriority=1 makes the report format come from the
    // deposit folder instead of the database folder.
    fs::create_directories(Site().Data + "/Deposit");
    WriteFile(Site().Db + "/where.pft", "'database'");
    WriteFile(Site().Data + "/Deposit/where.pft", "'deposit'");
    WriteFile(Site().Cgi + "/extra.INI", "[MAIN]\nDepositPriority=1\n");
    // TOLMAPATH points at the program folder, which is where the "[@extra]" include looks for
    // extra.INI.
    const std::string settings =
        "[MAIN]\nTOLMAPATH=" + Site().Cgi + "/\nLogDateBase=LOGDB\nEveryDayEmtyLogDB=1\n"
        "EveryDayEmtyLogDB_Report=report.txt\nEveryDayEmtyLogDB_Format=where\n";
    for (const bool include : {false, true}) {
        Site().ClearLogs();
        // Two records on different days make each round empty the database and write the report
        // through the "where" format.
        MakeDatabase(Site().Db + "/LOGDB", {{{907, "01122026 10:00"}}, {{907, "02122026 10:00"}}}, {});
        Site().WriteIni(settings + (include ? "[@extra]\n" : ""));
        Site().Get("C21COM=X");
        EXPECT_EQ(ReadFile(Site().Logs + "/report.txt"), include ? "deposit\r\n" : "database\r\n");
    }
    // The included ini sits beside the program, but the web server does not serve it.
    EXPECT_EQ(Site().GetPath("/extra.INI").Status, 404);
}

TEST_F(Gateway, DownloadUrlToFile) {
    // The site's own server stands in for a remote one.
    WriteFile(Site().Static + "/page.html", "<p>fetched</p>");
    const std::string target = Site().Root + "/fetched.html";
    const std::string base = "http://127.0.0.1:" + std::to_string(Site().Port);
    // The site's own server serves the page over plain HTTP on its own port.
    EXPECT_TRUE(tolma::gateway::DownloadUrlToFile(base + "/page.html", target));
    EXPECT_EQ(ReadFile(target), "<p>fetched</p>");
    const std::string missing = Site().Root + "/missing.html";
    EXPECT_FALSE(tolma::gateway::DownloadUrlToFile(base + "/absent.html", missing));  // 404
    EXPECT_FALSE(tolma::gateway::DownloadUrlToFile("file:///etc/passwd", missing));    // not an allowed scheme
    // A failed download leaves neither the target file nor its ".part" file behind.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(missing + ".part"));
}
