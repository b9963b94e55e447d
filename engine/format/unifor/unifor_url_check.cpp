/*
 * Builds an absolute http URL from the argument, encodes its spaces and sends one request through
 * the loaded libcurl library, reading only the status. HasScheme decides whether a scheme is
 * already there. DropBody ends the transfer at the first body bytes, so that abort still counts as
 * a finished request when the status is read.
 */
#include "engine/format/unifor/unifor_url_check.h"

#include <memory>
#include <string>

#include "engine/config/library_config.h"
#include "engine/foundation/curl_library.h"
#include "engine/foundation/text_utils.h"

namespace tolma {
namespace {

bool HasScheme(std::string_view url) {
    std::string lower(url);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Any "://" anywhere in the text counts as a scheme; the protocol list set below then decides
    // whether that scheme is asked at all.
    return lower.find("://") != std::string::npos;
}

// The body is of no interest: the first bytes end the transfer (the status
// is known by then).
size_t DropBody(char*, size_t, size_t, void*) { return 0; }

}  // namespace

bool UrlExists(std::string_view url) {
    std::string target = HasScheme(url) ? std::string(url) : "http://" + std::string(url);
    target = EncodeSpaces(target);
    const TCurlLibrary* client = CurlLibrary();
    if (client == nullptr) return false;
    // The handle is released by the library's own cleanup function on every return path, including
    // the early false returns.
    std::unique_ptr<CURL, void (*)(CURL*)> curl(client->EasyInit(), client->EasyCleanup);
    if (!curl) return false;
    CURL* h = curl.get();
    client->EasySetopt(h, CURLOPT_URL, target.c_str());
    client->EasySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    client->EasySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    client->EasySetopt(h, CURLOPT_USERAGENT, "InetURL:/1.0");
    client->EasySetopt(h, CURLOPT_CONNECTTIMEOUT, kUrlConnectSeconds);
    client->EasySetopt(h, CURLOPT_TIMEOUT, kUrlTotalSeconds);
    client->EasySetopt(h, CURLOPT_NOSIGNAL, 1L);
    client->EasySetopt(h, CURLOPT_WRITEFUNCTION, DropBody);
    // The outward-only restriction is set on this handle before EasyPerform, so it applies to the
    // one connection made.
    if (!AllowPrivateFetch()) KeepTransferOutward(*client, h);
    const CURLcode code = client->EasyPerform(h);
    // CURLE_WRITE_ERROR is the expected result when DropBody returns 0 on the first body bytes;
    // the status line has been received by then.
    if (code != CURLE_OK && code != CURLE_WRITE_ERROR) return false;
    long status = 0;
    if (client->EasyGetinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return false;
    // Redirects are not followed, so a 302 is judged as itself and not by the status of its
    // target.
    return status == 200 || status == 302;
}

}  // namespace tolma
