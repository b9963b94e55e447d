// The UTF-8 codec of the library.
#include "engine/foundation/utf8.h"

namespace tolma {

TUtf8Char DecodeUtf8(const char* p, const char* end) noexcept {
    // A null pointer or an empty range answers length 0 rather than the error value.
    if (p == nullptr || p >= end) return {0, 0};
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    const size_t avail = static_cast<size_t>(end - p);
    const unsigned lead = b[0];
    if (lead < 0x80) return {lead, 1};
    constexpr TUtf8Char kBad{kReplacementChar, 1};
    // cont checks the remaining byte count first, so a sequence cut off by end is reported as
    // malformed without reading past it.
    auto cont = [&](size_t i) { return i < avail && (b[i] & 0xC0) == 0x80; };
    // C0 and C1 would give only overlong forms of ASCII, so two-byte leads start at C2; C3 A9, for
    // example, gives (0x03 << 6) | 0x29 = U+00E9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        if (!cont(1)) return kBad;
        return {static_cast<char32_t>(((lead & 0x1F) << 6) | (b[1] & 0x3F)), 2};
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!cont(1) || !cont(2)) return kBad;
        const char32_t cp = ((lead & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
        // Rejects overlong three-byte forms and UTF-16 surrogates.
        if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return kBad;
        return {cp, 3};
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return kBad;
        const char32_t cp =
            ((lead & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) | (b[3] & 0x3F);
        // Rejects overlong four-byte forms and values above kMaxCodePoint.
        if (cp < 0x10000 || cp > kMaxCodePoint) return kBad;
        return {cp, 4};
    }
    // Continuation bytes 80..BF used as leads, and F5..FF, end here; every error has length 1.
    return kBad;
}

size_t Utf8EncodedLength(char32_t cp) noexcept {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    // Surrogates and values above kMaxCodePoint count 3 bytes, the length of the U+FFFD that
    // EncodeUtf8 writes in their place.
    if (cp < 0x10000 || cp > kMaxCodePoint) return 3;
    return 4;
}

// out must have room for 4 bytes; the answer is the number of bytes written.
size_t EncodeUtf8(char32_t cp, char* out) noexcept {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > kMaxCodePoint) cp = kReplacementChar;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

void AppendUtf8(std::string& out, char32_t cp) {
    char buf[4];
    out.append(buf, EncodeUtf8(cp, buf));
}

size_t EncodeUtf16(char32_t cp, char16_t out[2]) noexcept {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > kMaxCodePoint) cp = kReplacementChar;
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    const char32_t v = cp - 0x10000;
    // For U+1F600, v = 0xF600, so the high unit is D800 + 0x3D = D83D and the low unit is DC00 +
    // 0x200 = DE00.
    out[0] = static_cast<char16_t>(0xD800 + (v >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    return 2;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // The byte count bounds the unit count of well-formed text: each unit takes at least one byte,
    // and a four-byte character gives two units.
    out.reserve(text.size());
    TUtf16Reader reader(text);
    char16_t unit;
    while (reader.Next(unit)) out.push_back(unit);
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

size_t Utf16Length(std::string_view text) noexcept {
    size_t units = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) units += NextUtf8(p, end) >= 0x10000 ? 2 : 1;
    return units;
}

bool IsValidUtf8(std::string_view text) noexcept {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        const TUtf8Char c = DecodeUtf8(p, end);
        // Only a one-byte U+FFFD result marks a malformed sequence, so an encoded U+FFFD in the
        // text passes.
        if (c.CodePoint == kReplacementChar && c.Length == 1) return false;
        p += c.Length;
    }
    return true;
}

}  // namespace tolma
