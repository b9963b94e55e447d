/*
 * Keeps the term evaluation's per-term record and posting counts, with each term's record bitmap,
 * in a file in the inverted file's folder. SaveTermCacheFile takes the count-cache entries of one
 * database key, prefixes each term with the master file name and encodes them. LoadTermCacheFile
 * maps the file, rejects it when it is stale or sized for another record count, strips the prefix
 * and feeds the entries back. RebuildTermCache deletes a stale file, re-evaluates every dictionary
 * word to refill the count cache, then saves. The process-wide LoadedFiles set makes loading
 * happen once per path until ForgetTermCacheFiles clears it.
 */
#include "gateway/search/term_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/file_lookup.h"
#include "engine/foundation/text_file_lookup.h"
#include "engine/foundation/unicode_case.h"
#include "engine/search/exported_term_source.h"
#include "engine/search/step_evaluator.h"
#include "engine/search/term_state.h"
#include "gateway/core/gateway_ini.h"

namespace tolma::gateway {

namespace {

// Paths of the cache files this process has read or written.
std::set<std::string>& LoadedFiles() {
    // A function-local static, created on first use and shared by load, save, rebuild and forget.
    static std::set<std::string> files;
    return files;
}

// Writes little-endian: the value 0x01020304 becomes the bytes 04 03 02 01.
void PutInt32(std::string& out, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((bits >> shift) & 0xFF);
}

int32_t GetInt32(const unsigned char* in) {
    return static_cast<int32_t>(uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24);
}

// Blanks and every control byte, NUL included, count as padding, which matches the blank fill that
// EncodeTermCacheFile adds.
bool Trimmable(unsigned char c) { return c <= 0x20; }

std::string TrimKey(std::string_view key) {
    while (!key.empty() && Trimmable(static_cast<unsigned char>(key.front()))) key.remove_prefix(1);
    while (!key.empty() && Trimmable(static_cast<unsigned char>(key.back()))) key.remove_suffix(1);
    return std::string(key);
}

// Modification time in nanoseconds; -1 when the file does not exist.
int64_t ModifiedAt(std::string_view path) {
    std::string found;
    struct stat info {};
    // FindFile resolves the path to the file actually present, and that found path is the one
    // passed to stat.
    if (!FindFile(path, found) || ::stat(found.c_str(), &info) != 0) return -1;
    // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005.
    return int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
}

// The latest change of the context's inverted-file files.
int64_t InvertedFileChangedAt(const TDbSpace& space) {
    if (space.InvPath == nullptr) return -1;
    const std::string base = space.InvPath;
    int64_t latest = -1;
    // Each of the four extensions is checked bare and with the suffixes _1 to _10. Missing files
    // give -1, which max ignores, so the answer is -1 only when none of them exist.
    for (const char* extension : {".n01", ".l01", ".ifp", ".inv"}) {
        latest = std::max(latest, ModifiedAt(base + extension));
        for (int part = 1; part <= 10; ++part)
            latest = std::max(latest, ModifiedAt(base + extension + "_" + std::to_string(part)));
    }
    return latest;
}

// Bytes of a record set for the database's current next MFN.
size_t BitBytesFor(int32_t maxMfn) { return static_cast<size_t>(maxMfn > 0 ? maxMfn : 0) / 8 + 1; }

std::string MasterFileName(const TDbSpace& space) {
    // Only the file-name part of the master path is used, as the key prefix in the cache file.
    return space.MstPath == nullptr ? std::string() : std::string(PathFileName(space.MstPath));
}

// A read-only view of a whole file, unmapped by the destructor.
class TMappedFile {
public:
    // On any failure, or on an empty or non-regular file, Data_ stays null and Bytes() is empty.
    // DecodeTermCacheFile then rejects it for having fewer than 4 bytes.
    explicit TMappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            // The private read-only mapping stays valid after the descriptor is closed below.
            void* view = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (view != MAP_FAILED) {
                Data_ = static_cast<const char*>(view);
                Size_ = static_cast<size_t>(info.st_size);
            }
        }
        ::close(fd);
    }
    ~TMappedFile() {
        if (Data_ != nullptr) ::munmap(const_cast<char*>(Data_), Size_);
    }
    TMappedFile(const TMappedFile&) = delete;
    TMappedFile& operator=(const TMappedFile&) = delete;
    std::string_view Bytes() const noexcept { return {Data_, Size_}; }

private:
    const char* Data_ = nullptr;
    size_t Size_ = 0;
};

