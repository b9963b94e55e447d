// The UTF-8 codec of the library: decoding one code point, encoding one, and
// walking UTF-8 text as UTF-16 code units. Every other unit that looks inside
// UTF-8 text (key order, code pages, case mapping, URL coding) uses this one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma {

inline constexpr char32_t kReplacementChar = 0xFFFD;
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

// Result of decoding one code point: the code point and the number of bytes it
// took (1 to 4; 0 only for an empty range).
struct TUtf8Char {
    char32_t CodePoint;
    uint32_t Length;
};

// Decodes the code point that starts at p, reading no byte at or beyond end.
// Accepted: the shortest-form sequences of 1 to 4 bytes for U+0000..U+10FFFF,
// surrogates U+D800..U+DFFF excluded.
// Malformed input (a continuation byte 0x80..0xBF where a sequence should start,
// the bytes 0xC0, 0xC1, 0xF5..0xFF, a sequence cut short by end or by a byte that
// is not a continuation byte, an overlong form, an encoded surrogate, a value
// above U+10FFFF) decodes to U+FFFD and consumes exactly ONE byte, so decoding
// resumes at the next byte and a byte below 0x80 always decodes on its own.
// p == end (or p == nullptr) gives {0, 0}.
TUtf8Char DecodeUtf8(const char* p, const char* end) noexcept;

// Decodes the code point at p and advances p past it (see DecodeUtf8).
// Precondition: p < end.
inline char32_t NextUtf8(const char*& p, const char* end) noexcept {
    const unsigned char lead = static_cast<unsigned char>(*p);
    if (lead < 0x80) {
        ++p;
        return lead;
    }
    const TUtf8Char c = DecodeUtf8(p, end);
    p += c.Length;
    return c.CodePoint;
}

// Number of bytes the UTF-8 form of cp takes (1..4); a surrogate or a value
// above U+10FFFF counts as U+FFFD (3 bytes).
size_t Utf8EncodedLength(char32_t cp) noexcept;

// Writes the UTF-8 form of cp to out (room for 4 bytes needed) and answers the
// number of bytes written. A surrogate or a value above U+10FFFF is written as
// U+FFFD.
size_t EncodeUtf8(char32_t cp, char* out) noexcept;

// Appends the UTF-8 form of cp to out (same substitution as EncodeUtf8).
void AppendUtf8(std::string& out, char32_t cp);

// Writes the UTF-16 form of cp to out: one unit, or a surrogate pair for a code
// point above U+FFFF. A surrogate or a value above U+10FFFF gives U+FFFD.
// Answers the number of units (1 or 2).
size_t EncodeUtf16(char32_t cp, char16_t out[2]) noexcept;

// Walks UTF-8 text as UTF-16 code units without allocating: characters above
// U+FFFF yield their two surrogate units, high first. Malformed bytes yield
// U+FFFD each (see DecodeUtf8). The text must outlive the reader.
class TUtf16Reader {
public:
    TUtf16Reader(const char* p, const char* end) noexcept : P_(p), End_(end) {}
    explicit TUtf16Reader(std::string_view text) noexcept
        : P_(text.data()), End_(text.data() + text.size()) {}

    // Stores the next unit in unit and answers true; false at the end of text.
    bool Next(char16_t& unit) noexcept {
        if (Pending_ != 0) {
            unit = Pending_;
            Pending_ = 0;
            return true;
        }
        if (P_ >= End_) return false;
        const char32_t cp = NextUtf8(P_, End_);
        if (cp < 0x10000) {
            unit = static_cast<char16_t>(cp);
        } else {
            const char32_t v = cp - 0x10000;
            unit = static_cast<char16_t>(0xD800 + (v >> 10));
            Pending_ = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        }
        return true;
    }

    // Current byte position (the start of the next character when no low
    // surrogate is pending).
    const char* Position() const noexcept { return P_; }

private:
    const char* P_;
    const char* End_;
    char16_t Pending_ = 0;
};

// Converts UTF-8 text to UTF-16 (malformed bytes become U+FFFD each).
std::u16string Utf8ToUtf16(std::string_view text);

// Converts UTF-16 text to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// Number of UTF-16 code units of UTF-8 text (a character above U+FFFF counts
// two, a malformed byte one).
size_t Utf16Length(std::string_view text) noexcept;

// True when text is well-formed UTF-8 in the sense of DecodeUtf8.
bool IsValidUtf8(std::string_view text) noexcept;

}  // namespace tolma
