// A URL fetched into a file (http, https or ftp through the URL client,
// loaded on first use): the body written beside the file and renamed into
// place once whole, bounded in bytes and in time.
#pragma once
#include <cstdint>
#include <string>

namespace tolma::gateway {

// Fetches url (http, https or ftp) into file: written beside it first and
// renamed into place only when the whole body arrived. True on success.
// followRedirects false: a redirect answer is a failure (the URL named by
// the request is the one fetched). A body longer than maxBytes is a failure
// too. allowPrivate false: every address connected to must be outward (not
// reserved, not the host's own; checked when connecting, whatever the name
// resolved to before).
inline constexpr uint64_t kDefaultFetchMaxBytes = 8u << 20;
bool DownloadUrlToFile(const std::string& url, const std::string& file, bool followRedirects = true,
                       uint64_t maxBytes = kDefaultFetchMaxBytes, bool allowPrivate = true);

}  // namespace tolma::gateway
