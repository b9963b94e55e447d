#include "engine/format/unifor/unifor_text_utils.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/format/unifor/unifor_helpers.h"
#include "engine/foundation/code_pages.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/unicode_case.h"
#include "engine/foundation/utf8.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

struct TRomanDigit {
    const char* Text;
    int Value;
};
constexpr TRomanDigit kRoman[] = {{"M", 1000}, {"CM", 900}, {"D", 500}, {"CD", 400}, {"C", 100},
                                  {"XC", 90},  {"L", 50},   {"XL", 40}, {"X", 10},   {"IX", 9},
                                  {"V", 5},    {"IV", 4},   {"I", 1}};

// UTF-16 units of well-formed UTF-8 text; empty for malformed text.
std::u16string Units(std::string_view text) { return IsValidUtf8(text) ? Utf8ToUtf16(text) : std::u16string(); }

void RepeatNumber(UniforCall& call) { call.Result = std::to_string(call.RepeatNumber); }

// Paths may be written in either style: a backslash and "/" both separate
// folders; ":" ends a drive.
bool IsFolderSeparator(char c) { return c == '\\' || c == '/'; }
size_t LastSeparator(std::string_view path) { return path.find_last_of("\\/:"); }

void FileName(UniforCall& call) {
    const std::string_view path = call.Rest();
    const size_t cut = LastSeparator(path);
    call.Result = cut == std::string_view::npos ? path : path.substr(cut + 1);
}

void Directory(UniforCall& call) {
    const std::string_view path = call.Rest();
    const size_t cut = LastSeparator(path);
    if (cut != std::string_view::npos) call.Result = path.substr(0, cut + 1);
}

void Extension(UniforCall& call) {
    const std::string_view path = call.Rest();
    const size_t cut = LastSeparator(path);
    const size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && (cut == std::string_view::npos || dot > cut)) call.Result = path.substr(dot);
}

void Drive(UniforCall& call) {
    const std::string_view path = call.Rest();
    if (path.size() >= 2 && path[1] == ':') {
        call.Result = path.substr(0, 2);
    } else if (path.size() >= 2 && IsFolderSeparator(path[0]) && IsFolderSeparator(path[1])) {
        // A share: everything before the separator that ends its second component.
        const size_t share = path.find_first_of("\\/", 2);
        const size_t end = share == std::string_view::npos ? share : path.find_first_of("\\/", share + 1);
        call.Result = path.substr(0, end);
    }
}

void Length(UniforCall& call) { call.Result = std::to_string(Units(call.Rest()).size()); }

// "+96" m spec "#" text: a substring counted in characters from the start
// (m "0") or from the end.
void Substring(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t hash = rest.find('#');
    if (rest.empty()) return;
    if (hash == std::string_view::npos) {
        call.Result = rest.substr(1);
        return;
    }
    const char m = rest[0];
    std::string_view spec = rest.substr(1, hash - 1);
    const std::u16string text = Units(rest.substr(hash + 1));
    const int64_t length = static_cast<int64_t>(text.size());
    int64_t offset = 0;
    if (!spec.empty() && spec[0] == '*') {
        const size_t dot = spec.find('.');
        offset = DecimalOr(spec.substr(1, dot == std::string_view::npos ? std::string_view::npos : dot - 1), 0);
        spec = dot == std::string_view::npos ? std::string_view() : spec.substr(dot);
    }
    int64_t count = !spec.empty() && spec[0] == '.' ? DecimalOr(spec.substr(1), -1) : -1;
    offset = std::clamp<int64_t>(offset, 0, length);
    std::u16string piece;
    if (m == '0') {
        piece = text.substr(static_cast<size_t>(offset), count < 0 ? std::u16string::npos : static_cast<size_t>(count));
    } else {
        if (count != -1 && offset + count > length) count = length - offset;
        if (count == -1) {
            piece = text.substr(0, static_cast<size_t>(length - offset));
        } else if (count > 0) {
            piece = text.substr(static_cast<size_t>(length - offset - count), static_cast<size_t>(count));
        }
    }
    call.Result = Utf16ToUtf8(piece);
}

void Upper(UniforCall& call) { call.Result = Utf8UpperCase(call.Rest()); }

