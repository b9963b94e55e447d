// A disk that fails the writes of chosen files: while an instance lives, every
// write, truncation and sync of a file whose path ends with one of the given
// endings fails with the given error (ENOSPC for a full disk, EIO for a
// failing one), and nothing of it reaches the file; every other file is
// written as usual. With a number of failures, only that many fail (a disk
// that failed once), and the later ones pass. Installed in the file-access
// seam; one instance at a time.
#pragma once
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/journal/file_access.h"

namespace fault_test {

class TFailingFiles {
public:
    // endings: path endings of the files that fail (".jnl"); failOthers
    // turns it round: every file fails except those; failures: how many
    // fail at most (-1: every one).
    TFailingFiles(std::vector<std::string> endings, int error, bool failOthers = false, int failures = -1)
        : Endings_(std::move(endings)), Error_(error), FailOthers_(failOthers), Failures_(failures) {
        Ops_ = *tolma::gFileOps;
        Next_ = tolma::gFileOps;
        Ops_.PWrite = &PWrite;
        Ops_.FTruncate = &FTruncate;
        Ops_.FDataSync = &FDataSync;
        Active_ = this;
        Previous_ = tolma::SetFileOps(&Ops_);
    }
    ~TFailingFiles() {
        tolma::SetFileOps(Previous_);
        Active_ = nullptr;
    }
    TFailingFiles(const TFailingFiles&) = delete;
    TFailingFiles& operator=(const TFailingFiles&) = delete;

    // Writes, truncations and syncs that failed so far.
    int Failed() const { return Failed_; }

private:
    bool Fails(int fd) {
        char link[PATH_MAX + 1];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, PATH_MAX);
        const std::string path = n > 0 ? std::string(link, static_cast<size_t>(n)) : std::string();
        bool matched = false;
        for (const std::string& ending : Endings_)
            matched = matched || (path.size() >= ending.size() &&
                                  path.compare(path.size() - ending.size(), ending.size(), ending) == 0);
        if (matched == FailOthers_ || Failed_ == Failures_) return false;
        ++Failed_;
        errno = Error_;
        return true;
    }
    static ssize_t PWrite(int fd, const void* buffer, size_t count, off_t offset) {
        return Active_->Fails(fd) ? -1 : Active_->Next_->PWrite(fd, buffer, count, offset);
    }
    static int FTruncate(int fd, off_t length) {
        return Active_->Fails(fd) ? -1 : Active_->Next_->FTruncate(fd, length);
    }
    static int FDataSync(int fd) { return Active_->Fails(fd) ? -1 : Active_->Next_->FDataSync(fd); }

    static inline TFailingFiles* Active_ = nullptr;
    std::vector<std::string> Endings_;
    int Error_;
    bool FailOthers_;
    int Failures_;
    int Failed_ = 0;
    tolma::TFileOps Ops_{};
    const tolma::TFileOps* Next_ = nullptr;
    const tolma::TFileOps* Previous_ = nullptr;
};

}  // namespace fault_test
