// The request's private temporary folder: made on first use (mode 0700)
// under the system temporary folder, removed with everything in it when the
// request ends, and also by the time-out path of the CGI entry, which ends
// the process without unwinding the worker.
#pragma once
#include <string>

namespace tolma::gateway {

class TRequestFolder {
public:
    TRequestFolder() = default;
    ~TRequestFolder();
    TRequestFolder(const TRequestFolder&) = delete;
    TRequestFolder& operator=(const TRequestFolder&) = delete;

    // The folder with a trailing "/", made on the first call; throws
    // std::runtime_error when it cannot be made.
    const std::string& Path();
    // Removes the folder and its files now (also done by the destructor).
    void Remove() noexcept;

private:
    std::string Path_;
};

// Removes the folders of requests still running in this process; called by
// the CGI entry just before it ends the process on a time-out.
void RemoveLiveRequestFolders() noexcept;

}  // namespace tolma::gateway
