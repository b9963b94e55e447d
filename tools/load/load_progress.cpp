// The progress record of loads into one database.
#include "tools/load/load_progress.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string_view>

#include "engine/foundation/side_file.h"

namespace tolma_load {
namespace {

constexpr int64_t kHashedPart = 64 * 1024;
constexpr std::string_view kSetMark = "set=";
constexpr std::string_view kPlaceMark = "record";
constexpr const char* kRecordSuffix = ".loaded";

uint64_t Fnv(uint64_t hash, const char* bytes, size_t n) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
    return hash;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The database's master file beside the progress record (its path
// without ".loaded", then ".mst" in either letter case): the owner, group and
// bits the record takes, as the database's journal does.
bool DatabaseModel(const std::string& recordPath, struct stat& model) {
    const std::string base = recordPath.substr(0, recordPath.size() - std::strlen(kRecordSuffix));
    for (const char* extension : {".mst", ".MST"})
        if (::stat((base + extension).c_str(), &model) == 0 && S_ISREG(model.st_mode)) return true;
    return false;
}

// Whose progress record may be opened besides this user's: those who may
// write the database's master file.
tolma::TSideFileOwners DatabaseOwners(const std::string& recordPath) noexcept {
    struct stat model;
    try {
        if (DatabaseModel(recordPath, model)) return tolma::SideFileOwnersOf(model);
    } catch (...) {
    }
    return {};
}

// Opens the progress record for appending, making it when missing with the
// database's group and bits whatever the umask (and its owner when root makes
// it), so that every user who may write the database may resume its load;
// its folder is synced when it was made. Never through a link, nor another
// user's file planted there (tolma::OpenSideFile names it on standard
// error). -1 (errno set, step named) when it cannot be.
int OpenForAppending(const std::string& path, const char*& step) {
    int fd = tolma::OpenSideFile(path, O_WRONLY | O_APPEND, &DatabaseOwners);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = tolma::CreateSideFile(path, O_WRONLY | O_APPEND, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return tolma::OpenSideFile(path, O_WRONLY | O_APPEND, &DatabaseOwners);
        step = "made";
        return -1;
    }
    struct stat model;
    if (DatabaseModel(path, model)) {
        const uid_t owner = ::geteuid() == 0 ? model.st_uid : static_cast<uid_t>(-1);
        if (::fchown(fd, owner, model.st_gid) != 0) {
            // not a member of the database's group: the folder's group stands
        }
        ::fchmod(fd, model.st_mode & 0666);
    }
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return fd;
}

// The progress record's text, read as it is opened for appending (empty
// when there is none, or it was refused).
std::string ReadRecord(const std::string& path) {
    std::string text;
    const int fd = tolma::OpenSideFile(path, O_RDONLY, &DatabaseOwners);
    if (fd < 0) return text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

}  // namespace

TFileIdentity IdentifyFile(const std::string& path) {
    TFileIdentity id;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return id;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        std::string buffer(static_cast<size_t>(kHashedPart), '\0');
        uint64_t hash = 1469598103934665603ull;
        bool ok = true;
        for (const int64_t at : {int64_t{0}, std::max<int64_t>(0, st.st_size - kHashedPart)}) {
            const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
            if (n < 0) ok = false;
            else hash = Fnv(hash, buffer.data(), static_cast<size_t>(n));
        }
        if (ok) {
            id.Size = st.st_size;
            id.Hash = hash;
        }
    }
    ::close(fd);
    return id;
}

TLoadProgress::TLoadProgress(const std::string& database) : Path_(database + kRecordSuffix) {
    std::istringstream in(ReadRecord(Path_));
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(kPlaceMark)) {
            ParsePlace(line);
            continue;
        }
        TEntry e;
        long long size = 0;
        unsigned long long hash = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%d %lld %16llx %n", &e.FirstMfn, &size, &hash, &used) < 3 || e.FirstMfn < 1)
            continue;
        e.File.Size = size;
        e.File.Hash = hash;
        std::string_view rest = std::string_view(line).substr(static_cast<size_t>(used));
        const size_t blank = rest.find(' ');
        if (rest.starts_with(kSetMark) && blank != std::string_view::npos) {
            e.Set = rest.substr(kSetMark.size(), blank - kSetMark.size());
            rest.remove_prefix(blank + 1);
        }
        e.Name = rest;
        Entries_.push_back(std::move(e));
    }
}

