// The fetch of a page for the template processor's fetch directive: one
// HTTP/1.0 GET over plain TCP (HttpGet) or TLS (HttpsGet), the whole reply
// (status line, headers, empty line, body) returned as one text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/foundation/ini_file.h"

namespace tolma::gateway {

// The answer of a fetch whose connection, handshake or request failed.
inline constexpr std::string_view kFetchFailed = "no func";

// Bounds and trust of a fetch.
struct TFetchSettings {
    int ConnectMs = 5000;             // connection (and TLS handshake) time-out
    int TotalMs = 20000;              // whole exchange
    size_t MaxReplyBytes = 8u << 20;  // the reply is cut here
    std::string CaFile;               // a CA file trusted besides the system's store
    std::string HttpsPort = "443";    // the port of every HTTPS fetch
};

// Settings from section WEB of the server ini: FETCH_CONNECT_TIMEOUT and
// FETCH_TIMEOUT (seconds), FETCH_MAX_BYTES, FETCH_CA_FILE; defaults above.
TFetchSettings ReadFetchSettings(const TMemIni& server);

// The request text of a URL: "GET " + url + " HTTP/1.0\nHost: " + host value
// + "\n\n", the host value being the URL (with "http://" in front when it has
// no "HTTP" scheme) up to its first ".PHP", else all of it upper-cased, cut
// back to its last "/" (that one removed). Empty for a URL that is not safe
// to put into a request line (control characters or blanks, or a scheme other
// than http and https).
std::string BuildFetchRequest(std::string_view url);

// The reply of host:port to the request for url; kFetchFailed when the URL is
// refused or the connection fails. Every chunk read counts up to its first
// zero byte; a read failure or time-out ends the reply.
std::string HttpGet(const std::string& host, std::string_view port, std::string_view url,
                    const TFetchSettings& settings = {});

// As HttpGet over TLS to settings.HttpsPort (the port argument is not used).
// The server's certificate chain must verify against the system's trusted
// certificates (and settings.CaFile) and name host; otherwise, and when the
// TLS library cannot be loaded, kFetchFailed.
std::string HttpsGet(const std::string& host, std::string_view port, std::string_view url,
                     const TFetchSettings& settings = {});

}  // namespace tolma::gateway