// "+98" a b text: character a replaced by b.
void ReplaceCharacter(UniforCall& call) {
    std::u16string units = Units(call.Rest());
    if (units.size() < 2) return;
    const char16_t from = units[0];
    const char16_t to = units[1];
    units.erase(0, 2);
    for (char16_t& c : units) {
        if (c == from) c = to;
    }
    call.Result = Utf16ToUtf8(units);
}

// "+9B" a b text: byte a replaced by b.
void ReplaceByte(UniforCall& call) {
    const std::string_view rest = call.Rest();
    if (rest.size() <= 2) {
        call.Result = rest;
        return;
    }
    call.Result = rest.substr(2);
    for (char& c : call.Result) {
        if (c == rest[0]) c = rest[1];
    }
}

// As "%.15g" writes it in the C locale: "." whatever locale the host set.
std::string GeneralNumber(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return std::string(buffer, written.ptr);
}

// "+9E" number: bytes as "b", "Kb" or "Mb".
void ByteSize(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const int32_t v = DecimalOr(rest, 0);
    if (v <= 0) {
        call.Result = "0";
    } else if (v < 1000) {
        call.Result = std::string(rest) + " b";
    } else if (v < 1000000) {
        call.Result = GeneralNumber(v / 1000.0) + " Kb";
    } else {
        call.Result = GeneralNumber((v / 1000) / 1000.0) + " Mb";
    }
}

// "+9F" code: the character of an 8-bit code.
void CharacterOfCode(UniforCall& call) {
    const uint8_t code = static_cast<uint8_t>(DecimalOr(call.Rest(), 63) & 0xFF);
    if (code != 0) call.Result = AnsiToUtf8(std::string(1, static_cast<char>(code)));
}

// "+9H" d text: the text without its first d.
void DropFirst(UniforCall& call) {
    const std::string_view rest = call.Rest();
    if (rest.empty()) return;
    const std::string_view text = rest.substr(1);
    const size_t at = text.find(rest[0]);
    if (at == std::string_view::npos || at + 1 == text.size()) return;
    call.Result = std::string(text.substr(0, at)) + std::string(text.substr(at + 1));
}

// "+9I" d from d e to e text: every from replaced by to, ignoring case.
// Whether the (valid) UTF-8 text holds only characters that no other
// character upper-cases to: ASCII other than letters and the C1 controls.
// Found ignoring case, such a text is found only as it is written.
bool HasOnlyUncasedCharacters(std::string_view text) noexcept {
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char32_t c = NextUtf8(p, end);
        const bool asciiLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (asciiLetter || c > 0x9F) return false;
    }
    return true;
}

void ReplaceNoCase(UniforCall& call) {
    std::string_view rest = call.Rest();
    if (rest.empty()) return;
    std::string_view after = rest.substr(1);
    const size_t close = after.find(rest[0]);
    if (close == std::string_view::npos) {
        call.Result = after;
        return;
    }
    const std::string_view from = after.substr(0, close);
    after = after.substr(close + 1);
    if (from.empty() || after.empty()) {
        call.Result = after;
        return;
    }
    const char e = after[0];
    const std::string_view tail = after.substr(1);
    const size_t toEnd = tail.find(e);
    if (toEnd == std::string_view::npos) {
        call.Result = tail;
        return;
    }
    const std::string_view source = tail.substr(toEnd + 1);
    // A text that does not hold a needle of such characters is the answer
    // as it is (a format cleans its fields of a control character this way).
    if (IsValidUtf8(from) && IsValidUtf8(source) && HasOnlyUncasedCharacters(from) &&
        source.find(from) == std::string_view::npos) {
        call.Result = source;
        return;
    }
    const std::u16string to = Utf8ToUtf16(tail.substr(0, toEnd));
    std::u16string text = Utf8ToUtf16(source);
    std::u16string needle = Utf8ToUtf16(from);
    UpperCaseUtf16(needle);
    size_t position = 0;
    for (int done = 0; done < kMaxReplacements; ++done) {
        std::u16string upper = text;  // same number of units as text
        UpperCaseUtf16(upper);
        const size_t at = upper.find(needle, position);
        if (at == std::u16string::npos) break;
        text.replace(at, needle.size(), to);
        position = at + to.size();
    }
    call.Result = Utf16ToUtf8(text);
}

void RomanValue(UniforCall& call) {
    if (!call.Rest().empty()) call.Result = std::to_string(RomanToInt(AsciiUpper(call.Rest())));
}

