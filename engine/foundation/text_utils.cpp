/*
 * Text helpers for the engine: percent encoding and decoding for URLs, escaping for HTML text and
 * attributes, 1-based substring search, cutting UTF-8 at a character boundary, wildcard matching,
 * expanding number ranges, zero padding, and strict parsing of decimal integers and floating
 * numbers. Each function works only on the view it is given and returns a new std::string or a
 * plain value. The one shared state is a process-wide atomic flag, set with SetDecodeSpecSimv;
 * UrlDecode reads it once per call.
 */
#include "engine/foundation/text_utils.h"

#include <atomic>
#include <charconv>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "engine/foundation/key_order.h"
#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Read and written with relaxed order: it is a lone switch, and no other data is published through
// it.
std::atomic<bool> g_decodeSpecSimv{false};

// Position of c in "0123456789ABCDEF", -1 for any other character.
inline int HexValue(char c) noexcept {
    // Only upper-case hex letters count, matching the digits UrlEncode writes.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline bool IsUrlSafe(unsigned char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

inline bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// One pattern of MatchWildcardList against the whole text.
bool MatchPattern(std::u16string_view pattern, std::u16string_view text) noexcept {
    // A "*" anywhere matches the rest of the text; "?" matches any one character. Example: "ab*"
    // matches "abxyz", and "a?" matches "ab" but not "abc" or "a".
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t p = pattern[i];
        if (p == u'*') return true;
        if (text.size() <= i) return false;
        if (p != u'?' && p != text[i]) return false;
        // At the last pattern character a longer text fails, so a pattern without "*" must match
        // the text's whole length.
        if (i + 1 == pattern.size() && text.size() > pattern.size()) return false;
    }
    return true;
}

// Splits a part of a range into (prefix before the first digit, number part).
void SplitPrefix(std::string_view part, std::string_view& prefix, std::string_view& number) {
    // Example: "AB12" gives prefix "AB" and number "12"; "12" gives an empty prefix.
    size_t i = 0;
    while (i < part.size() && !IsDigit(part[i])) ++i;
    prefix = part.substr(0, i);
    number = part.substr(i);
}

int32_t ParseInt32(std::string_view digits) {
    int32_t value = 0;
    // Only the overflow case fails here, because callers pass digits only; from_chars then reports
    // result_out_of_range and the whole list fails with std::out_of_range.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        throw std::out_of_range("number out of range in a number list: " + std::string(digits));
    return value;
}

// Appends what one item of ExpandNumberList expands to to out ("," first
// unless out is empty); generated counts the items that ranges produced.
void ExpandItem(std::string_view item, std::string& out, size_t& generated) {
    auto emit = [&out](std::string_view text) {
        if (!out.empty()) out.push_back(',');
        out.append(text);
    };
    // A range needs exactly one "-" with text on both sides; "-5", "5-", "1-2-3" and "7" are
    // copied as written.
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == item.size() ||
        item.find('-', dash + 1) != std::string_view::npos) {
        emit(item);
        return;
    }
    const std::string_view left = item.substr(0, dash);
    const std::string_view right = item.substr(dash + 1);
    std::string_view leftPrefix, leftNumber, rightPrefix, rightNumber;
    SplitPrefix(left, leftPrefix, leftNumber);
    SplitPrefix(right, rightPrefix, rightNumber);
    auto allDigits = [](std::string_view s) {
        for (char c : s)
            if (!IsDigit(c)) return false;
        return true;
    };
    // Both sides must have the same prefix and only digits after it. "A1-A3" expands, but "A1-B3"
    // and "A1x-A3" are kept as written.
    if (leftPrefix != rightPrefix || leftNumber.empty() != rightNumber.empty() ||
        !allDigits(leftNumber) || !allDigits(rightNumber)) {
        emit(item);
        return;
    }
    // Example: "A-A" gives "A".
    if (leftNumber.empty()) {  // both parts are the same text
        emit(left);
        return;
    }
    const int32_t a = ParseInt32(leftNumber);
    const int32_t b = ParseInt32(rightNumber);
    // A falling range such as "5-3" is kept as written, and "5-5" becomes "5".
    if (a > b) {
        emit(item);
        return;
    }
    if (a == b) {
        emit(left);
        return;
    }
    // Worked in 64 bits, so even "0-2147483647" counts 2147483648 items without overflow.
    // generated adds up over the whole list, so several ranges share one kMaxExpandedItems budget.
    const uint64_t count = static_cast<uint64_t>(static_cast<int64_t>(b) - a) + 1;
    if (count > kMaxExpandedItems - generated) {  // too large: keep the range as written
        emit(item);
        return;
    }
    generated += count;
    char digits[16];
    // Example: "A1-A3" appends "A1,A2,A3". The digits are written without leading zeros, so
    // "A01-A03" gives "A1,A2,A3".
    for (int64_t n = a; n <= b; ++n) {
        const auto result = std::to_chars(digits, digits + sizeof digits, n);
        if (!out.empty()) out.push_back(',');
        out.append(leftPrefix);
        out.append(digits, result.ptr);
    }
}

}  // namespace

