// The term cache file "cash.bin" of a database: the term evaluation's record
// counts and record sets kept on disk between requests, rebuilt from the
// dictionary word files when they (or the inverted file) change.
//
// File layout (little-endian, no padding):
//   OFFSET     SIZE FIELD
//        0        4 N, number of entries (signed)
//   4 + i*S     255 entry i: key (database file name + term), blank-padded
//   + 255         4 RecordCount
//   + 259         4 PostingCount
//   + 263         B record bits: MFN m in byte (m-1)/8 under mask 0x80 >> ((m-1)%8)
// S = 263 + B; B = maxmfn/8 + 1 for the database's next MFN when written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "include/tolma64.h"

namespace tolma::gateway {

inline constexpr size_t kTermCacheKeyBytes = 255;
inline constexpr size_t kTermCacheFixedBytes = kTermCacheKeyBytes + 8;
inline constexpr std::string_view kTermCacheFileName = "cash.bin";

struct TTermCacheEntry {
    std::string Key;  // trimmed of blanks and control characters
    int32_t RecordCount = 0;
    int32_t PostingCount = 0;
    std::string Bits;  // B bytes
};

// The file bytes of entries; every entry's Bits must hold bitBytes bytes
// (shorter ones are zero-padded, longer ones cut); keys cut to 255 bytes.
std::string EncodeTermCacheFile(const std::vector<TTermCacheEntry>& entries, size_t bitBytes);

// Decodes file bytes. The entry size is derived from the file's size and N;
// false (entries emptied) when N is negative, the size does not split into N
// whole entries of at least one bit byte, or (N = 0) bytes follow the count.
bool DecodeTermCacheFile(std::string_view bytes, std::vector<TTermCacheEntry>& entries, size_t& bitBytes);

// Path of the context's cache file: the inverted file's folder + "cash.bin".
std::string TermCacheFilePath(const TDbSpace& space);

// Merges the context's cache file into the term evaluation's count cache,
// once per file and process, when term statistics are on. A file that does
// not decode, was written for another record count, or is older than the
// inverted file is not used.
void LoadTermCacheFile(TDbSpace* space);

// Writes the context's entries of the count cache to its cache file (through
// a temporary file renamed into place) when term statistics are on.
void SaveTermCacheFile(TDbSpace* space);

// Brings the cache file up to date with the dictionaries listed in the
// database's ".clf" file: a word file newer than the cache file, or an
// inverted file changed after it, removes it; then, when force is set or no
// file is left, every word (ANSI, read as UTF-8 and upper-cased like the
// dictionary's keys) is evaluated as prefix + word + "$" and the file is
// written again. Nothing when term statistics are off.
void RebuildTermCache(TDbSpace* space, std::string_view prefix, bool force);

// Forgets which cache files this process has read or written.
void ForgetTermCacheFiles() noexcept;

}  // namespace tolma::gateway
