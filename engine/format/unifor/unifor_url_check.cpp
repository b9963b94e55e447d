#include "engine/format/unifor/unifor_url_check.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "engine/foundation/text_utils.h"

namespace tolma {
namespace {

bool HasScheme(std::string_view url) {
    std::string lower(url);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower.find("://") != std::string::npos;
}

// The body is of no interest: the first bytes end the transfer (the status
// is known by then).
size_t DropBody(char*, size_t, size_t, void*) { return 0; }

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool UrlExists(std::string_view url) {
    std::string target = HasScheme(url) ? std::string(url) : "http://" + std::string(url);
    target = EncodeSpaces(target);
    GlobalInitOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return false;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "InetURL:/1.0");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kUrlConnectSeconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, kUrlTotalSeconds);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DropBody);
    const CURLcode code = curl_easy_perform(h);
    if (code != CURLE_OK && code != CURLE_WRITE_ERROR) return false;
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
    return status == 200 || status == 302;
}

}  // namespace tolma