void SetDecodeSpecSimv(bool on) noexcept { g_decodeSpecSimv.store(on, std::memory_order_relaxed); }
bool DecodeSpecSimv() noexcept { return g_decodeSpecSimv.load(std::memory_order_relaxed); }

// Only spaces are replaced; every other byte, "%" included, is copied unchanged.
std::string EncodeSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            out.append("%20");
        else
            out.push_back(c);
    }
    return out;
}

std::string UrlEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    // Letters and digits stay, a space becomes "%20" and every other byte becomes "%" plus two
    // upper-case hex digits. Example: "a/b" gives "a%2Fb".
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (IsUrlSafe(b)) {
            out.push_back(c);
        } else if (b == ' ') {
            out.append("%20");
        } else {
            out.push_back('%');
            out.push_back(kHexDigits[b >> 4]);
            out.push_back(kHexDigits[b & 0x0F]);
        }
    }
    return out;
}

std::string UrlDecode(std::string_view text) {
    const bool specSimv = DecodeSpecSimv();
    std::string out;
    out.reserve(text.size());
    // "+" becomes a space only after the first "%" escape, and so does the CR LF for "&". Example:
    // "a+b%20c+d" gives "a+b c d".
    bool escapeSeen = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // A "%" with fewer than two following characters ends decoding: "ab%4" gives "ab%4".
            if (text.size() - i < 3) {  // fewer than two characters follow: copy them as they are
                out.append(text.substr(i));
                break;
            }
            const int value = 16 * HexValue(text[i + 1]) + HexValue(text[i + 2]);
            out.push_back(static_cast<char>(static_cast<unsigned>(value) & 0xFF));
            i += 2;
            escapeSeen = true;
        } else if (c == '+') {
            out.push_back(escapeSeen ? ' ' : '+');
        } else if (c == '&' && escapeSeen && specSimv) {
            out.append("\r\n");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// The result is a 1-based position, with 0 for not found. A span opened by a double quote, an
// apostrophe or "|" is skipped up to the same character, so matches inside it are ignored. An
// unclosed span ends the search with 0.
size_t PosOutsideQuotes(std::string_view needle, std::string_view text) noexcept {
    if (needle.empty()) return 0;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' || c == '\'' || c == '|') {
            const size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) return 0;
            i = close + 1;
            continue;
        }
        if (c == needle[0] && text.compare(i, needle.size(), needle) == 0 && text.size() - i >= needle.size())
            return i + 1;
        ++i;
    }
    return 0;
}

// start and the result are both 1-based. Example: needle "b" in "abcb" from 3 searches from index
// 2 and answers 4.
size_t PosFrom(std::string_view needle, std::string_view text, int64_t start) noexcept {
    if (needle.empty() || start < 1 || start > static_cast<int64_t>(text.size())) return 0;
    const size_t found = text.find(needle, static_cast<size_t>(start - 1));
    return found == std::string_view::npos ? 0 : found + 1;
}

