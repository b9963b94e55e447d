#include "gateway/files/request_folder.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

namespace tolma::gateway {

namespace {

// The live folders of the process, one owner; the time-out path reads it
// from the entry thread while the worker may still be adding to it.
struct TLiveFolders {
    std::mutex Lock;
    std::set<std::string> Paths;
};

TLiveFolders& LiveFolders() {
    static TLiveFolders* folders = new TLiveFolders;  // never destroyed: used at _Exit
    return *folders;
}

void RemoveTree(const std::string& path) noexcept {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

TRequestFolder::~TRequestFolder() { Remove(); }

const std::string& TRequestFolder::Path() {
    if (!Path_.empty()) return Path_;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = (base != nullptr && base[0] == '/') ? base : "/tmp";
    if (pattern.back() != '/') pattern.push_back('/');
    pattern += "cgitolma_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the request folder");
    {
        std::lock_guard<std::mutex> hold(LiveFolders().Lock);
        LiveFolders().Paths.insert(pattern);
    }
    Path_ = pattern + "/";
    return Path_;
}

void TRequestFolder::Remove() noexcept {
    if (Path_.empty()) return;
    std::string folder = Path_.substr(0, Path_.size() - 1);
    RemoveTree(folder);
    try {
        std::lock_guard<std::mutex> hold(LiveFolders().Lock);
        LiveFolders().Paths.erase(folder);
    } catch (...) {
    }
    Path_.clear();
}

void RemoveLiveRequestFolders() noexcept {
    TLiveFolders& folders = LiveFolders();
    // try_lock: a worker stopped while holding the lock must not hang the exit.
    if (!folders.Lock.try_lock()) return;
    for (const std::string& path : folders.Paths) RemoveTree(path);
    folders.Paths.clear();
    folders.Lock.unlock();
}

}  // namespace tolma::gateway