void RomanNumeral(UniforCall& call) {
    if (!call.Rest().empty()) call.Result = IntToRoman(DecimalOr(call.Rest(), 0));
}

// "+9S" d sub d text: position of sub in text, ignoring case.
void PositionNoCase(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t close = rest.empty() ? std::string_view::npos : rest.find(rest[0], 1);
    if (close == std::string_view::npos) {
        call.Result = "0";
        return;
    }
    const std::u16string sub = Utf8ToUtf16(Utf8UpperCase(rest.substr(1, close - 1)));
    const std::u16string text = Utf8ToUtf16(Utf8UpperCase(rest.substr(close + 1)));
    const size_t at = sub.empty() ? std::u16string::npos : text.find(sub);
    call.Result = std::to_string(at == std::u16string::npos ? 0 : at + 1);
}

// "+9T" a "/" b: the numbers a..b, zero-padded to the width of a, as lines.
void NumberRange(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        call.Result = rest;
        return;
    }
    const int64_t a = Decimal64Or(rest.substr(0, slash), 0);
    const int64_t b = Decimal64Or(rest.substr(slash + 1), 0);
    const int32_t width = static_cast<int32_t>(std::min<size_t>(slash, 64));
    int64_t lines = 0;
    for (int64_t n = a; n <= b && lines < kMaxRangeLines; ++n, ++lines) {
        const std::string line = ZeroPad(width, n);
        if (line.empty()) continue;
        if (!call.Result.empty()) call.Result += '\r';
        call.Result += line;
        if (n == INT64_MAX) break;
    }
}

void Constant64(UniforCall& call) { call.Result = "64"; }

// "+9Z" n: the whole text of field n in directory order.
void FieldByNumber(UniforCall& call) {
    if (call.Context == nullptr) return;
    const int32_t n = DecimalOr(call.Rest(), 1);
    if (n < 1 || n > SlotFieldCount(*call.Context, call.Slot)) return;
    call.Result = TextOrEmpty(SlotField(*call.Context, call.Slot, n, ""));
}

constexpr UniforSelector kRows[] = {
    {"+90", RepeatNumber},     // the repeat number
    {"+91", FileName},         // file name of a path
    {"+92", Directory},        // directory of a path
    {"+93", Extension},        // extension of a path
    {"+94", Drive},            // drive or share of a path
    {"+95", Length},           // length in characters
    {"+96", Substring},        // substring in characters
    {"+97", Upper},            // upper case
    {"+98", ReplaceCharacter}, // character replacement
    {"+9B", ReplaceByte},      // byte replacement
    {"+9E", ByteSize},         // byte count as readable text
    {"+9F", CharacterOfCode},  // character of an 8-bit code
    {"+9H", DropFirst},        // text without its first d
    {"+9I", ReplaceNoCase},    // replace ignoring case
    {"+9R", RomanValue},       // value of a Roman numeral
    {"+9S", PositionNoCase},   // position ignoring case
    {"+9T", NumberRange},      // number range as lines
    {"+9V", Constant64},       // "64"
    {"+9X", RomanNumeral},     // number as a Roman numeral
    {"+9Z", FieldByNumber},    // field by directory number
};

}  // namespace

std::string IntToRoman(int64_t value) {
    std::string out;
    for (const TRomanDigit& digit : kRoman) {
        while (value >= digit.Value && out.size() < kMaxRomanLength) {
            out += digit.Text;
            value -= digit.Value;
        }
    }
    if (out.size() > kMaxRomanLength) out.resize(kMaxRomanLength);
    return out;
}

int64_t RomanToInt(std::string_view numeral) {
    size_t entry = 0;
    size_t at = 0;
    int64_t total = 0;
    while (at < numeral.size()) {
        while (entry < std::size(kRoman) && numeral.substr(at, std::strlen(kRoman[entry].Text)) != kRoman[entry].Text) {
            ++entry;
        }
        if (entry == std::size(kRoman)) return -1;
        total += kRoman[entry].Value;
        at += std::strlen(kRoman[entry].Text);
        if (total > static_cast<int64_t>(kMaxRomanLength) * 1000) return -1;
    }
    return total >= 1 && IntToRoman(total) == numeral ? total : -1;
}

UniforSelectorTable TextUtilSelectors() { return kRows; }

}  // namespace tolma
