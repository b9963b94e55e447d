// The disk that can lose power: undo records of the unsynced writes.
#include "power_loss_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "engine/journal/write_journal.h"

namespace power_test {
namespace {

TPowerLossDisk* gDisk = nullptr;

ssize_t DiskPWrite(int fd, const void* b, size_t n, off_t o) { return gDisk->PWrite(fd, b, n, o); }
int DiskFTruncate(int fd, off_t length) { return gDisk->FTruncate(fd, length); }
int DiskUnlink(const char* path) { return gDisk->Unlink(path); }
int DiskFDataSync(int fd) { return gDisk->FDataSync(fd); }

// Reads [offset, offset + count) of the file behind fd (short at its end).
std::vector<uint8_t> ReadRange(int fd, off_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    const ssize_t got = count == 0 ? 0 : ::pread(fd, bytes.data(), count, offset);
    bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return bytes;
}

void WriteAll(int fd, const std::vector<uint8_t>& bytes, off_t offset) {
    if (!bytes.empty() && ::pwrite(fd, bytes.data(), bytes.size(), offset) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
}

// The file of the folder of path with the given device and inode, or "".
std::string FindByInode(const std::string& path, dev_t device, ino_t inode) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        struct stat st;
        if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
            return entry.path().string();
    }
    return "";
}

}  // namespace

TPowerLossDisk::TPowerLossDisk() : Previous_(tolma::gFileOps), Ops_(*tolma::gFileOps) {
    gDisk = this;
    Ops_.PWrite = DiskPWrite;
    Ops_.FTruncate = DiskFTruncate;
    Ops_.Unlink = DiskUnlink;
    Ops_.FDataSync = DiskFDataSync;
    tolma::SetFileOps(&Ops_);
}

TPowerLossDisk::~TPowerLossDisk() {
    tolma::SetFileOps(Previous_);
    gDisk = nullptr;
    ForgetKept();
}

void TPowerLossDisk::ForgetKept() {
    for (const TWrite& w : Pending_)
        if (w.Remove) ::unlink(w.Kept.c_str());
}

bool TPowerLossDisk::PowerGone() {
    if (!Off_ && StopAt_ > 0 && Writes_ + 1 >= StopAt_) Off_ = true;
    if (Off_) errno = EIO;
    return Off_;
}

bool TPowerLossDisk::Describe(int fd, TWrite& w) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    w.Device = st.st_dev;
    w.Inode = st.st_ino;
    w.OldSize = st.st_size;
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    w.Path.assign(target, static_cast<size_t>(n));
    return true;
}

ssize_t TPowerLossDisk::PWrite(int fd, const void* buffer, size_t count, off_t offset) {
    if (PowerGone()) return -1;
    ++Writes_;
    TWrite w;
    if (!Describe(fd, w)) return Previous_->PWrite(fd, buffer, count, offset);
    w.Offset = offset;
    w.Bytes.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + count);
    w.OldBytes = ReadRange(fd, offset, count);
    const ssize_t done = Previous_->PWrite(fd, buffer, count, offset);
    if (done > 0) {
        w.Bytes.resize(static_cast<size_t>(done));
        Pending_.push_back(std::move(w));
    }
    return done;
}

int TPowerLossDisk::FTruncate(int fd, off_t length) {
    if (PowerGone()) return -1;
    ++Writes_;
    TWrite w;
    if (!Describe(fd, w)) return Previous_->FTruncate(fd, length);
    w.Truncate = true;
    w.Offset = length;
    if (length < w.OldSize) w.OldBytes = ReadRange(fd, length, static_cast<size_t>(w.OldSize - length));
    const int rc = Previous_->FTruncate(fd, length);
    if (rc == 0) Pending_.push_back(std::move(w));
    return rc;
}

int TPowerLossDisk::Unlink(const char* path) {
    if (PowerGone()) return -1;
    ++Writes_;
    // A link beside the file (in the same folder, under a name no lookup of
    // the database makes) keeps it for a loss that undoes the removal.
    TWrite w;
    w.Remove = true;
    std::error_code ec;
    w.Path = std::filesystem::absolute(path, ec).string();
    const std::string folder = std::filesystem::path(w.Path).parent_path().string();
    w.Kept = folder + "/.unlinked-" + std::to_string(::getpid()) + "-" + std::to_string(++Removals_);
    struct stat st, folderStat;
    const bool keep = ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && ::stat(folder.c_str(), &folderStat) == 0 &&
                      ::link(path, w.Kept.c_str()) == 0;
    const int rc = Previous_->Unlink(path);
    if (!keep) return rc;
    if (rc != 0) {
        ::unlink(w.Kept.c_str());
        return rc;
    }
    w.Device = folderStat.st_dev;
    w.Inode = folderStat.st_ino;
    Pending_.push_back(std::move(w));
    return rc;
}

