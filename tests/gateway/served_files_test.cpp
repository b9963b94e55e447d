// What a client gets of the program folder: the web server's document root
// holds nothing of the site and only the gateway's address reaches the
// program; frame and language names from a request name templates only, never
// the server ini, its backups, a log or a database file.
#include <curl/curl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "gateway/http_fixture.h"
#include "gateway/loopback_server.h"

namespace fs = std::filesystem;
using namespace gateway_test;

namespace {

constexpr const char* kBackupSecret = "BACKUP-KEY-SECRET";
constexpr const char* kLogLine = "LOGGED-REQUEST-LINE";

class ServedFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new TSite;
        const TSite& site = *site_;
        MakeDatabase(site.Db + "/BOOKS", {{{200, "^aWar and Peace"}}}, {});
        std::string par;
        for (int line = 1; line <= 10; ++line) par += std::to_string(line) + "=" + site.Db + "/\r\n";
        WriteFile(site.Data + "/BOOKS.par", par);
        WriteFile(site.Db + "/fullwebr.pft", "'<p>',v200^a,'</p>'");
        WriteFile(site.Cgi + "/direct.frm", "TOP\n<!RESULT>\nBOTTOM\n");
        WriteFile(site.Cgi + "/en.lng", "Search\nFind\n");
        WriteFile(site.Cgi + "/lang.frm", "~~Search~~\n<!RESULT>\n");
        // What lies beside the program and must stay there.
        WriteFile(site.Cgi + "/tolma_server.ini~", std::string("[Reader]\nKeySecret=") + kBackupSecret + "\n");
        WriteFile(site.Cgi + "/requests.log", std::string(kLogLine) + "\n");
        WriteFile(site.Cgi + "/WebMsg.txt", std::string(kLogLine) + "\n");
        fs::create_directories(site.Root + "/elsewhere");
        WriteFile(site.Root + "/elsewhere/evil.lng", std::string("Search\n") + kBackupSecret + "\n");
        WriteFile(site.Static + "/static.html", "<p>static page</p>");
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    static const TSite& Site() { return *site_; }
    static TSite* site_;
};

TSite* ServedFiles::site_ = nullptr;

// True when body holds none of the site's secrets.
::testing::AssertionResult HoldsNoSecret(const std::string& body) {
    for (const std::string& secret : {std::string(kBackupSecret), std::string(kLogLine), TSite::Secret(),
                                      std::string("DATAPATH"), std::string("\x7F" "ELF")})
        if (body.find(secret) != std::string::npos) return ::testing::AssertionFailure() << "shows " << secret;
    return ::testing::AssertionSuccess();
}