bool WriteFileReplacing(const std::string& path, std::string_view bytes) {
    // The process id in the temporary name keeps two processes from writing the same temporary
    // file.
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && !bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        // An interrupted write is retried. A write of zero bytes counts as a failure, so the loop
        // cannot spin.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) bytes.remove_prefix(static_cast<size_t>(n));
    }
    // close is checked as well, because a write error may only be reported there.
    ok = ::close(fd) == 0 && ok;
    // The rename replaces the old file in one step, so readers see either the old file or the
    // whole new one. On any failure the temporary file is removed.
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

std::string EncodeTermCacheFile(const std::vector<TTermCacheEntry>& entries, size_t bitBytes) {
    std::string out;
    out.reserve(4 + entries.size() * (kTermCacheFixedBytes + bitBytes));
    PutInt32(out, static_cast<int32_t>(entries.size()));
    for (const TTermCacheEntry& entry : entries) {
        // Keys are cut to 255 bytes and padded with blanks: a 10-byte key gets 245 blanks.
        std::string key = entry.Key.substr(0, kTermCacheKeyBytes);
        key.resize(kTermCacheKeyBytes, ' ');
        out += key;
        PutInt32(out, entry.RecordCount);
        PutInt32(out, entry.PostingCount);
        // Bits are cut or zero-padded to exactly bitBytes, so every entry has the same size S.
        std::string bits = entry.Bits.substr(0, bitBytes);
        bits.resize(bitBytes, '\0');
        out += bits;
    }
    return out;
}

bool DecodeTermCacheFile(std::string_view bytes, std::vector<TTermCacheEntry>& entries, size_t& bitBytes) {
    entries.clear();
    bitBytes = 0;
    // Fewer than 4 bytes cannot hold the entry count.
    if (bytes.size() < 4) return false;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const int32_t count = GetInt32(data);
    const size_t body = bytes.size() - 4;
    if (count < 0) return false;
    // A file declaring no entries is valid only if nothing follows the count.
    if (count == 0) return body == 0;
    // Worked example: N = 2 and a 540-byte body give S = 270 and B = 7. A 541-byte body fails
    // because 2 × 270 ≠ 541. An entry size of 263 or less would leave no bit bytes.
    const size_t entrySize = body / static_cast<size_t>(count);
    if (entrySize * static_cast<size_t>(count) != body || entrySize <= kTermCacheFixedBytes) return false;
    bitBytes = entrySize - kTermCacheFixedBytes;
    entries.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = 4 + i * entrySize;
        TTermCacheEntry& entry = entries[i];
        // The padding is trimmed away, so a key that really ended in blanks loses them too.
        entry.Key = TrimKey(bytes.substr(at, kTermCacheKeyBytes));
        entry.RecordCount = GetInt32(data + at + kTermCacheKeyBytes);
        entry.PostingCount = GetInt32(data + at + kTermCacheKeyBytes + 4);
        entry.Bits.assign(bytes.substr(at + kTermCacheFixedBytes, bitBytes));
    }
    return true;
}

std::string TermCacheFilePath(const TDbSpace& space) {
    const std::string inverted = space.InvPath == nullptr ? std::string() : ToLinuxPath(space.InvPath);
    return std::string(FolderOf(inverted)) + std::string(kTermCacheFileName);
}

void LoadTermCacheFile(TDbSpace* space) {
    TTermEvaluationState& state = SearchState();
    if (space == nullptr || !state.CollectTermStatistics()) return;
    const std::string path = TermCacheFilePath(*space);
    // A path already read or written by this process is not read again.
    if (LoadedFiles().count(path) != 0) return;
    const int64_t written = ModifiedAt(path);
    // A missing file (-1) or one older than the newest inverted-file part is skipped; an equal
    // time is accepted.
    if (written < 0 || written < InvertedFileChangedAt(*space)) return;
    std::vector<TTermCacheEntry> entries;
    size_t bitBytes = 0;
    {
        // The mapping is released at the end of this block; the decoded entries hold their own
        // copies.
        const TMappedFile file(path);
        if (!DecodeTermCacheFile(file.Bytes(), entries, bitBytes)) return;
    }
    const int32_t maxMfn = Tolmamaxmfn(space);
    // B must match the current next MFN: at 100, B is 100/8 + 1 = 13, so a file written when it
    // was 104 (B = 14) is skipped.
    if (bitBytes != BitBytesFor(maxMfn)) return;
    const std::string prefix = MasterFileName(*space);
    const std::string database = TermCountDatabaseKey(*space);
    const std::string stamp = InvertedFileStamp(*space);
    for (TTermCacheEntry& entry : entries) {
        // Only keys that start with this master file's name and have a term after it are loaded.
        if (entry.Key.size() <= prefix.size() || entry.Key.compare(0, prefix.size(), prefix) != 0) continue;
        TTermCountRecord record;
        record.RecordCount = entry.RecordCount;
        record.PostingCount = entry.PostingCount;
        // Each record set is sized to the current next MFN, and the file's bytes are copied into
        // its bits.
        record.Records = std::make_unique<TBitList>(maxMfn);
        record.Records->SetCount(maxMfn);
        std::memcpy(record.Records->Bits, entry.Bits.data(), bitBytes);
        // Loaded entries are stamped with the current inverted-file state.
        record.Stamp = stamp;
        state.AddTermCount(database, entry.Key.substr(prefix.size()), std::move(record));
    }
    // The path is recorded only after a full load, so a rejected file is tried again on a later
    // call.
    LoadedFiles().insert(path);
}

