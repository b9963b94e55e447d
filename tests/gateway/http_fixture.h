// The gateway behind a real lighttpd on a free loopback port (tools/serve.sh),
// a scratch site (CGI folder, data folder with parameter files, databases, log
// and lock folders, and a folder of static files that stands in for other
// servers) and an HTTP client over libcurl.
#pragma once
#include <curl/curl.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gateway_test {

struct THttpReply {
    long Status = 0;
    std::string Headers;  // raw header block
    std::string Body;
    double Seconds = 0;
    // Value of a header (name letter case ignored), empty when absent.
    std::string Header(const std::string& name) const;
};

// A multipart field: name and value.
using TPart = std::pair<std::string, std::string>;

// One record: (tag, text) fields in order.
using TRecordFields = std::vector<std::pair<int32_t, std::string>>;

// Creates a database at path (without extension) with the records, and the
// terms, each with a posting for every listed MFN.
void MakeDatabase(const std::string& path, const std::vector<TRecordFields>& records,
                  const std::vector<std::pair<std::string, std::vector<int32_t>>>& terms);

// The records of a database (field lists), MFN 1 first.
std::vector<std::multimap<int32_t, std::string>> ReadDatabase(const std::string& path);

class TSite {
public:
    // Makes the scratch folders under a new temporary folder and starts
    // lighttpd; with demoRecords above 0 the folders are the demonstration
    // site (tools/make_demo_site.sh) with that many records, and one more
    // record for each of titles, with that title.
    explicit TSite(int demoRecords = 0, const std::vector<std::string>& titles = {});
    ~TSite();
    TSite(const TSite&) = delete;
    TSite& operator=(const TSite&) = delete;

    std::string Root, Cgi, Data, Db, Logs, Locks;
    // The text log ([MAIN] LogFileName of the base settings) in a folder of
    // its own, writable by its owner only until the web server's start gives
    // it to the server's group, as it gives every folder the gateway writes.
    std::string TextLogs, LogFile;
    // The web server's document root: files the tests serve as another site
    // would (only the gateway's address reaches Cgi).
    std::string Static;
    int Port = 0;
    // The gateway's standard error as the web server keeps it (cgi-error.log
    // of the server's state folder, which the start names).
    std::string ErrorLog;

    // Writes the server ini: extra first (its keys win), then the base
    // settings (folders, key secret). name: the ini's file name.
    void WriteIni(const std::string& extra, const std::string& name = "tolma_server.ini") const;
    // The base settings' key secret.
    static std::string Secret();

    THttpReply Get(const std::string& query) const;
    // GET of another path of the site ("/name").
    THttpReply GetPath(const std::string& path) const;
    THttpReply Post(const std::string& body, const std::string& contentType = "application/x-www-form-urlencoded") const;
    THttpReply PostMultipart(const std::vector<TPart>& parts) const;

    // The text log's content ("" when absent); removes every file of the log
    // folder and of the text log's folder.
    std::string TextLog() const;
    void ClearLogs() const;

private:
    THttpReply Perform(CURL* curl) const;
};

// A value for a URL as a form sends it: blanks as "+", other bytes outside
// letters and digits escaped.
std::string FormValue(const std::string& text);

// The first group of every match of pattern in body, in order.
std::vector<std::string> Matches(const std::string& body, const std::string& pattern);

// Stops the server that tools/serve.sh started for port, and removes the
// state folder it keeps (its logs).
void StopServer(int port);

// Whole file text ("" when absent) and writing one.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace gateway_test
