/*
 * Sets up a throwaway gateway site for tests and talks to it over HTTP. TSite builds a temporary
 * folder tree, fills it either from the demo-site script or with a bare ini file, starts a web
 * server on a free loopback port through tools/serve.sh, and reads the error-log path from the
 * script's output. Get, GetPath, Post and PostMultipart each build a libcurl handle and pass it to
 * Perform, which collects the body and headers into a THttpReply and frees the handle. Free
 * helpers create and read Tolma databases directly, URL-encode form values and pull regex captures
 * out of reply bodies. The destructor stops the server and removes its state folder, then deletes
 * the site tree.
 */
#include "gateway/http_fixture.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "engine/storage/term_insertion.h"
#include "include/tolma64.h"

namespace fs = std::filesystem;

namespace gateway_test {

namespace {

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free port");
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs the command through the shell via popen and returns everything it printed to stdout. A
// failed popen yields an empty string and the exit status is dropped, so callers judge success by
// marker text in the output.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// Serves as both the libcurl write and header callback. It appends size*count bytes to the
// std::string given as target and returns that count, since returning less makes libcurl abort the
// transfer.
size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

std::string ServeScript() { return std::string(TOLMA_SOURCE_DIR) + "/tools/serve.sh"; }

// Run as root, tools/serve.sh serves as www-data: the site's folder becomes
// that group's, set-group-ID, and what the tests write into it is
// group-writable, so the gateway reads and writes what the tests make as a
// site's administrator would share it.
void ShareWithTheServer(const std::string& root) {
    const group* server = ::getgrnam("www-data");
    // Without root or a www-data group nothing is changed, and the site keeps the caller's
    // ownership.
    if (::geteuid() != 0 || server == nullptr) return;
    ::umask(002);
    // A uid of -1 leaves the owner as it is. Mode 02775 is rwxrwxr-x plus set-group-ID, so new
    // entries inherit the www-data group.
    if (::chown(root.c_str(), static_cast<uid_t>(-1), server->gr_gid) != 0 || ::chmod(root.c_str(), 02775) != 0)
        throw std::runtime_error("cannot share " + root + " with www-data");
}

}  // namespace

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Returns the trimmed value of the first header line whose name matches case-insensitively, or an
// empty string if none does. For example, "Content-Type: text/html\r" looked up as "content-type"
// gives "text/html".
std::string THttpReply::Header(const std::string& name) const {
    std::istringstream lines(Headers);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        // Requiring the colon to sit exactly at name.size() stops a name from matching a longer
        // header name that merely starts with it.
        if (colon == std::string::npos || colon != name.size()) continue;
        if (strncasecmp(line.c_str(), name.c_str(), colon) != 0) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
    }
    return {};
}

void MakeDatabase(const std::string& path, const std::vector<TRecordFields>& records,
                  const std::vector<std::pair<std::string, std::vector<int32_t>>>& terms) {
    // Deletes every file of an earlier database at this path so a rerun starts from nothing; a
    // file that does not exist is not an error here.
    for (const char* extension : {".mst", ".xrf", ".l01", ".n01", ".ifp"}) fs::remove(path + extension);
    if (TolmainitNewDB(path.c_str()) != 0) throw std::runtime_error("cannot create " + path);
    TDbSpace* space = Tolmainit();
    Tolmainitmst(space, path.c_str(), 1);
    // Records are appended in the order given, each built from its tag/text pairs before being
    // written.
    for (const TRecordFields& record : records) {
        Tolmanewrec(space, 0);
        for (const auto& [tag, text] : record) Tolmafldadd(space, 0, tag, 0, text.c_str());
        if (TolmaRecUpdate0(space, 0, 0) != 0) throw std::runtime_error("cannot write into " + path);
    }
    // The inverted file is opened only after all records are written. Each term then gets one
    // posting per listed MFN, with the remaining posting fields fixed at 1.
    tolma::OpenInvertedFileForUpdate(*space, path.c_str());
    for (const auto& [term, mfns] : terms)
        for (int32_t mfn : mfns)
            tolma::InsertTermPosting(*space, term.c_str(), tolma::TPosting{static_cast<uint32_t>(mfn), 1, 1, 1});
    Tolmaclose(space);
}

