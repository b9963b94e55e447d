/*
 * Holds the high halves of three single-byte code pages as character tables and derives everything
 * else from them at compile time: reverse maps sorted by character, the Windows-1251 upper-casing
 * table, and letter maps between Windows-1251 and KOI8-R. Conversion from a page is a direct index
 * into its table. Conversion to a page goes through Lookup, a binary search of the page's reverse
 * map. UTF-8 input is decoded by the utf8 helpers, and each code point is mapped on its own.
 */
#include "engine/foundation/code_pages.h"

#include <algorithm>
#include <array>

#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

using HighHalf = std::array<char16_t, 128>;

// Characters of the bytes 0x80..0xFF; the bytes 0x00..0x7F are ASCII in all three pages.
constexpr HighHalf kCp1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98 (0x98 unassigned)
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // C0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // C8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // D0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // D8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // E0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // E8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // F0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // F8
};

constexpr HighHalf kCp866High = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 80
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 88
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 90
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 98
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // A0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // E0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // E8
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // F8
};

// KOI8-R gets no reverse map; only MakeLetterMap reads this table, so only its letters take part
// in any conversion.
constexpr HighHalf kKoi8High = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,  // 80
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,  // 88
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,  // 90
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,  // 98
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,  // A0
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,  // A8
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,  // B0
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,  // B8
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,  // C0
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,  // C8
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,  // D0
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,  // D8
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,  // E0
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,  // E8
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,  // F0
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,  // F8
};

// Reverse map of a high half: (character, byte) sorted by character.
struct ReversePair {
    // Char is the sort key of the reverse map; Byte is the high byte, 0x80..0xFF, that shows it.
    char16_t Char;
    uint8_t Byte;
};
using ReverseMap = std::array<ReversePair, 128>;

// Pairs each character with its byte and sorts the pairs by character, so that Lookup can use
// lower_bound. The sort is stable, so if two bytes showed one character, the lower byte would be
// found.
constexpr ReverseMap MakeReverse(const HighHalf& high) {
    ReverseMap map{};
    for (size_t i = 0; i < 128; ++i) map[i] = {high[i], static_cast<uint8_t>(0x80 + i)};
    for (size_t i = 1; i < 128; ++i) {  // insertion sort, at compile time
        const ReversePair item = map[i];
        size_t j = i;
        for (; j > 0 && map[j - 1].Char > item.Char; --j) map[j] = map[j - 1];
        map[j] = item;
    }
    return map;
}

constexpr ReverseMap kCp1251Reverse = MakeReverse(kCp1251High);
constexpr ReverseMap kCp866Reverse = MakeReverse(kCp866High);

// A byte below 0x80 is its own character, which is why each table needs only the high half.
constexpr char16_t CharOf(const HighHalf& high, uint8_t byte) {
    return byte < 0x80 ? char16_t(byte) : high[byte - 0x80];
}

// A code point below 0x80 maps to itself without a search. Above U+FFFF no entry can match, since
// the map holds UTF-16 units. A miss gives kAnsiDefaultChar and sets mapped to false; mapped may
// be null.
uint8_t Lookup(const ReverseMap& map, char32_t cp, bool* mapped) noexcept {
    if (cp < 0x80) {
        if (mapped) *mapped = true;
        return static_cast<uint8_t>(cp);
    }
    if (cp <= 0xFFFF) {
        // The comparator takes the element first and the value second, as lower_bound requires;
        // the result is the first pair whose character is not below cp.
        auto it = std::lower_bound(map.begin(), map.end(), cp,
                                   [](const ReversePair& p, char32_t c) { return p.Char < c; });
        if (it != map.end() && it->Char == cp) {
            if (mapped) *mapped = true;
            return it->Byte;
        }
    }
    if (mapped) *mapped = false;
    return kAnsiDefaultChar;
}

// Linear search, called only by the compile-time table builders; it gives -1 when the page has no
// byte for the character.
constexpr int FindByte(const HighHalf& high, char16_t ch) {
    if (ch < 0x80) return ch;
    for (int i = 0; i < 128; ++i)
        if (high[i] == ch) return 0x80 + i;
    return -1;
}

// Simple case pairs of the characters that occur in these code pages: ASCII,
// the Cyrillic block U+0400..U+045F and Ґ/ґ. The tests check the derived tables
// against the Unicode case mapping of ICU for every byte.
constexpr char16_t UpperOf(char16_t ch) {
    // Each lower-case range lies a fixed distance above its upper-case range: 0x20 for the basic
    // block and 0x50 for the range from U+0450. Any other character comes back unchanged.
    if (ch >= u'a' && ch <= u'z') return ch - 0x20;
    if (ch >= 0x0430 && ch <= 0x044F) return ch - 0x20;
    if (ch >= 0x0450 && ch <= 0x045F) return ch - 0x50;
    if (ch == 0x0491) return 0x0490;
    return ch;
}
constexpr char16_t LowerOf(char16_t ch) {
    if (ch >= u'A' && ch <= u'Z') return ch + 0x20;
    if (ch >= 0x0410 && ch <= 0x042F) return ch + 0x20;
    if (ch >= 0x0400 && ch <= 0x040F) return ch + 0x50;
    if (ch == 0x0490) return 0x0491;
    return ch;
}

// For each of the 256 bytes, takes its character, maps its case and looks the result up in the
// same page. When the page has no byte for it, the byte stays as it is, so casing never yields a
// byte for another character.
template <bool Upper>
constexpr std::array<uint8_t, 256> MakeCaseTable(const HighHalf& high) {
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        const char16_t ch = CharOf(high, static_cast<uint8_t>(b));
        const int mappedByte = FindByte(high, Upper ? UpperOf(ch) : LowerOf(ch));
        table[b] = static_cast<uint8_t>(mappedByte < 0 ? b : mappedByte);
    }
    return table;
}

