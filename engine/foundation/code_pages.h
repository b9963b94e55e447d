// The single-byte code pages of the system, as built-in tables (never the process
// locale, never iconv): Windows-1251 (the "ANSI" code page, with its upper- and
// lower-casing), CP866 (the "OEM" code page) and KOI8-R, and the conversions
// between them, UTF-16 and UTF-8. Every function is stateless and thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma {

// Character put for a code point that a single-byte code page cannot show.
inline constexpr uint8_t kAnsiDefaultChar = '?';

// ---- Windows-1251 ("ANSI") -------------------------------------------------------

// The Unicode character of a Windows-1251 byte. Every byte maps; the byte 0x98,
// which the code page leaves unassigned, maps to U+0098 so that it survives a
// round trip.
char16_t Cp1251ToUnicode(uint8_t byte) noexcept;

// The Windows-1251 byte of a code point, or kAnsiDefaultChar when the code page
// has none (mapped, when given, tells which).
uint8_t UnicodeToCp1251(char32_t cp, bool* mapped = nullptr) noexcept;

// Single-byte upper-casing of Windows-1251 (the system's "ANSI" casing): the
// simple Unicode upper-case mapping of the byte's character, kept only when the
// result has a code in the page. а..я -> А..Я, ё -> Ё, the other Cyrillic
// letters of the page, and ASCII a..z -> A..Z.
uint8_t AnsiUpperChar(uint8_t byte) noexcept;

// Upper-case n bytes of Windows-1251 text in place.
void AnsiUpperCaseBuffer(char* text, size_t n) noexcept;
std::string AnsiUpperCase(std::string_view text);

// Windows-1251 text to UTF-16: one unit per byte, every byte converted (NUL too).
std::u16string AnsiToWide(std::string_view text);

// Windows-1251 text to UTF-8 (AnsiToWide, then UTF-8); every byte converted.
std::string AnsiToUtf8(std::string_view text);

// UTF-8 text to Windows-1251. A character without a code in the page becomes
// kAnsiDefaultChar (one per character, also for one above U+FFFF). Text that is
// not well-formed UTF-8 gives the empty text. The result ends before the first
// NUL character.
std::string Utf8ToAnsi(std::string_view text);

// ---- CP866 ("OEM") ---------------------------------------------------------------

// Byte-for-byte conversion between the ANSI and the OEM code page through their
// characters; a character that the target page lacks becomes kAnsiDefaultChar.
// The result has the length of the text.
std::string AnsiToOem(std::string_view text);
std::string OemToAnsi(std::string_view text);

// ---- KOI8-R ----------------------------------------------------------------------

// Convert the 66 Cyrillic letters (А..я, Ё, ё) between Windows-1251 and KOI8-R in
// place, over n bytes; every other byte stays as it is.
void Cp1251ToKoi8(char* text, size_t n) noexcept;
void Koi8ToCp1251(char* text, size_t n) noexcept;

}  // namespace tolma