// Encodes text as form data: letters and digits pass through, a space becomes '+', and every other
// byte becomes %XY from its high and low nibble. For example, "a&b c" gives "a%26b+c" and "-"
// gives "%2D". Iterating as unsigned char keeps bytes above 0x7F valid for isalnum and for the
// shifts.
std::string FormValue(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c)) out += static_cast<char>(c);
        else if (c == ' ') out += '+';
        else out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    }
    return out;
}

// Returns capture group 1 of each non-overlapping match, in order. If the pattern has no group,
// every entry is empty, and an invalid pattern throws std::regex_error.
std::vector<std::string> Matches(const std::string& body, const std::string& pattern) {
    std::vector<std::string> found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1].str());
    return found;
}

std::vector<std::multimap<int32_t, std::string>> ReadDatabase(const std::string& path) {
    std::vector<std::multimap<int32_t, std::string>> records;
    TDbSpace* space = Tolmainit();
    if (Tolmainitmst(space, path.c_str(), 1) == 0) {
        const int32_t next = Tolmamaxmfn(space);
        // Reads MFNs 1 through Tolmamaxmfn-1. A record that TolmaRecord cannot read still yields
        // an empty map, so index i always holds MFN i+1. If the master file fails to open, the
        // result is empty.
        for (int32_t mfn = 1; mfn < next; ++mfn) {
            std::multimap<int32_t, std::string> fields;
            if (TolmaRecord(space, 0, mfn) == 0) {
                for (int32_t i = 1; i <= Tolmanfields(space, 0); ++i)
                    fields.emplace(Tolmafldtag(space, 0, i), Tolmafield(space, 0, i, nullptr));
            }
            records.push_back(std::move(fields));
        }
    }
    Tolmaclose(space);
    return records;
}