constexpr std::array<uint8_t, 256> kAnsiUpper = MakeCaseTable<true>(kCp1251High);

// Compile-time checks of the built table; a wrong table entry or case rule fails the build.
static_assert(kAnsiUpper[0xE0] == 0xC0 && kAnsiUpper[0xFF] == 0xDF && kAnsiUpper[0xB8] == 0xA8);
static_assert(kAnsiUpper['a'] == 'A' && kAnsiUpper['A'] == 'A');

// Byte maps 1251 <-> KOI8-R restricted to the 66 Cyrillic letters А..я, Ё, ё.
constexpr std::array<uint8_t, 256> MakeLetterMap(const HighHalf& from, const HighHalf& to) {
    // Starts from identity, so every byte below 0x80 and every non-letter maps to itself; only
    // bytes whose character is in the listed letter set take the target page's byte.
    std::array<uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        table[b] = static_cast<uint8_t>(b);
        const char16_t ch = CharOf(from, static_cast<uint8_t>(b));
        const bool letter = (ch >= 0x0410 && ch <= 0x044F) || ch == 0x0401 || ch == 0x0451;
        if (letter) table[b] = static_cast<uint8_t>(FindByte(to, ch));
    }
    return table;
}

constexpr std::array<uint8_t, 256> kCp1251ToKoi8 = MakeLetterMap(kCp1251High, kKoi8High);
constexpr std::array<uint8_t, 256> kKoi8ToCp1251 = MakeLetterMap(kKoi8High, kCp1251High);

static_assert(kCp1251ToKoi8[0xA8] == 0xB3 && kCp1251ToKoi8[0xE6] == 0xD6);

// A byte below 0x80 is copied. A high byte becomes its character through from and then a byte
// through to. The output therefore has exactly one byte per input byte.
std::string Recode(std::string_view text, const HighHalf& from, const ReverseMap& to) {
    std::string out(text.size(), '\0');
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        out[i] = static_cast<char>(b < 0x80 ? b : Lookup(to, from[b - 0x80], nullptr));
    }
    return out;
}

}  // namespace

char16_t Cp1251ToUnicode(uint8_t byte) noexcept { return CharOf(kCp1251High, byte); }

uint8_t UnicodeToCp1251(char32_t cp, bool* mapped) noexcept {
    // Fast path: U+0410..U+044F lie in one run starting at byte 0xC0, e.g. U+0415 gives 0xC0 + 5 =
    // 0xC5; every other code point goes through the binary search.
    if (cp >= 0x0410 && cp <= 0x044F) {  // the Russian letters, by far the most common
        if (mapped) *mapped = true;
        return static_cast<uint8_t>(0xC0 + (cp - 0x0410));
    }
    return Lookup(kCp1251Reverse, cp, mapped);
}

uint8_t AnsiUpperChar(uint8_t byte) noexcept { return kAnsiUpper[byte]; }

void AnsiUpperCaseBuffer(char* text, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>(kAnsiUpper[static_cast<uint8_t>(text[i])]);
}

std::string AnsiUpperCase(std::string_view text) {
    std::string out(text);
    AnsiUpperCaseBuffer(out.data(), out.size());
    return out;
}

// Each byte becomes one UTF-16 unit, so the result has the length of the text, and a NUL byte
// becomes U+0000.
std::u16string AnsiToWide(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = Cp1251ToUnicode(static_cast<uint8_t>(text[i]));
    return out;
}

// ASCII bytes are appended as they are. Any other byte is encoded by EncodeUtf8 into a four-byte
// buffer, and the length it returns is appended. The reserve assumes about two output bytes per
// input byte; the string grows if characters need more.
std::string AnsiToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            char buf[4];
            out.append(buf, EncodeUtf8(Cp1251ToUnicode(b), buf));
        }
    }
    return out;
}

// ASCII is handled inline; a lead byte of 0x80 or more goes to DecodeUtf8 with the end pointer, so
// a sequence cut at the end is not read past it.
std::string Utf8ToAnsi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    bool ended = false;  // a NUL was met: the rest is only checked, not converted
    while (p < end) {
        const uint8_t lead = static_cast<uint8_t>(*p);
        if (lead < 0x80) {
            if (lead == 0) ended = true;
            if (!ended) out.push_back(*p);
            ++p;
            continue;
        }
        const TUtf8Char c = DecodeUtf8(p, end);
        // A malformed sequence shows as the replacement character with length one; one such
        // sequence anywhere, even after a NUL, empties the whole result.
        if (c.CodePoint == kReplacementChar && c.Length == 1) return std::string();  // malformed
        p += c.Length;
        // A code point with no byte in the page, including any above U+FFFF, becomes
        // kAnsiDefaultChar, one byte per character.
        if (!ended) out.push_back(static_cast<char>(UnicodeToCp1251(c.CodePoint)));
    }
    return out;
}

// Both directions go through the character, so a byte whose character the other page lacks becomes
// kAnsiDefaultChar, and converting back does not restore it.
std::string AnsiToOem(std::string_view text) { return Recode(text, kCp1251High, kCp866Reverse); }
std::string OemToAnsi(std::string_view text) { return Recode(text, kCp866High, kCp1251Reverse); }

// The length never changes and each byte is mapped on its own, so the conversion runs in place
// over exactly n bytes.
void Cp1251ToKoi8(char* text, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>(kCp1251ToKoi8[static_cast<uint8_t>(text[i])]);
}

void Koi8ToCp1251(char* text, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<char>(kKoi8ToCp1251[static_cast<uint8_t>(text[i])]);
}

}  // namespace tolma
