// Small stateless text routines shared by the format functions, the format
// loader, the word splitter and the search: URL coding, substring positions,
// UTF-8 shortening and comparison, HTML escaping, wildcard lists, number lists,
// zero padding and text-to-number conversion. Internal text is UTF-8 in byte
// strings; positions count from 1, 0 meaning not found.
// (Code-page conversions: code_pages.h; case mapping: unicode_case.h.)
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma {

// ---- URL coding ------------------------------------------------------------------

// Switch of UrlDecode: "&" after an escape decodes as CR LF. Off at start; the
// gateway sets it once from its server ini before it handles requests.
void SetDecodeSpecSimv(bool on) noexcept;
bool DecodeSpecSimv() noexcept;

// Every space becomes "%20"; everything else is copied.
std::string EncodeSpaces(std::string_view text);

// A..Z, a..z and 0..9 are copied; a space becomes "%20"; every other byte becomes
// "%" and two upper-case hexadecimal digits («a b/é» with é = 0xE9 gives
// «a%20b%2F%E9»; NUL gives «%00»).
std::string UrlEncode(std::string_view text);

// Decodes "%" followed by two characters h1 h2 into the byte 16 × d(h1) + d(h2)
// (low 8 bits), where d is the position in "0123456789ABCDEF" and -1 for any
// other character, lower-case hex digits included («%4a» gives "?"). After the
// first such escape "+" decodes as a space and, with DecodeSpecSimv on, "&" as
// CR LF; before it both are copied. A "%" with fewer than two characters after it
// is copied with them unchanged (the decoder never reads past the text).
std::string UrlDecode(std::string_view text);

// ---- Positions -------------------------------------------------------------------

// First position of needle in text outside quoted stretches: a double quote, an
// apostrophe or a vertical bar opens a stretch that the same character closes;
// an unclosed stretch hides the rest of the text. 0 for none or an empty needle.
size_t PosOutsideQuotes(std::string_view needle, std::string_view text) noexcept;

// Position of the first occurrence of needle that begins at or after start;
// 0 when start < 1, start > length of text, none, or an empty needle.
size_t PosFrom(std::string_view needle, std::string_view text, int64_t start) noexcept;

// ---- UTF-8 -----------------------------------------------------------------------

// Text of at most n bytes: a text that fits is returned as it is; a longer one
// loses whole characters from its end until it fits (never a cut sequence). A
// longer text that is not well-formed UTF-8 gives the empty text; so does n < 0.
std::string TruncateUtf8(std::string_view text, int64_t n);

// Dictionary order of two UTF-8 texts (CompareUtf8 of key_order.h): UTF-16 code
// units, unsigned, a common prefix ordering the shorter first. -1, 0 or 1.
int CompareUtf8Str(std::string_view a, std::string_view b) noexcept;

// ---- Tables, HTML, wildcards -----------------------------------------------------

// With no table, c; otherwise the table's entry c - 1 (the 256-byte table's first
// entry translates code 1); code 0 translates to itself.
uint8_t TranslateChar(uint8_t c, const uint8_t* table) noexcept;

// "&" becomes "&amp;" (first, never rescanning what it inserts), then '"' becomes
// "&quot;", "<" "&lt;" and ">" "&gt;".
std::string HtmlEscape(std::string_view text);

// HtmlEscape, and "'" becomes "&#39;": text safe inside an attribute value
// whichever quote encloses it.
std::string HtmlAttributeEscape(std::string_view text);

// True when one of the "|"-separated patterns matches text (UTF-16 units, exact,
// no case folding): "*" matches the rest of the text (also an empty rest), "?" any
// one character; a pattern without "*" must match the whole text. An empty
// pattern (empty list, leading "|", "||") matches every text; a final "|" adds no
// empty pattern.
bool MatchWildcardList(std::u16string_view patterns, std::u16string_view text) noexcept;

// ---- Numbers ---------------------------------------------------------------------

// Most items ExpandNumberList generates from ranges in one call. A range that
// would pass it is output unchanged, as written.
inline constexpr size_t kMaxExpandedItems = 100000;

// Turns a comma list with ranges into a comma list of single items, spaces
// removed and empty items dropped: «p1-p3, 7, x-y, 10-8» gives «p1,p2,p3,7,x-y,10-8».
// A range is prefix + number "-" the same prefix + a larger number; it expands to
// prefix + each number (leading zeros lost). Anything else is output unchanged.
// Throws std::out_of_range when a number part is beyond the signed 32-bit range.
std::string ExpandNumberList(std::string_view text);

// Decimal text of number, cut to its last width characters or padded in front
// with "0" to width characters; width <= 0 gives the empty text.
std::string ZeroPad(int32_t width, int64_t number);

// Which signed decimals ParseDecimalInt32 takes.
enum class DecimalRange {
    Int32,      // -2147483648 .. 2147483647
    Symmetric,  // -2147483647 .. 2147483647 (a magnitude above 2147483647 is refused)
};

// A whole decimal number: an optional sign ("+" or "-") then one or more digits
// "0".."9", nothing else (no blanks). Answers false, leaving value unchanged, for
// anything else, the empty text and a lone sign included, and for a number outside
// range.
bool ParseDecimalInt32(std::string_view text, int32_t& value,
                       DecimalRange range = DecimalRange::Int32) noexcept;

// The decimal number of text: optional blanks, optional sign, digits with an
// optional "." (at least one digit), optional exponent (e or E, optional sign,
// digits), optional blanks; independent of the locale. 0 for anything else, the
// empty text and a value beyond the range of long double.
long double StrToFloatDefZero(std::string_view text) noexcept;

}  // namespace tolma
