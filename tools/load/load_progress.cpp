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
#include <fstream>
#include <sstream>
#include <string_view>

namespace tolma_load {
namespace {

constexpr int64_t kHashedPart = 64 * 1024;
constexpr std::string_view kSetMark = "set=";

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

TLoadProgress::TLoadProgress(const std::string& database) : Path_(database + ".loaded") {
    std::ifstream in(Path_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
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

bool TLoadProgress::Note(const TFileIdentity& file, const std::string& path, int32_t firstMfn,
                         const std::string& set, std::string& error) {
    Entries_.push_back({firstMfn, file, set, path});
    std::string text;
    char head[64];
    for (const TEntry& e : Entries_) {
        std::snprintf(head, sizeof head, "%d %lld %016llx ", e.FirstMfn, static_cast<long long>(e.File.Size),
                      static_cast<unsigned long long>(e.File.Hash));
        text += head;
        if (!e.Set.empty()) text += std::string(kSetMark) + e.Set + " ";
        text += e.Name + "\n";
    }
    const std::string temporary = Path_ + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
    bool ok = fd >= 0 && WriteAll(fd, text) && ::fdatasync(fd) == 0;
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    ok = ok && ::rename(temporary.c_str(), Path_.c_str()) == 0;
    if (!ok) {
        error = Path_ + ": the progress record cannot be written: " + std::strerror(saved != 0 ? saved : errno);
        ::unlink(temporary.c_str());
    }
    return ok;
}

}  // namespace tolma_load
