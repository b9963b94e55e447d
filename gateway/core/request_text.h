// Request values made safe where they land: markup and control characters
// blanked, malformed UTF-8 bytes marked, values escaped for a query string.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tolma::gateway {

// Every byte below 32 becomes replacement, and every "<" or ">" that is not
// part of "<.>" or of a one-letter tag such as "<b>" (see the source for the
// exact rule, applied left to right on the text as changed so far).
std::string ReplaceMarkupChars(std::string_view text, char replacement);
// The same rule in place, from byte from on: the bytes before it stand as
// they are (a text that was blanked already and grew at its end needs the
// rule again only from two bytes before its old end).
void BlankMarkupChars(std::string& text, size_t from, char replacement) noexcept;

// A request value made safe to keep: each malformed UTF-8 byte becomes "?",
// then markup and control characters become blanks. The text keeps its length
// and every byte that was well formed keeps its offset.
std::string CleanRequestText(std::string_view text);
// The same in place; wellFormed tells whether text is well-formed UTF-8
// already (IsValidUtf8), which the caller often knows.
void CleanRequestTextInPlace(std::string& text, bool wellFormed) noexcept;
// Each malformed UTF-8 byte of text from byte from on becomes "?"; from
// must begin a character.
void MarkMalformedBytes(std::string& text, size_t from) noexcept;

// A value made safe to stand in a query string without changing what it
// reads as, while staying as it is in a form field: "%", "&", "=", "+", "#",
// ";", "?", blanks and control bytes become "%" and two upper-case
// hexadecimal digits; every other byte is copied.
std::string QueryValueEscape(std::string_view text);

}  // namespace tolma::gateway