std::string TruncateUtf8(std::string_view text, int64_t n) {
    if (n < 0) return std::string();
    // A limit at or beyond the length returns the whole text without the UTF-8 check. A shorter
    // cut of invalid UTF-8 gives "".
    if (static_cast<uint64_t>(n) >= text.size()) return std::string(text);
    if (!IsValidUtf8(text)) return std::string();
    size_t end = static_cast<size_t>(n);
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

int CompareUtf8Str(std::string_view a, std::string_view b) noexcept { return CompareUtf8(a, b); }

uint8_t TranslateChar(uint8_t c, const uint8_t* table) noexcept {
    // The table is indexed by c - 1, so it covers bytes 1 .. 255 and byte 0 is always kept.
    if (table == nullptr || c == 0) return c;
    return table[c - 1];
}

namespace {

// One pass with each character replaced once, so an "&" that this function inserted is never
// escaped again.
std::string EscapeMarkup(std::string_view text, bool apostrophe) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&': out.append("&amp;"); break;
            case '"': out.append("&quot;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            // The apostrophe is escaped only for attribute text; otherwise it falls through and is
            // copied.
            case '\'':
                if (apostrophe) {
                    out.append("&#39;");
                    break;
                }
                [[fallthrough]];
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace

// The four replacement passes of the system ("&" first, never rescanning what
// it inserted) give the same text as one pass over the characters.
std::string HtmlEscape(std::string_view text) { return EscapeMarkup(text, false); }

// Like HtmlEscape, and also writes an apostrophe as "&#39;".
std::string HtmlAttributeEscape(std::string_view text) { return EscapeMarkup(text, true); }

bool MatchWildcardList(std::u16string_view patterns, std::u16string_view text) noexcept {
    size_t start = 0;
    for (;;) {
        // Patterns are separated by "|" and the first match wins. A trailing "|" ends the list
        // without testing an empty pattern after it.
        const size_t bar = patterns.find(u'|', start);
        const std::u16string_view pattern =
            patterns.substr(start, bar == std::u16string_view::npos ? std::u16string_view::npos
                                                                   : bar - start);
        if (MatchPattern(pattern, text)) return true;
        if (bar == std::u16string_view::npos || bar + 1 == patterns.size()) return false;
        start = bar + 1;
    }
}

std::string ExpandNumberList(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    // All spaces are dropped first, so "1 - 3, 5" reads as "1-3,5".
    for (char c : text)
        if (c != ' ') compact.push_back(c);
    std::string out;
    size_t generated = 0;
    size_t start = 0;
    while (start <= compact.size()) {
        size_t comma = compact.find(',', start);
        if (comma == std::string::npos) comma = compact.size();
        // Empty items between commas, as in "1,,2" or a trailing ",", are skipped.
        if (comma > start)
            ExpandItem(std::string_view(compact).substr(start, comma - start), out, generated);
        start = comma + 1;
    }
    return out;
}

std::string ZeroPad(int32_t width, int64_t number) {
    if (width <= 0) return std::string();
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, number);
    const std::string_view text(digits, static_cast<size_t>(result.ptr - digits));
    const size_t w = static_cast<size_t>(width);
    // When the number is too long only its last width characters are kept. Example: width 3 turns
    // 12345 into "345" and 7 into "007".
    if (text.size() >= w) return std::string(text.substr(text.size() - w));
    std::string out(w - text.size(), '0');
    out.append(text);
    return out;
}

bool ParseDecimalInt32(std::string_view text, int32_t& value, DecimalRange range) noexcept {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i >= text.size()) return false;
    // Only the Int32 range lets a negative number reach -2147483648; any other range stops both
    // signs at magnitude 2147483647.
    const int64_t limit = negative && range == DecimalRange::Int32 ? 0x80000000LL : 0x7FFFFFFFLL;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        // v never exceeds limit before this step, so v * 10 + 9 always fits in int64.
        v = v * 10 + (text[i] - '0');
        if (v > limit) return false;
    }
    // "", "+" and "-" fail before this point; value is written only on success.
    value = static_cast<int32_t>(negative ? -v : v);
    return true;
}

long double StrToFloatDefZero(std::string_view text) noexcept {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && text[begin] == ' ') ++begin;
    while (end > begin && text[end - 1] == ' ') --end;
    std::string_view number = text.substr(begin, end - begin);
    // Check the grammar first: from_chars alone would accept "inf", "nan" and hex.
    size_t i = 0;
    bool negative = false;
    // The sign is handled here because from_chars does not accept a leading "+"; parsing starts
    // after it and the result is negated afterwards.
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative = number[i++] == '-';
    const size_t mantissa = i;
    size_t digitCount = 0;
    while (i < number.size() && IsDigit(number[i])) ++i, ++digitCount;
    if (i < number.size() && number[i] == '.') {
        ++i;
        while (i < number.size() && IsDigit(number[i])) ++i, ++digitCount;
    }
    // At least one digit is needed in the integer or fraction part, so "." and "e5" give 0.
    if (digitCount == 0) return 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
        const size_t exponentDigits = i;
        while (i < number.size() && IsDigit(number[i])) ++i;
        // An "e" without exponent digits, as in "1e" or "1e+", makes the whole text 0.
        if (i == exponentDigits) return 0;
    }
    if (i != number.size()) return 0;
    long double value = 0;
    const char* first = number.data() + mantissa;
    const char* last = number.data() + number.size();
    // Anything that from_chars does not consume to the end, or a range error, gives 0 rather than
    // a partial value. Example: " -1.5e3 " gives -1500.
    const auto [ptr, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (error != std::errc() || ptr != last) return 0;
    return negative ? -value : value;
}

}  // namespace tolma
