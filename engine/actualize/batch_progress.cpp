// The progress record of a batch posting file.
#include "engine/actualize/batch_progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>

#include "engine/journal/file_access.h"

namespace tolma {
namespace {

constexpr const char* kRecordSuffix = ".applied";
// The seven numbers of the record's first line, in the order Begin writes them: device, inode,
// size, mtime seconds, mtime nanoseconds, applied, begun.
constexpr int kRecordNumbers = 7;

// Reads count decimal numbers, each after blanks, from p; false when one is missing.
template <typename T>
bool ParseNumbers(const char*& p, const char* end, T* numbers, int count) {
    for (int i = 0; i < count; ++i) {
        while (p < end && *p == ' ') ++p;
        // Only blanks are skipped before a number. A field with no digits fails here because
        // from_chars then reports an error.
        const auto [next, ec] = std::from_chars(p, end, numbers[i]);
        if (ec != std::errc() || next == p) return false;
        p = next;
    }
    return true;
}

// The numbers of the first line and the baseline lines after it; false when
// the record is not whole.
bool ParseRecord(const char* text, int64_t size, int64_t (&numbers)[kRecordNumbers],
                 std::vector<TBaselineCopies>& baseline) {
    const char* p = text;
    const char* const end = text + size;
    // The seven numbers must be followed directly by the line end. Any other text after them
    // rejects the whole record.
    if (!ParseNumbers(p, end, numbers, kRecordNumbers) || p == end || *p != '\n') return false;
    ++p;
    while (p < end) {
        int64_t n[6];
        // A baseline line is six numbers and one blank, then the term. For example "2 5 1 1 3 4
        // WORD\n" gives copies 2, mfn 5, tag 1, occurrence 1, position 3 and the 4-byte term WORD.
        if (!ParseNumbers(p, end, n, 6) || p == end || *p != ' ') return false;
        ++p;
        // The length check keeps p[n[5]] inside the text. Because the term is read by its length,
        // it may hold blanks. A length of 0 rejects the record.
        if (n[0] < 1 || n[0] > INT32_MAX || n[5] < 1 || n[5] > end - p || p[n[5]] != '\n') return false;
        for (int k = 1; k <= 4; ++k)
            if (n[k] < 0 || n[k] > UINT32_MAX) return false;
        TBaselineCopies c;
        c.Copies = static_cast<int32_t>(n[0]);
        c.Posting = {static_cast<uint32_t>(n[1]), static_cast<uint32_t>(n[2]), static_cast<uint32_t>(n[3]),
                     static_cast<uint32_t>(n[4])};
        c.Term.assign(p, static_cast<size_t>(n[5]));
        baseline.push_back(std::move(c));
        // Steps past the term and its line end.
        p += n[5] + 1;
    }
    return true;
}

// Syncs the folder that holds path (a rename in it reaches the disk), at the
// levels ordered and full.
bool SyncFolderOf(const std::string& path) {
    // At durability none nothing is synced, and the call counts as a success.
    if (Durability() == TDurability::kNone) return true;
    const size_t slash = path.rfind('/');
    // For example, "a.txt" gives ".", "/a.txt" gives "/" and "/db/a.txt" gives "/db".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = gFileOps->FDataSync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace

bool TBatchProgress::Load(const char* fileName, int fd) {
    Path_ = std::string(fileName) + kRecordSuffix;
    // Reset first, so every early return below leaves the whole file counted as unapplied.
    Applied_ = Begun_ = 0;
    Baseline_.clear();
    if (::fstat(fd, &File_) != 0) return false;
    int64_t size = 0;
    TWholeFile record(LoadWholeFile(Path_.c_str(), &size));
    int64_t n[kRecordNumbers];
    std::vector<TBaselineCopies> baseline;
    // A missing or unparsable record is not an error. Load still answers true, with nothing
    // applied.
    if (record == nullptr || !ParseRecord(record.get(), size, n, baseline)) return true;
    const bool same = n[0] == static_cast<int64_t>(File_.st_dev) && n[1] == static_cast<int64_t>(File_.st_ino) &&
                      n[2] == static_cast<int64_t>(File_.st_size) && n[3] == File_.st_mtim.tv_sec &&
                      n[4] == File_.st_mtim.tv_nsec;
    // A record is kept only when applied ≤ begun ≤ the file's current size.
    if (!same || n[5] < 0 || n[5] > n[6] || n[6] > File_.st_size) return true;
    Applied_ = n[5];
    Begun_ = n[6];
    Baseline_ = std::move(baseline);
    return true;
}

bool TBatchProgress::Begin(int64_t from, int64_t to, std::vector<TBaselineCopies> baseline) {
    char first[160];
    // The fields are written in the order ParseRecord reads them back.
    const int firstLength = std::snprintf(first, sizeof first, "%lld %lld %lld %lld %lld %lld %lld\n",
                                     static_cast<long long>(File_.st_dev), static_cast<long long>(File_.st_ino),
                                     static_cast<long long>(File_.st_size), static_cast<long long>(File_.st_mtim.tv_sec),
                                     static_cast<long long>(File_.st_mtim.tv_nsec), static_cast<long long>(from),
                                     static_cast<long long>(to));
    std::string text(first, static_cast<size_t>(firstLength));
    for (const TBaselineCopies& c : baseline) {
        char numbers[96];
        const int n = std::snprintf(numbers, sizeof numbers, "%d %u %u %u %u %zu ", c.Copies, c.Posting.Mfn,
                                    c.Posting.Tag, c.Posting.Occurrence, c.Posting.Position, c.Term.size());
        text.append(numbers, static_cast<size_t>(n)).append(c.Term).push_back('\n');
    }
    const char* line = text.data();
    const int64_t length = static_cast<int64_t>(text.size());
    const std::string temporary = Path_ + ".tmp";
    // The record is written to a temporary file and then renamed over the old one. A stop part way
    // through the write leaves the previous record in place.
    const int fd = DbFileCreate(temporary.c_str());
    if (fd < 0) return false;
    // On disk before the batch changes the inverted file (durability ordered
    // and full): the record's bytes before the rename makes them the record,
    // the rename (the folder) before the first change.
    const bool written = DbFileWrite(fd, 0, line, length) == length && SyncBeforeLink(fd);
    DbFileClose(fd);
    // On any failure the temporary file is deleted. The members keep their earlier values, so
    // Applied and Begun still describe the record on disk.
    if (!written || ::rename(temporary.c_str(), Path_.c_str()) != 0 || !SyncFolderOf(Path_)) {
        DbFileRemove(temporary.c_str());
        return false;
    }
    // The members change only once the new record has reached the disk.
    Applied_ = from;
    Begun_ = to;
    Baseline_ = std::move(baseline);
    return true;
}

void TBatchProgress::Remove() noexcept {
    try {
        // The record is deleted only after the folder sync succeeds. Otherwise it stays behind.
        // Any exception is swallowed so that Remove stays noexcept.
        if (SyncFolderOf(Path_)) DbFileRemove(Path_.c_str());
    } catch (...) {
    }
}

}  // namespace tolma
