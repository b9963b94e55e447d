// The two total orders of the engine, key order (CompareUtf8: UTF-16 code units)
// and posting order (ComparePostings), and the 64-bit file offsets that the
// database files keep as pairs of 32-bit words, low word first.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/foundation/posting.h"

namespace tolma {

// high * 2^32 + low, the low word taken unsigned; (-1, -1) gives -1.
inline int64_t MakeInt64(int32_t high, int32_t low) noexcept {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}

// low = the low 32 bits; high = the high 32 bits, or 0 for a negative value
// (a negative number stored this way reads back from the low word alone).
inline void SplitInt64(int64_t value, int32_t& low, int32_t& high) noexcept {
    low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
    high = value < 0 ? 0 : static_cast<int32_t>(static_cast<uint64_t>(value) >> 32);
}

// MakeInt64 of words[1] as high and words[0] as low (host-order words).
inline int64_t ReadInt64Pair(const int32_t* words) noexcept { return MakeInt64(words[1], words[0]); }

// -1, 0 or 1 for a < b, a == b, a > b.
inline int CompareUnsigned(uint32_t a, uint32_t b) noexcept { return a < b ? -1 : (a > b ? 1 : 0); }

// Posting order: Mfn, then Tag, Occurrence, Position, each unsigned.
inline int ComparePostings(const TPosting& a, const TPosting& b) noexcept {
    if (a.Mfn != b.Mfn) return CompareUnsigned(a.Mfn, b.Mfn);
    if (a.Tag != b.Tag) return CompareUnsigned(a.Tag, b.Tag);
    if (a.Occurrence != b.Occurrence) return CompareUnsigned(a.Occurrence, b.Occurrence);
    return CompareUnsigned(a.Position, b.Position);
}

// Key order: decodes both texts (la and lb bytes) with the library's UTF-8
// codec and compares them as UTF-16 code units, unsigned; on a common prefix
// the shorter text sorts first. So characters above U+FFFF sort before
// U+E000..U+FFFF. Malformed bytes compare as U+FFFD each. Answers -1, 0 or 1.
// Allocates nothing.
int CompareUtf8(const char* a, const char* b, size_t la, size_t lb) noexcept;

inline int CompareUtf8(std::string_view a, std::string_view b) noexcept {
    return CompareUtf8(a.data(), b.data(), a.size(), b.size());
}

// The first eight bytes of a key packed into a word (missing bytes zero), so
// that CompareKeyHeads can often order two keys without their bytes.
uint64_t KeyHead(std::string_view key) noexcept;

// The key order of two keys of lengths la and lb whose heads are a and b, when
// their first eight bytes decide it: -1 or 1. 0 when they do not (the keys
// must then be compared whole); never 0 for keys that differ early.
int CompareKeyHeads(uint64_t a, size_t la, uint64_t b, size_t lb) noexcept;

}  // namespace tolma
