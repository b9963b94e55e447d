/*
 * Performs one outbound HTTP or HTTPS GET for the "+3G" and "+3g" selectors and reduces the answer
 * to a number. HttpGetResult parses the URL into a TTarget and reads the list file of unreachable
 * "HOST :port" keys, which LoadUnreachableHosts deletes once it is older than the configured
 * minutes. A listed host is not tried; any other host goes to Fetch, which uses the curl functions
 * from CurlLibrary(). When no connection could be made, RememberUnreachable adds the key under a
 * named mutex by rewriting the file through a temporary. The bounds of each request come from
 * gLimits, read under gLimitsMutex.
 */
#include "engine/format/unifor/unifor_http.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#include "engine/config/library_config.h"
#include "engine/foundation/curl_library.h"
#include "engine/foundation/file_lookup.h"
#include "engine/journal/named_mutex.h"

namespace tolma {
namespace {

// Name of the cross-process mutex taken by writers of the list file; a writer that cannot take it
// at once skips its update.
constexpr const char* kListMutex = "WRITE_NOT_CONNECTED_LIST";
// Sent as the User-Agent header of every request.
constexpr const char* kUserAgent =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; .NET CLR 1.1.4322; .NET CLR 2.0.50727)";

// Guards gLimits, so HttpLimits returns a whole copy even while a test build replaces the bounds.
std::mutex gLimitsMutex;
THttpLimits gLimits;

// The URL parts that Fetch rebuilds the request from; Port stays text until ParseTarget has
// checked it.
struct TTarget {
    std::string Scheme, Host, Port, Path;
};

// Upper-cases ASCII only: bytes outside a-z, UTF-8 included, are left as they are. Used for the
// scheme and for the list key.
std::string UpperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Splits url; false for another scheme than http or https, or CR / LF.
bool ParseTarget(std::string_view url, TTarget& target) {
    const size_t colon = url.find("://");
    std::string_view rest = url;
    target.Scheme = "http";
    if (colon != std::string_view::npos && url.find('/') > colon) {
        target.Scheme = UpperAscii(std::string(url.substr(0, colon))) == "HTTPS" ? "https" : "";
        if (UpperAscii(std::string(url.substr(0, colon))) == "HTTP") target.Scheme = "http";
        if (target.Scheme.empty()) return false;
        rest = url.substr(colon + 3);
    }
    // Path keeps its leading "/"; without one it stays empty and Fetch asks for "/".
    const size_t slash = rest.find('/');
    const std::string_view hostPart = rest.substr(0, slash);
    target.Path = slash == std::string_view::npos ? std::string() : std::string(rest.substr(slash));
    // Without ":" the scheme's default port is used ("a.org" over https gives "443"). A ":" with
    // nothing after it leaves Port empty, and from_chars then rejects it.
    const size_t portAt = hostPart.find(':');
    target.Host = std::string(hostPart.substr(0, portAt));
    target.Port = portAt == std::string_view::npos ? (target.Scheme == "https" ? "443" : "80")
                                                   : std::string(hostPart.substr(portAt + 1));
    if (target.Host.empty() || HasLineBreak(target.Host) || HasLineBreak(target.Path) || HasLineBreak(target.Port)) {
        return false;
    }
    // The whole port text must be a decimal in 1..65535: "8080x", "0" and "70000" all fail.
    int32_t port = 0;
    const auto [end, ec] = std::from_chars(target.Port.data(), target.Port.data() + target.Port.size(), port);
    return ec == std::errc() && end == target.Port.data() + target.Port.size() && port > 0 && port < 65536;
}

std::string ListPath() { return HostProgramFolder() + "/" + kNotConnectedListName; }

// The keys of the list file; throws SelectorFailure when it exists but cannot be read.
std::vector<std::string> ReadList(const std::string& path) {
    std::vector<std::string> keys;
    // A missing file is an empty list; only a file that exists but cannot be opened throws.
    if (::access(path.c_str(), F_OK) != 0) return keys;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SelectorFailure{};
    for (std::string line; std::getline(in, line);) {
        // Drops the CR of the CR LF endings that RememberUnreachable writes; blank lines are
        // skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) keys.push_back(line);
    }
    return keys;
}

// The list as it stands, after deleting a file older than the expiry.
std::vector<std::string> LoadUnreachableHosts(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    // Age in whole minutes since the file was last modified. Each key added rewrites the file, so
    // the whole list expires together, counted from its latest key. With the default 60, a file
    // written 61 minutes ago is deleted and every host is tried again.
    const int64_t minutes = (static_cast<int64_t>(std::time(nullptr)) - st.st_mtime) / 60;
    if (minutes > MainIniReadInteger("MAIN", "RemoteNotConnectedList_TimeOut", 60)) {
        ::unlink(path.c_str());
        return {};
    }
    std::vector<std::string> keys = ReadList(path);
    // Sorted for the binary_search in HttpGetResult.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Adds key to the list file when no other process is writing it: the file
// is re-read under the lock and replaced through a temporary file.
void RememberUnreachable(const std::string& path, const std::string& key) {
    // Does not wait: when another process holds the lock, this key is not recorded now and is
    // added by a later failure.
    if (!TryLockNamedMutex(kListMutex)) return;
    // Releases the mutex on every exit, the throws below included.
    struct TRelease {
        ~TRelease() { UnlockNamedMutex(kListMutex); }
    } release;
    // Re-read under the lock, so keys other processes added since LoadUnreachableHosts are kept
    // and the key is not written twice.
    std::vector<std::string> keys = ReadList(path);
    std::sort(keys.begin(), keys.end());
    if (std::binary_search(keys.begin(), keys.end(), key)) return;
    keys.push_back(key);
    // The process id keeps temporaries of different processes apart, and rename replaces the list
    // in one step, so readers see either the old file or the new one whole.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const std::string& k : keys) out << k << "\r\n";
        out.flush();
        // Checked after the flush, so write errors are caught; the temporary is removed before
        // throwing.
        if (!out) {
            ::unlink(temporary.c_str());
            throw SelectorFailure{};
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw SelectorFailure{};
    }
}

struct TAnswer {
    std::string Text;
    size_t Limit;
    bool Overflow = false;
};

// Write callback for curl. Returning 0 instead of n makes curl end the transfer with an error, so
// an answer that would pass Limit never counts as answered. With Limit 10 and chunks of 6 and 6,
// the second chunk is refused and none of it is kept.
size_t TakeAnswer(char* data, size_t size, size_t count, void* user) {
    TAnswer& answer = *static_cast<TAnswer*>(user);
    const size_t n = size * count;
    if (answer.Text.size() + n > answer.Limit) {
        answer.Overflow = true;
        return 0;  // ends the transfer
    }
    answer.Text.append(data, n);
    return n;
}

// Outcome of Fetch; only kUnreachable puts the host on the list.
enum class TFetch { kAnswered, kUnreachable, kRefused, kFailed };

TFetch Fetch(const TTarget& target, const THttpLimits& limits, std::string& answerText) {
    const TCurlLibrary* client = CurlLibrary();
    if (client == nullptr) return TFetch::kFailed;
    // The handle is released by the library's own cleanup on every return.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(client->EasyInit(), client->EasyCleanup);
    if (!curl) return TFetch::kFailed;
    CURL* h = curl.get();
    const std::string url = target.Scheme + "://" + target.Host + ":" + target.Port +
                            (target.Path.empty() ? "/" : target.Path);
    const std::string hostHeader = "Host: " + target.Host + ":" + target.Port;
    curl_slist* headers = client->SlistAppend(nullptr, hostHeader.c_str());
    headers = client->SlistAppend(headers, "Connection: close");
    // A header with no value after the colon makes curl leave out its default Accept header.
    headers = client->SlistAppend(headers, "Accept:");
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> headerList(headers, client->SlistFreeAll);
    TAnswer answer{{}, limits.MaxAnswerBytes};
    client->EasySetopt(h, CURLOPT_URL, url.c_str());
    client->EasySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    client->EasySetopt(h, CURLOPT_USERAGENT, kUserAgent);
    client->EasySetopt(h, CURLOPT_HTTPHEADER, headerList.get());
    // Response headers reach TakeAnswer together with the body. They count toward MaxAnswerBytes
    // and are searched by ResultNumberOf too.
    client->EasySetopt(h, CURLOPT_HEADER, 1L);
    // Keeps curl from using signals for its timeouts, which a threaded process needs.
    client->EasySetopt(h, CURLOPT_NOSIGNAL, 1L);
    client->EasySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.ConnectMs));
    client->EasySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.TotalMs));
    client->EasySetopt(h, CURLOPT_WRITEFUNCTION, TakeAnswer);
    client->EasySetopt(h, CURLOPT_WRITEDATA, &answer);
    // A refused connection is not an unreachable host: it is not listed.
    bool refused = false;
    // refused can only be set through KeepTransferOutward, so it stays false when
    // AllowPrivateFetch holds.
    if (!AllowPrivateFetch()) KeepTransferOutward(*client, h, &refused);
    const CURLcode code = client->EasyPerform(h);
    if (code == CURLE_OK && !answer.Overflow) {
        answerText = std::move(answer.Text);
        return TFetch::kAnswered;
    }
    if (refused) return TFetch::kRefused;
    // A connect time of 0 means no connection was completed. A timeout before connecting therefore
    // lists the host, while a timeout after connecting is only a failure.
    curl_off_t connected = 0;
    client->EasyGetinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
    const bool noConnection = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
                              (code == CURLE_OPERATION_TIMEDOUT && connected == 0);
    return noConnection ? TFetch::kUnreachable : TFetch::kFailed;
}

