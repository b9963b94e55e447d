/*
 * Fetches a URL into a file. Fetch sets up a transfer handle from the loaded URL library, and
 * WriteToFile, its write callback, writes each chunk to the open file while charging it against
 * TFetchTarget's remaining Room. DownloadUrlToFile opens a ".part" file beside the target and runs
 * Fetch. It renames the part file over the target only when both the transfer and the close
 * succeeded, and removes it otherwise.
 */
#include "gateway/files/url_download.h"

#include <cstdio>

#include "engine/foundation/curl_library.h"
#include "engine/foundation/file_lookup.h"

namespace tolma::gateway {

namespace {

// The file being written and the bytes it may still take.
struct TFetchTarget {
    std::FILE* File = nullptr;
    uint64_t Room = 0;
};

// A short count stops the transfer: the body outgrew its cap.
size_t WriteToFile(char* data, size_t size, size_t count, void* target) {
    TFetchTarget& out = *static_cast<TFetchTarget*>(target);
    const uint64_t bytes = static_cast<uint64_t>(size) * count;
    // Returning 0, which differs from a nonzero bytes, makes the library abort the transfer with a
    // write error, so an oversized body fails even when no length was announced.
    if (bytes > out.Room) return 0;
    out.Room -= bytes;
    return std::fwrite(data, 1, bytes, out.File);
}

// Runs the transfer of url into out; true when the whole body arrived.
bool Fetch(const std::string& url, TFetchTarget& out, bool followRedirects, bool allowPrivate) {
    const TCurlLibrary* curl = CurlLibrary();
    if (curl == nullptr) return false;
    CURL* handle = curl->EasyInit();
    if (handle == nullptr) return false;
    curl->EasySetopt(handle, CURLOPT_URL, url.c_str());
    curl->EasySetopt(handle, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl->EasySetopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    curl->EasySetopt(handle, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl->EasySetopt(handle, CURLOPT_MAXREDIRS, 5L);
    curl->EasySetopt(handle, CURLOPT_FAILONERROR, 1L);
    curl->EasySetopt(handle, CURLOPT_TIMEOUT, 120L);
    curl->EasySetopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl->EasySetopt(handle, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl->EasySetopt(handle, CURLOPT_WRITEDATA, &out);
    // This cap refuses a body whose announced length exceeds the room before any byte is written;
    // WriteToFile still bounds bodies sent without a length.
    curl->EasySetopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(out.Room));
    if (!allowPrivate) KeepTransferOutward(*curl, handle);
    const bool ok = curl->EasyPerform(handle) == CURLE_OK;
    curl->EasyCleanup(handle);
    return ok;
}

}  // namespace

bool DownloadUrlToFile(const std::string& url, const std::string& file, bool followRedirects, uint64_t maxBytes,
                       bool allowPrivate) {
    try {
        const std::string target = ResolvePath(file);
        const std::string partial = target + ".part";
        std::FILE* out = std::fopen(partial.c_str(), "wbe");
        if (out == nullptr) return false;
        TFetchTarget sink{out, maxBytes};
        bool ok = Fetch(url, sink, followRedirects, allowPrivate);
        // The file is closed even after a failed fetch, and a failing close, such as a buffered
        // write that cannot be flushed, also fails the download.
        ok = (std::fclose(out) == 0) && ok;
        if (ok) ok = std::rename(partial.c_str(), target.c_str()) == 0;
        if (!ok) std::remove(partial.c_str());
        return ok;
    } catch (...) {
        return false;
    }
}

}  // namespace tolma::gateway