namespace {

// text as one word of a shell command.
std::string ShellWord(const std::string& text) {
    std::string word = "'";
    // Each quote becomes '\'' (close, escaped quote, reopen), so It's becomes 'It'\''s'.
    for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

}  // namespace

TSite::TSite(int demoRecords, const std::vector<std::string>& titles) {
    char pattern[] = "/tmp/tolma_gateway_XXXXXX";
    Root = ::mkdtemp(pattern);
    // The shared group and umask must be in place before any subfolder is created, so that the
    // subfolders inherit them.
    ShareWithTheServer(Root);
    Cgi = Root + "/cgi";
    Data = Root + "/data";
    Db = Root + "/db";
    Logs = Root + "/logs";
    Locks = Root + "/locks";
    Static = Root + "/static";
    TextLogs = Root + "/textlog";
    LogFile = TextLogs + "/cgitolma_64.log";
    for (const std::string& folder : {Cgi, Data, Db, Logs, Locks, Static, TextLogs}) fs::create_directories(folder);
    // Mode 0755 lets users other than the owner read and enter the text-log folder.
    fs::permissions(TextLogs, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const std::string build = "TOLMA_BUILD_DIR=" + std::string(TOLMA_BUILD_DIR);
    if (demoRecords > 0) {
        std::string command = build + " bash " + std::string(TOLMA_SOURCE_DIR) + "/tools/make_demo_site.sh " + Root + " " +
                              std::to_string(demoRecords);
        for (const std::string& title : titles) command += " " + ShellWord(title);
        // The script's own output is discarded. "made" is printed only if it exits with status 0.
        const std::string made = RunCommand(command + " >/dev/null 2>&1 && echo made");
        if (made.find("made") == std::string::npos) throw std::runtime_error("the demonstration site was not made");
    } else {
        // The web server starts on a site that names its folders, as a real one does.
        WriteIni("");
    }
    // The port is chosen just before the start, after the ini or demo site already exists.
    Port = FreeLoopbackPort();
    // The start says the server's process and where its logs lie.
    const std::string said = RunCommand(build + " bash " + ServeScript() + " start " + std::to_string(Port) + " " + Cgi +
                                        " " + Static + " 2>&1");
    const size_t process = said.find("(lighttpd, process ");
    const size_t logs = said.find("Logs: ");
    const size_t errors = said.find("/cgi-error.log", logs);
    if (process == std::string::npos || logs == std::string::npos || errors == std::string::npos)
        throw std::runtime_error("lighttpd did not start: " + said);
    // Takes the word that ends at /cgi-error.log and appends the file name back. For example,
    // "Logs: /tmp/tolma-serve-8080/cgi-error.log" finds the space after "Logs:" and yields
    // /tmp/tolma-serve-8080 plus /cgi-error.log.
    ErrorLog = said.substr(said.rfind(' ', errors) + 1, errors - said.rfind(' ', errors) - 1) + "/cgi-error.log";
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

void StopServer(int port) {
    // Only a folder reported as "its logs stay in X", where X contains /tolma-serve-<port>, is
    // removed. Without that text nothing is deleted.
    const std::string said = RunCommand("bash " + ServeScript() + " stop " + std::to_string(port) + " 2>&1");
    constexpr std::string_view kKept = "its logs stay in ";
    const size_t kept = said.find(kKept);
    if (kept == std::string::npos) return;
    const size_t end = said.find('\n', kept);
    const std::string state = said.substr(kept + kKept.size(), end - kept - kKept.size());
    if (state.find("/tolma-serve-" + std::to_string(port)) == std::string::npos) return;
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    fs::remove_all(state, ignored);
}

TSite::~TSite() {
    // The server is stopped before Root, which it serves, is deleted.
    StopServer(Port);
    std::error_code ignored;
    fs::remove_all(Root, ignored);
}

std::string TSite::Secret() { return "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"; }

void TSite::WriteIni(const std::string& extra, const std::string& name) const {
    // Both ini names are removed first, so only the file written here exists afterwards. The text
    // in extra comes before the [MAIN] block.
    for (const char* ini : {"tolma_server.ini", "webtolma_server.ini"}) fs::remove(Cgi + "/" + ini);
    const std::string base = "[MAIN]\nDATAPATH=" + Data + "/\nLogFolder=" + Logs + "/\nLogFileName=" + LogFile +
                             "\nLockFolder=" + Locks + "\n[Reader]\nKeySecret=" + Secret() + "\n";
    WriteFile(Cgi + "/" + name, extra + "\n" + base);
}

THttpReply TSite::Perform(CURL* curl) const {
    THttpReply reply;
    // Perform takes ownership of the handle and always cleans it up. If the transfer fails, for
    // example on the 30-second timeout or a refused connection, Status is not set here.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.Body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.Headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    const auto start = std::chrono::steady_clock::now();
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
    // Seconds covers the whole perform call, including connection and the CGI's run time.
    reply.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    curl_easy_cleanup(curl);
    return reply;
}

THttpReply TSite::Get(const std::string& query) const {
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(Port) + "/cgitolma_64?" + query;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    return Perform(curl);
}

THttpReply TSite::GetPath(const std::string& path) const {
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(Port) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    return Perform(curl);
}

THttpReply TSite::Post(const std::string& body, const std::string& contentType) const {
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(Port) + "/cgitolma_64";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // The header list must outlive Perform, so it is freed only after the reply returns.
    curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    THttpReply reply = Perform(curl);
    curl_slist_free_all(headers);
    return reply;
}

THttpReply TSite::PostMultipart(const std::vector<TPart>& parts) const {
    CURL* curl = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(Port) + "/cgitolma_64";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Each part's data is copied into the mime structure, which is freed after Perform.
    curl_mime* mime = curl_mime_init(curl);
    for (const auto& [name, value] : parts) {
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.c_str(), value.size());
    }
    curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    THttpReply reply = Perform(curl);
    curl_mime_free(mime);
    return reply;
}

std::string TSite::TextLog() const { return ReadFile(LogFile); }

// Only the contents of the two log folders are removed; the folders themselves stay in place.
void TSite::ClearLogs() const {
    for (const std::string& folder : {Logs, TextLogs})
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
}

}  // namespace gateway_test