TLoadProgress::~TLoadProgress() {
    if (Fd_ >= 0) ::close(Fd_);
}

bool TLoadProgress::ParsePlace(const std::string& line) {
    long long record = 0;
    int mfn = 0;
    long long size = 0;
    unsigned long long hash = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "record %lld at %d of %lld %16llx%n", &record, &mfn, &size, &hash, &used) < 4 ||
        used == 0 || static_cast<size_t>(used) != line.size() || record < 1 || mfn < 1 || size < 0) {
        return false;
    }
    Places_.push_back({TFileIdentity{size, hash}, record, mfn});
    return true;
}

int32_t TLoadProgress::FirstMfn(const TFileIdentity& file, std::string& set) const {
    set.clear();
    for (const TEntry& e : Entries_) {
        if (e.File == file) {
            set = e.Set;
            return e.FirstMfn;
        }
    }
    return 0;
}

std::unordered_map<int64_t, int32_t> TLoadProgress::Places(const TFileIdentity& file) const {
    std::unordered_map<int64_t, int32_t> places;
    for (const TPlace& p : Places_)
        if (p.File == file) places[p.Record] = p.Mfn;
    return places;
}

bool TLoadProgress::Append(std::string line, bool sync, std::string& error) {
    const char* step = "opened";
    int failure = 0;
    if (Fd_ < 0) {
        Fd_ = OpenForAppending(Path_, step);
        if (Fd_ < 0) failure = errno;
        // After a line cut short by a crash (no newline), the next one starts
        // on a line of its own (the cut one names no file's size and hash).
        const off_t end = Fd_ >= 0 ? ::lseek(Fd_, 0, SEEK_END) : 0;
        char last = '\n';
        if (end > 0 && ::pread(Fd_, &last, 1, end - 1) != 1) last = '\n';
        if (last != '\n') line.insert(0, 1, '\n');
    }
    if (Fd_ >= 0) {
        errno = 0;
        if (!WriteAll(Fd_, line)) {
            failure = errno != 0 ? errno : EIO;
            step = "written";
        } else if (sync && ::fdatasync(Fd_) != 0) {
            failure = errno;
            step = "synced";
        }
    }
    if (failure != 0) error = Path_ + ": the progress record cannot be " + step + ": " + std::strerror(failure);
    return failure == 0;
}

bool TLoadProgress::Note(const TFileIdentity& file, const std::string& path, int32_t firstMfn,
                         const std::string& set, std::string& error) {
    char head[64];
    std::snprintf(head, sizeof head, "%d %lld %016llx ", firstMfn, static_cast<long long>(file.Size),
                  static_cast<unsigned long long>(file.Hash));
    std::string line = head;
    if (!set.empty()) line += std::string(kSetMark) + set + " ";
    line += path + "\n";
    if (!Append(std::move(line), true, error)) return false;
    Entries_.push_back({firstMfn, file, set, path});
    return true;
}

bool TLoadProgress::NotePlace(const TFileIdentity& file, int64_t record, int32_t mfn, std::string& error) {
    char line[128];
    std::snprintf(line, sizeof line, "%.*s %lld at %d of %lld %016llx\n", static_cast<int>(kPlaceMark.size()),
                  kPlaceMark.data(), static_cast<long long>(record), mfn, static_cast<long long>(file.Size),
                  static_cast<unsigned long long>(file.Hash));
    if (!Append(line, false, error)) return false;
    Places_.push_back({file, record, mfn});
    return true;
}

}  // namespace tolma_load