int RunScript(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(ServedFiles, TheWebServerServesNothingButTheGateway) {
    Site().WriteIni("[BOOKS]\nSearchFrames=direct.frm\n");
    const std::vector<std::string> paths = {
        "/tolma_server.ini",          "/tolma_server.ini~",
        "/TOLMA_SERVER.INI",          "/tolma_server.ini%7E",
        "/requests.log",              "/WebMsg.txt",
        "/libtolma64.so",             "/direct.frm",
        "/",                          "/cgitolma_64/../tolma_server.ini",
        "/cgitolma_64/%2e%2e/tolma_server.ini~", "/cgitolma_64%2F..%2Ftolma_server.ini",
        "/x/../tolma_server.ini~",    "/cgitolma_64.ini",
        "/cgitolma_64x",              "/static.html/../../cgi/tolma_server.ini"};
    for (const std::string& path : paths) {
        const THttpReply reply = Site().GetPath(path);
        EXPECT_NE(reply.Status, 200) << path;
        EXPECT_TRUE(HoldsNoSecret(reply.Body)) << path;
    }
    // The gateway answers at its address, and the site's own static pages
    // (a folder apart from the program's) are served.
    const THttpReply gateway = Site().GetPath("/cgitolma_64?C21COM=S&I21DBN=BOOKS&Z21MFN=1");
    EXPECT_EQ(gateway.Status, 200);
    EXPECT_NE(gateway.Body.find("<p>War and Peace</p>"), std::string::npos) << gateway.Body;
    EXPECT_EQ(Site().GetPath("/static.html").Body, "<p>static page</p>");
}

TEST_F(ServedFiles, DemonstrationServingHasAnEmptyDocumentRoot) {
    // As tools/demo.sh serves the site: no static folder, "/" leads to the form.
    const std::string script = std::string(TOLMA_SOURCE_DIR) + "/tools/serve.sh";
    const std::string build = "TOLMA_BUILD_DIR=" + std::string(TOLMA_BUILD_DIR) + " ";
    // A port of its own: the fixture's server keeps running beside it.
    const std::string port = std::to_string(UnusedLoopbackPort());
    ASSERT_EQ(RunScript(build + "TOLMA_SERVE_HOME='C21COM=F&I21DBN=BOOKS' bash " + script + " start " + port + " " +
                        Site().Cgi + " >/dev/null 2>&1"),
              0);
    CURL* curl = curl_easy_init();
    auto get = [&](const std::string& path, std::string& location) {
        std::string body;
        long status = 0;
        char* redirect = nullptr;
        curl_easy_setopt(curl, CURLOPT_URL, ("http://127.0.0.1:" + port + path).c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
            static_cast<std::string*>(out)->append(data, size * count);
            return size * count;
        });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        if (curl_easy_perform(curl) == CURLE_OK) {
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
            curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect);
        }
        location = redirect == nullptr ? "" : redirect;
        EXPECT_TRUE(HoldsNoSecret(body)) << path;
        return status;
    };
    std::string location;
    EXPECT_EQ(get("/", location), 302);
    EXPECT_EQ(location, "http://127.0.0.1:" + port + "/cgitolma_64?C21COM=F&I21DBN=BOOKS");
    for (const std::string path : {"/tolma_server.ini", "/tolma_server.ini~", "/requests.log", "/index.html"})
        EXPECT_EQ(get(path, location), 404) << path;
    EXPECT_EQ(get("/cgitolma_64?C21COM=S&I21DBN=BOOKS&Z21MFN=1", location), 200);
    curl_easy_cleanup(curl);
    StopServer(std::stoi(port));
    // A static folder inside the program folder, or the other way round, is refused.
    fs::create_directories(Site().Cgi + "/pages");
    for (const std::string& statics : {Site().Cgi + "/pages", Site().Cgi, Site().Root})
        EXPECT_EQ(RunScript(build + "bash " + script + " start " + port + " " + Site().Cgi + " " + statics +
                            " >/dev/null 2>&1"),
                  2)
            << statics;
    fs::remove_all(Site().Cgi + "/pages");
}