void SaveTermCacheFile(TDbSpace* space) {
    const TTermEvaluationState& state = SearchState();
    if (space == nullptr || !state.CollectTermStatistics()) return;
    const std::string database = TermCountDatabaseKey(*space);
    const std::string prefix = MasterFileName(*space);
    const size_t bitBytes = BitBytesFor(Tolmamaxmfn(space));
    std::vector<TTermCacheEntry> entries;
    // Count-cache keys are (database key, term) pairs; only this database's pairs are written.
    for (const auto& [key, record] : state.TermCounts()) {
        if (key.first != database) continue;
        TTermCacheEntry& entry = entries.emplace_back();
        entry.Key = prefix + key.second;
        entry.RecordCount = record.RecordCount;
        entry.PostingCount = record.PostingCount;
        // Entries without a record set keep empty Bits, which the encoder zero-fills; other
        // entries give Capacity/8 bytes, which the encoder cuts or pads to B.
        if (record.Records)
            entry.Bits.assign(reinterpret_cast<const char*>(record.Records->Bits),
                              static_cast<size_t>(record.Records->Capacity / 8));
    }
    const std::string path = TermCacheFilePath(*space);
    // A failed write leaves the path unrecorded.
    if (WriteFileReplacing(path, EncodeTermCacheFile(entries, bitBytes))) LoadedFiles().insert(path);
}

void RebuildTermCache(TDbSpace* space, std::string_view prefix, bool force) {
    TTermEvaluationState& state = SearchState();
    if (space == nullptr || !state.CollectTermStatistics() || space->MstPath == nullptr || space->InvPath == nullptr)
        return;
    const std::string cachePath = TermCacheFilePath(*space);
    std::set<std::string> words;
    std::vector<std::string> names;
    // Each line of the master path's ".clf" file names one dictionary; the name is read after
    // leading tabs and up to the first blank.
    ReadTextLines(std::string(space->MstPath) + ".clf", names);
    // -1 when there is no cache file.
    int64_t cacheWritten = ModifiedAt(cachePath);
    // Records changed since the file was written make its sets wrong.
    if (cacheWritten >= 0 && cacheWritten < InvertedFileChangedAt(*space)) {
        ::unlink(cachePath.c_str());
        cacheWritten = -1;
    }
    for (const std::string& line : names) {
        std::string_view name(line);
        while (!name.empty() && name.front() == '\t') name.remove_prefix(1);
        name = name.substr(0, name.find(' '));
        // The word file is the inverted path with the name and ".dct" appended directly, with no
        // separator.
        const std::string wordFile = std::string(space->InvPath) + std::string(name) + ".dct";
        const int64_t changed = ModifiedAt(wordFile);
        if (changed < 0) continue;
        // A word file newer than the cache file makes it stale, and it is deleted.
        if (cacheWritten >= 0 && changed > cacheWritten) {
            ::unlink(cachePath.c_str());
            cacheWritten = -1;
        }
        std::vector<std::string> lines;
        ReadTextLines(wordFile, lines);
        for (const std::string& word : lines)
            if (!Trim(word).empty()) words.insert(Utf8UpperCase(AnsiToUtf8(Trim(word))));
    }
    // Unless forced, a cache file that survived the checks is kept, and the words read are not
    // evaluated.
    if (!force && cacheWritten >= 0) return;
    // Existing counts and the loaded-file record are dropped, so the new file is built only from
    // these evaluations.
    state.ClearTermCounts();
    ForgetTermCacheFiles();
    TIntList result;
    for (const std::string& word : words) {
        // Each word is evaluated alone as prefix + word + "$". The evaluations are run for the
        // count-cache entries they leave, which SaveTermCacheFile then writes; result itself is
        // not read.
        const std::vector<TStepOperand> operands{{std::string(prefix) + word + "$", nullptr}};
        EvaluateSearchStep(GatewaySearchBuild(), space, operands, kOpAnd, 40000, result);
    }
    SaveTermCacheFile(space);
}

void ForgetTermCacheFiles() noexcept { LoadedFiles().clear(); }

}  // namespace tolma::gateway
