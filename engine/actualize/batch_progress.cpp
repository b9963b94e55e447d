// The progress record of a batch posting file.
#include "engine/actualize/batch_progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>

#include "engine/foundation/file_access.h"

namespace tolma {
namespace {

constexpr const char* kRecordSuffix = ".applied";
constexpr int kRecordNumbers = 7;

// The numbers of a record line; false when it does not hold exactly seven.
bool ParseRecord(const char* text, int64_t size, int64_t (&numbers)[kRecordNumbers]) {
    const char* p = text;
    const char* const end = text + size;
    for (int64_t& n : numbers) {
        while (p < end && *p == ' ') ++p;
        const auto [next, ec] = std::from_chars(p, end, n);
        if (ec != std::errc() || next == p) return false;
        p = next;
    }
    while (p < end && (*p == ' ' || *p == '\n')) ++p;
    return p == end;
}

}  // namespace

bool TBatchProgress::Load(const char* fileName, int fd) {
    Path_ = std::string(fileName) + kRecordSuffix;
    Applied_ = Begun_ = 0;
    if (::fstat(fd, &File_) != 0) return false;
    int64_t size = 0;
    TWholeFile record(LoadWholeFile(Path_.c_str(), &size));
    int64_t n[kRecordNumbers];
    if (record == nullptr || !ParseRecord(record.get(), size, n)) return true;
    const bool same = n[0] == static_cast<int64_t>(File_.st_dev) && n[1] == static_cast<int64_t>(File_.st_ino) &&
                      n[2] == static_cast<int64_t>(File_.st_size) && n[3] == File_.st_mtim.tv_sec &&
                      n[4] == File_.st_mtim.tv_nsec;
    if (!same || n[5] < 0 || n[5] > n[6] || n[6] > File_.st_size) return true;
    Applied_ = n[5];
    Begun_ = n[6];
    return true;
}

bool TBatchProgress::Begin(int64_t from, int64_t to) {
    char line[160];
    const int length = std::snprintf(line, sizeof line, "%lld %lld %lld %lld %lld %lld %lld\n",
                                     static_cast<long long>(File_.st_dev), static_cast<long long>(File_.st_ino),
                                     static_cast<long long>(File_.st_size), static_cast<long long>(File_.st_mtim.tv_sec),
                                     static_cast<long long>(File_.st_mtim.tv_nsec), static_cast<long long>(from),
                                     static_cast<long long>(to));
    const std::string temporary = Path_ + ".tmp";
    const int fd = DbFileCreate(temporary.c_str());
    if (fd < 0) return false;
    const bool written = DbFileWrite(fd, 0, line, length) == length;
    DbFileClose(fd);
    if (!written || ::rename(temporary.c_str(), Path_.c_str()) != 0) {
        DbFileRemove(temporary.c_str());
        return false;
    }
    Applied_ = from;
    Begun_ = to;
    return true;
}

void TBatchProgress::Remove() noexcept { DbFileRemove(Path_.c_str()); }

}  // namespace tolma