TEST_F(ServedFiles, RootServesAsAnUnprivilegedUser) {
    const passwd* server = ::getpwnam("www-data");
    if (::geteuid() != 0 || server == nullptr) GTEST_SKIP() << "needs root and the user www-data";
    const std::string script = std::string(TOLMA_SOURCE_DIR) + "/tools/serve.sh";
    const std::string build = "TOLMA_BUILD_DIR=" + std::string(TOLMA_BUILD_DIR) + " ";
    const std::string port = std::to_string(UnusedLoopbackPort());
    // Root itself, or a user that does not exist, is refused.
    for (const char* user : {"root", "no-such-user-here"})
        EXPECT_EQ(RunScript(build + "TOLMA_SERVE_USER=" + user + " bash " + script + " start " + port + " " +
                            Site().Cgi + " >/dev/null 2>&1"),
                  2)
            << user;
    Site().WriteIni("");
    struct stat ini {};
    ASSERT_EQ(::stat((Site().Cgi + "/tolma_server.ini").c_str(), &ini), 0);
    std::FILE* pipe = ::popen(
        (build + "bash " + script + " start " + port + " " + Site().Cgi + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const std::string said = std::fgets(line, sizeof line, pipe) == nullptr ? std::string() : std::string(line);
    ::pclose(pipe);
    // The start says the address and the server's process.
    EXPECT_NE(said.find(" at http://127.0.0.1:" + port + "/ "), std::string::npos) << said;
    const size_t process = said.find("(lighttpd, process ");
    ASSERT_NE(process, std::string::npos) << said;
    const int pid = std::atoi(said.c_str() + process + 19);
    ASSERT_GT(pid, 0) << said;
    // The web server's process runs as www-data.
    const std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t uid = status.find("\nUid:");
    ASSERT_NE(uid, std::string::npos);
    EXPECT_EQ(std::atoi(status.c_str() + uid + 6), static_cast<int>(server->pw_uid)) << status.substr(uid, 40);
    // So does the gateway: the log it writes is www-data's.
    Site().ClearLogs();
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, ("http://127.0.0.1:" + port + "/cgitolma_64?C21COM=S&I21DBN=BOOKS&Z21MFN=1").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    struct stat info {};
    ASSERT_EQ(::stat(Site().LogFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, server->pw_uid);
    // The server ini, a file the start did not make, keeps its owner, group and mode.
    ASSERT_EQ(::stat((Site().Cgi + "/tolma_server.ini").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, ini.st_mode & 07777);
    EXPECT_EQ(info.st_uid, ini.st_uid);
    EXPECT_EQ(info.st_gid, ini.st_gid);
    StopServer(std::stoi(port));
}

// A log file named in a folder that holds other files (as /var/log does): the
// server's start gives that file alone to the server's group, never the
// folder or the other files, and the gateway logs its requests there.
TEST_F(ServedFiles, LogFileInAFolderOfOtherFilesIsGivenAlone) {
    const group* server = ::getgrnam("www-data");
    if (::geteuid() != 0 || server == nullptr) GTEST_SKIP() << "needs root and the group www-data";
    const std::string script = std::string(TOLMA_SOURCE_DIR) + "/tools/serve.sh";
    const std::string build = "TOLMA_BUILD_DIR=" + std::string(TOLMA_BUILD_DIR) + " ";
    const std::string port = std::to_string(UnusedLoopbackPort());
    const std::string shared = Site().Root + "/shared";
    const std::string other = shared + "/other.log";
    const std::string log = shared + "/requests.log";
    fs::create_directories(shared);
    WriteFile(other, "another program's log\n");
    ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chown(other.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(other.c_str(), 0644), 0);
    Site().WriteIni("[MAIN]\nLogFileName=" + log + "\n");
    ASSERT_EQ(RunScript(build + "bash " + script + " start " + port + " " + Site().Cgi + " >/dev/null 2>&1"), 0);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, ("http://127.0.0.1:" + port + "/cgitolma_64?C21COM=S&I21DBN=BOOKS&Z21MFN=1").c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_cleanup(curl);
    StopServer(std::stoi(port));
    struct stat info {};
    for (const std::string& kept : {shared, other}) {
        ASSERT_EQ(::stat(kept.c_str(), &info), 0);
        EXPECT_EQ(info.st_gid, 0u) << kept;
        EXPECT_EQ(info.st_mode & 07777, kept == shared ? 0755u : 0644u) << kept;
    }
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, server->gr_gid);
    EXPECT_NE(ReadFile(log).find("DateTime="), std::string::npos);
    Site().WriteIni("");
    fs::remove_all(shared);
}

// What the gateway says on its standard error reaches a file of the web
// server's: a log line that cannot be written, and reader keys switched on
// without a usable secret, once per request each.
TEST_F(ServedFiles, GatewayErrorsReachTheServersErrorLog) {
    const std::string errors = Site().ErrorLog;
    const std::string nowhere = Site().Root + "/nowhere/requests.log";
    Site().WriteIni("[MAIN]\nLogFileName=" + nowhere + "\n[WEB]\nTimeLiveKey=10\n[Reader]\nKeySecret=tiny-secret\n");
    const size_t before = ReadFile(errors).size();
    for (int request = 0; request < 2; ++request)
        EXPECT_EQ(Site().Get("C21COM=S&I21DBN=BOOKS&Z21MFN=1&Z21ID=R1").Status, 200);
    const std::string said = ReadFile(errors).substr(before);
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("a log line was not written to " + nowhere + ": cannot open it: No such file or directory"), 2u)
        << said;
    EXPECT_EQ(count("[WEB] TimeLiveKey is set but [Reader] KeySecret is missing or shorter than 32 characters"), 2u)
        << said;
    EXPECT_EQ(said.find("tiny-secret"), std::string::npos) << said;  // the secret itself is never written
    // A site whose log and key secret are in order says nothing.
    Site().WriteIni("[WEB]\nTimeLiveKey=10\n");
    const size_t quiet = ReadFile(errors).size();
    EXPECT_EQ(Site().Get("C21COM=S&I21DBN=BOOKS&Z21MFN=1&Z21ID=R1").Status, 200);
    EXPECT_EQ(ReadFile(errors).substr(quiet), "");
    EXPECT_NE(Site().TextLog().find("DateTime="), std::string::npos);
}

TEST_F(ServedFiles, KeySecretIniIsClosedToOthers) {
    const std::string ini = Site().Root + "/secret_test.ini";
    WriteFile(ini, "[MAIN]\nDATAPATH=/data/\n[Reader]\nKeySecret=old\n");
    ::chmod(ini.c_str(), 0644);
    ASSERT_EQ(RunScript("bash " + std::string(TOLMA_SOURCE_DIR) + "/tools/make_key_secret.sh " + ini + " >/dev/null"), 0);
    const std::string text = ReadFile(ini);
    EXPECT_NE(text.find("DATAPATH=/data/"), std::string::npos) << text;
    EXPECT_EQ(text.find("KeySecret=old"), std::string::npos) << text;
    EXPECT_NE(text.find("KeySecret="), std::string::npos) << text;
    struct stat info {};
    ASSERT_EQ(::stat(ini.c_str(), &info), 0);
    const group* server = ::getgrnam("www-data");
    if (::geteuid() == 0 && server != nullptr) {
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_EQ(info.st_gid, server->gr_gid);
    } else {
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
    fs::remove(ini);
}

TEST_F(ServedFiles, RequestFrameAndLanguageNamesAreTemplatesOnly) {
    Site().WriteIni("[MAIN]\nDirectAccess=1\n");
    const std::string base = "C21COM=S&I21DBN=BOOKS&Z21MFN=1&";
    const std::vector<std::string> hostile = {
        "S21FRAME=tolma_server.ini",       "S21FRAME=tolma_server.ini~",   "S21FRAME=TOLMA_SERVER.INI",
        "S21FRAME=requests.log",           "S21FRAME=WebMsg.txt",          "S21FRAME=libtolma64.so",
        "S21FRAME=..%2Fdata%2FBOOKS.par",  "S21FRAME=%2Fetc%2Fpasswd",     "S21FRAME=..%2Fcgi%2Fdirect.frm%2F..%2Ftolma_server.ini",
        "LNG=..%2Felsewhere%2Fevil&S21FRAME=lang.frm", "LNG=" + Site().Root + "%2Felsewhere%2Fevil&S21FRAME=lang.frm"};
    for (const std::string& query : hostile) {
        const THttpReply reply = Site().Get(base + query);
        EXPECT_TRUE(HoldsNoSecret(reply.Body)) << query;
        EXPECT_EQ(reply.Body.find("root:"), std::string::npos) << query;
        EXPECT_EQ(reply.Body.find("1=" + Site().Db), std::string::npos) << query;
    }
    // Templates named by the request still frame the page, and a language
    // file of the program folder translates it.
    const struct {
        std::string Query;
        std::vector<std::string> Shown;
    } permitted[] = {
        {"S21FRAME=direct.frm", {"TOP", "<p>War and Peace</p>", "BOTTOM"}},
        {"LNG=en&S21FRAME=lang.frm", {"Find", "<p>War and Peace</p>"}},
    };
    for (const auto& test : permitted) {
        const std::string body = Site().Get(base + test.Query).Body;
        size_t from = 0;
        for (const std::string& text : test.Shown) {
            const size_t at = body.find(text, from);
            EXPECT_NE(at, std::string::npos) << test.Query << ": " << text << " in " << body;
            from = at == std::string::npos ? from : at + text.size();
        }
    }
}
