/*
 * Maps letter case over single code points, UTF-16 strings and UTF-8 text. ASCII and the Russian
 * letters are handled inline, and every other code point goes through UnicodeUpper or UnicodeLower
 * to IcuToUpper or IcuToLower. The UTF-8 routines decode with DecodeUtf8 and treat its one-byte
 * replacement result as malformed input, which empties the result. UpperCaseUtf8InPlace writes
 * behind its read cursor; once an upper-case form would outgrow the bytes already read, it hands
 * the unread rest to WriteUpperTail.
 */
#include "engine/foundation/unicode_case.h"


#include <cstring>

#include "engine/foundation/utf8.h"
#include "engine/foundation/unicode_library.h"

namespace tolma {
namespace {

// DecodeUtf8 reports a bad sequence as U+FFFD of length 1; a genuine U+FFFD in the text is three
// bytes long, so it is not taken for an error.
inline bool IsMalformed(const TUtf8Char& c) noexcept {
    return c.CodePoint == kReplacementChar && c.Length == 1;
}

inline char AsciiUpper(char c) noexcept { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; }
inline char AsciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; }

template <bool Upper>
std::string MapUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            out.push_back(Upper ? AsciiUpper(*p) : AsciiLower(*p));
            ++p;
            continue;
        }
        const TUtf8Char c = DecodeUtf8(p, end);
        if (IsMalformed(c)) return std::string();
        p += c.Length;
        AppendUtf8(out, Upper ? UnicodeUpper(c.CodePoint) : UnicodeLower(c.CodePoint));
    }
    return out;
}

template <bool Upper>
void MapUtf16(std::u16string& text) noexcept {
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char16_t unit = text[i];
        // Only a high surrogate followed by a low one is decoded as a pair; D801 DC28, for
        // example, gives 0x10000 + (1 << 10) + 0x28 = U+10428.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            const char32_t cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            const char32_t mapped = Upper ? UnicodeUpper(cp) : UnicodeLower(cp);
            // A pair whose mapping falls below U+10000 is kept as it was, since writing that
            // mapping would take one unit instead of two.
            if (mapped >= 0x10000) {  // stays a pair: the unit count must not change
                char16_t pair[2];
                EncodeUtf16(mapped, pair);
                text[i] = pair[0];
                text[i + 1] = pair[1];
            }
            ++i;
        } else if (unit < 0xD800 || unit > 0xDFFF) {
            const char32_t mapped = Upper ? UnicodeUpper(unit) : UnicodeLower(unit);
            if (mapped < 0x10000) text[i] = static_cast<char16_t>(mapped);
        }
    }
}

// Writes the upper-case form of the (valid) UTF-8 text rest at data + w while
// whole characters fit below limit; answers the final length.
size_t WriteUpperTail(char* data, size_t w, size_t limit, std::string_view rest) {
    const char* p = rest.data();
    const char* const end = p + rest.size();
    while (p < end) {
        // The only caller validates rest first, and the loop relies on NextUtf8 moving p past each
        // character.
        const char32_t cp = NextUtf8(p, end);
        char buf[4];
        const size_t n = EncodeUtf8(UnicodeUpper(cp), buf);
        if (w + n > limit) break;  // never cut inside a character
        std::memcpy(data + w, buf, n);
        w += n;
    }
    return w;
}

}  // namespace

// ASCII and U+0410..U+044F are answered inline: lower-case U+0430..U+044F lies 0x20 above its
// capital (U+0430 gives U+0410). U+0400..U+040F, U+0450..U+045F and all other code points go to
// IcuToUpper.
char32_t UnicodeUpper(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z' ? cp - 0x20 : cp;
    // The Russian letters, by far the most common here (the same as ICU answers).
    if (cp >= 0x0410 && cp <= 0x044F) return cp >= 0x0430 ? cp - 0x20 : cp;
    return static_cast<char32_t>(IcuToUpper(static_cast<UChar32>(cp)));
}

char32_t UnicodeLower(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp;
    return static_cast<char32_t>(IcuToLower(static_cast<UChar32>(cp)));
}

void UpperCaseUtf16(std::u16string& text) noexcept { MapUtf16<true>(text); }

std::string Utf8UpperCase(std::string_view text) { return MapUtf8<true>(text); }
std::string Utf8LowerCase(std::string_view text) { return MapUtf8<false>(text); }

size_t UpperCaseUtf8InPlace(char* data, size_t length) {
    size_t r = 0;  // read position
    size_t w = 0;  // write position, never beyond r
    while (r < length) {
        const auto lead = static_cast<unsigned char>(data[r]);
        if (lead < 0x80) {
            data[w++] = AsciiUpper(data[r++]);
            continue;
        }
        // A lead D0 or D1 with a byte after it is rewritten without decoding, always two bytes for
        // two, so w keeps pace with r.
        if ((lead == 0xD0 || lead == 0xD1) && r + 1 < length) {
            // Cyrillic U+0400..U+047F: the letters U+0400..U+045F map within two bytes.
            const auto next = static_cast<unsigned char>(data[r + 1]);
            if (lead == 0xD0 && next >= 0x80 && next <= 0xBF) {  // U+0400..U+043F
                data[w++] = '\xD0';
                // D0 B0..BF (U+0430..U+043F) drop 0x20 to D0 90..9F (U+0410..U+041F); D0 80..AF
                // are already capitals and are copied.
                data[w++] = static_cast<char>(next >= 0xB0 ? next - 0x20 : next);
                r += 2;
                continue;
            }
            if (lead == 0xD1 && next >= 0x80 && next <= 0x9F) {  // U+0440..U+045F
                data[w++] = '\xD0';
                // D1 80..8F (U+0440..U+044F) become D0 A0..AF, so я (D1 8F) gives Я (D0 AF); D1
                // 90..9F (U+0450..U+045F) become D0 80..8F (U+0400..U+040F).
                data[w++] = static_cast<char>(next <= 0x8F ? next + 0x20 : next - 0x10);
                r += 2;
                continue;
            }
        }
        const TUtf8Char c = DecodeUtf8(data + r, data + length);
        if (IsMalformed(c)) return 0;
        char buf[4];
        const size_t n = EncodeUtf8(UnicodeUpper(c.CodePoint), buf);
        if (w + n > r + c.Length) {
            // The upper-case form grows past unread bytes: finish from a copy.
            const std::string rest(data + r, length - r);
            // Validating the whole rest first makes a malformed sequence later in the text still
            // give 0; WriteUpperTail then re-encodes from the current character, limited to the
            // original length.
            if (!IsValidUtf8(rest)) return 0;
            return WriteUpperTail(data, w, length, rest);
        }
        std::memcpy(data + w, buf, n);
        w += n;
        r += c.Length;
    }
    return w;
}

void UpperCaseUtf8Buffer(char* buffer) {
    if (buffer == nullptr || *buffer == '\0') return;
    const size_t length = std::strlen(buffer);
    // The new length never exceeds strlen, so the terminating NUL lands inside the original text.
    buffer[UpperCaseUtf8InPlace(buffer, length)] = '\0';
}

}  // namespace tolma
