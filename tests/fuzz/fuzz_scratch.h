// The scratch folder of one fuzz process: made in the temporary folder
// (TMPDIR, else /tmp) at its first use, named after the target and the
// process, with the process's lock folder inside it (targets that run side by
// side never wait on each other's locks, and no lock file is left elsewhere),
// and removed with all it holds when the process exits. A process that dies
// of a finding (a sanitizer report, a time-out, too much memory) ends without
// its exit handlers: the next process of the same target removes the folders
// of processes that no longer run, and the test command's fuzz stage runs
// each target in a temporary folder of its own that it removes itself.
// Writes skip the syncs: the files are thrown away.
#pragma once
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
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

// Removes the folders "TARGET.PID.XXXXXX" in folder whose process is gone.
inline void RemoveFoldersOfDeadProcesses(const std::filesystem::path& folder, const std::string& target) {
    const std::string prefix = target + ".";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const size_t dot = name.find('.', prefix.size());
        if (dot == std::string::npos || dot == prefix.size()) continue;
        const std::string pid = name.substr(prefix.size(), dot - prefix.size());
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid.size() > 9) continue;
        if (::kill(static_cast<pid_t>(std::stol(pid)), 0) == 0 || errno != ESRCH) continue;
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }
}

// The folder, named after the target (no final "/").
inline const std::string& Folder(const char* target) {
    std::string& path = FolderPath();
    if (!path.empty()) return path;
    std::error_code ignored;
    std::filesystem::path temporary = std::filesystem::temp_directory_path(ignored);
    if (temporary.empty()) temporary = "/tmp";
    RemoveFoldersOfDeadProcesses(temporary, target);
    std::string pattern = (temporary / (std::string(target) + "." + std::to_string(::getpid()) + ".XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
    const std::string locks = path + "/" + kLockFolderName;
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
