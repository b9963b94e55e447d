// The request's private temporary folder: made on first use (mode 0700)
// under the system temporary folder, removed with everything in it when the
// request ends, and also by the time-out path of the CGI entry, which ends
// the process without unwinding the worker. A gateway that was killed leaves
// its folder behind; a later request that makes a folder removes such
// leftovers (the folders whose gateway is gone).
#pragma once
#include <cstdint>
#include <string>

namespace tolma::gateway {

// Folders changed more recently than this are kept: a folder that was just
// made may not hold its owner's lock yet.
inline constexpr int64_t kLeftoverFolderSeconds = 60;

class TRequestFolder {
public:
    TRequestFolder() = default;
    ~TRequestFolder();
    TRequestFolder(const TRequestFolder&) = delete;
    TRequestFolder& operator=(const TRequestFolder&) = delete;

    // The folder with a trailing "/", made on the first call (after the
    // leftovers of gone gateways are removed); throws std::runtime_error
    // when it cannot be made. The process holds a lock of the folder for as
    // long as it lives, which tells other gateways that it is in use.
    const std::string& Path();
    // Removes the folder and its files now (also done by the destructor).
    void Remove() noexcept;

private:
    std::string Path_;
    int LockFd_ = -1;
};

// Removes the folders of requests still running in this process; called by
// the CGI entry just before it ends the process on a time-out.
void RemoveLiveRequestFolders() noexcept;

// Removes, from the folder base (the system temporary folder), the request
// folders ("cgitolma_" and six characters) of gateways that are gone: folders
// of this user, not links, unchanged for kLeftoverFolderSeconds, whose lock no
// process holds. Answers how many it removed.
int RemoveLeftoverRequestFolders(const std::string& base) noexcept;

}  // namespace tolma::gateway
