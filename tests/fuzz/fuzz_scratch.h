// The scratch folder of one fuzz process: made under /tmp at its first use,
// with the process's lock folder inside it (targets that run side by side
// never wait on each other's locks, and no lock file is left elsewhere), and
// removed with all it holds when the process ends. Writes skip the syncs:
// the files are thrown away.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/journal/file_access.h"
#include "engine/journal/named_mutex.h"

namespace fuzz_scratch {

inline constexpr const char* kLockFolderName = "locks";

inline std::string& FolderPath() {
    static std::string path;
    return path;
}

inline void RemoveFolder() {
    std::error_code ignored;
    if (!FolderPath().empty()) std::filesystem::remove_all(FolderPath(), ignored);
}

// The folder, named after the target (no final "/").
inline const std::string& Folder(const char* target) {
    std::string& path = FolderPath();
    if (!path.empty()) return path;
    std::string pattern = std::string("/tmp/") + target + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    const std::string locks = path + "/" + kLockFolderName;
    std::error_code ignored;
    std::filesystem::create_directory(locks, ignored);
    tolma::SetLockFolder(locks);
    tolma::SetDurability(tolma::TDurability::kNone);
    std::atexit(RemoveFolder);
    return path;
}

// Removes everything in the folder but the lock folder: an input starts
// from nothing that an earlier one left.
inline void Clear() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(FolderPath(), ignored))
        if (entry.path().filename() != kLockFolderName) std::filesystem::remove_all(entry.path(), ignored);
}

}  // namespace fuzz_scratch