// On every path that does not throw, the result is the decimal text of a number, "0" included.
void RemoteGet(UniforCall& call) { call.Result = std::to_string(HttpGetResult(call.Rest())); }

constexpr UniforSelector kRows[] = {
    {"+3G", RemoteGet},  // number from a web service
    {"+3g", RemoteGet},
};

}  // namespace

THttpLimits HttpLimits() {
    std::lock_guard lock(gLimitsMutex);
    return gLimits;
}

#ifdef TOLMA_TEST_SEAMS
void SetHttpLimits(const THttpLimits& limits) {
    std::lock_guard lock(gLimitsMutex);
    gLimits = limits;
}
#endif

// Reads the text after the first "RESULT=" (or the whole answer), strips trailing non-digits, and
// needs what remains to be one whole int32. "RESULT=42\r\n" gives 42; "RESULT=a1" and an
// overflowing "RESULT=12345678901" give 0.
int32_t ResultNumberOf(std::string_view answer) {
    const size_t at = answer.find("RESULT=");
    std::string_view text = at == std::string_view::npos ? answer : answer.substr(at + 7);
    while (!text.empty() && (text.back() < '0' || text.back() > '9')) text.remove_suffix(1);
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

int32_t HttpGetResult(std::string_view url) {
    TTarget target;
    if (!ParseTarget(url, target)) return 0;
    const std::string path = ListPath();
    const std::vector<std::string> unreachable = LoadUnreachableHosts(path);
    // The host is upper-cased so that "Example.org" and "EXAMPLE.ORG" on port 80 share the key
    // "EXAMPLE.ORG :80". The list is read afresh on each call.
    const std::string key = UpperAscii(target.Host) + " :" + target.Port;
    if (std::binary_search(unreachable.begin(), unreachable.end(), key)) return 0;
    std::string answer;
    switch (Fetch(target, HttpLimits(), answer)) {
        case TFetch::kAnswered:
            return ResultNumberOf(answer);
        case TFetch::kUnreachable:
            RememberUnreachable(path, key);
            return 0;
        case TFetch::kRefused:
        case TFetch::kFailed:
            return 0;
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

UniforSelectorTable HttpSelectors() { return kRows; }

}  // namespace tolma