int TPowerLossDisk::FDataSync(int fd) {
    if (Off_) {
        errno = EIO;
        return -1;
    }
    ++Syncs_;
    struct stat st;
    if (::fstat(fd, &st) != 0) return -1;
    // Everything written to the file (through any descriptor), or removed
    // from the folder, is on disk now.
    std::erase_if(Pending_, [&](const TWrite& w) {
        if (w.Device != st.st_dev || w.Inode != st.st_ino) return false;
        if (w.Remove) ::unlink(w.Kept.c_str());
        return true;
    });
    return 0;
}

size_t TPowerLossDisk::PagesOf(size_t i) const {
    const TWrite& w = Pending_.at(i);
    if (w.Truncate || w.Remove || w.Bytes.empty()) return 1;
    const off_t first = w.Offset / 4096, last = (w.Offset + static_cast<off_t>(w.Bytes.size()) - 1) / 4096;
    return static_cast<size_t>(last - first + 1);
}

void TPowerLossDisk::LoseUnsyncedPages(const std::function<bool(size_t, size_t)>& drop) {
    // Each write becomes one write per page it touches; a truncation stays one.
    std::vector<TWrite> pieces;
    std::vector<std::pair<size_t, size_t>> origin;
    for (size_t i = 0; i < Pending_.size(); ++i) {
        const TWrite& w = Pending_[i];
        if (w.Truncate || w.Remove || w.Bytes.empty()) {
            pieces.push_back(w);
            origin.emplace_back(i, 0);
            continue;
        }
        size_t done = 0;
        for (size_t page = 0; done < w.Bytes.size(); ++page) {
            const off_t at = w.Offset + static_cast<off_t>(done);
            const size_t n = std::min(w.Bytes.size() - done, static_cast<size_t>(4096 - at % 4096));
            TWrite piece = w;
            piece.Offset = at;
            piece.Bytes.assign(w.Bytes.begin() + static_cast<ptrdiff_t>(done), w.Bytes.begin() + static_cast<ptrdiff_t>(done + n));
            const size_t oldFrom = std::min(done, w.OldBytes.size()), oldTo = std::min(done + n, w.OldBytes.size());
            piece.OldBytes.assign(w.OldBytes.begin() + static_cast<ptrdiff_t>(oldFrom), w.OldBytes.begin() + static_cast<ptrdiff_t>(oldTo));
            // The file's size before this piece: the write's size before, or its end so far.
            piece.OldSize = std::max(w.OldSize, at);
            if (w.OldSize > at) piece.OldSize = w.OldSize;
            pieces.push_back(std::move(piece));
            origin.emplace_back(i, page);
            done += n;
        }
    }
    Pending_ = std::move(pieces);
    LoseUnsynced([&](size_t k) { return drop(origin[k].first, origin[k].second); });
}

void TPowerLossDisk::LoseUnsynced(const std::function<bool(size_t)>& drop) {
    // Removals lost first: the files come back, and their own writes are
    // undone or kept below like any other's.
    for (size_t i = Pending_.size(); i-- > 0;) {
        const TWrite& w = Pending_[i];
        if (w.Remove && drop(i)) ::link(w.Kept.c_str(), w.Path.c_str());
    }
    ForgetKept();
    std::set<std::string> paths;
    for (const TWrite& w : Pending_)
        if (!w.Remove) paths.insert(w.Path);
    for (const std::string& path : paths) {
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            // Renamed since (a temporary file put in place): the same file
            // under its new name in the same folder; removed: nothing to lose.
            const auto it = std::find_if(Pending_.begin(), Pending_.end(), [&](const TWrite& w) { return w.Path == path; });
            const std::string now = FindByInode(path, it->Device, it->Inode);
            if (now.empty() || (fd = ::open(now.c_str(), O_RDWR | O_CLOEXEC)) < 0) continue;
        }
        // Back to the state of the last sync ...
        for (size_t i = Pending_.size(); i-- > 0;) {
            const TWrite& w = Pending_[i];
            if (w.Remove || w.Path != path) continue;
            if (w.Truncate) {
                if (::ftruncate(fd, w.OldSize) != 0) std::abort();
                WriteAll(fd, w.OldBytes, w.Offset);
            } else {
                WriteAll(fd, w.OldBytes, w.Offset);
                if (::ftruncate(fd, w.OldSize) != 0) std::abort();
            }
        }
        // ... then the writes that reached the disk anyway, in their order.
        for (size_t i = 0; i < Pending_.size(); ++i) {
            const TWrite& w = Pending_[i];
            if (w.Remove || w.Path != path || drop(i)) continue;
            if (w.Truncate) {
                if (::ftruncate(fd, w.Offset) != 0) std::abort();
            } else {
                WriteAll(fd, w.Bytes, w.Offset);
            }
        }
        ::close(fd);
    }
    Pending_.clear();
    // The machine starts again: the journal replays what its generation holds.
    tolma::SimulateJournalReboot();
}

}  // namespace power_test
