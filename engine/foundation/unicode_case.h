// Unicode case mapping of the system: the simple one-to-one mapping of ICU, by
// code point (characters above U+FFFF included), for single characters, UTF-16
// text and UTF-8 text. Stateless and thread-safe.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tolma {

// Simple upper-/lower-case mapping of one code point (itself when it has none).
char32_t UnicodeUpper(char32_t cp) noexcept;
char32_t UnicodeLower(char32_t cp) noexcept;

// Upper-cases UTF-16 text in place, character by character; a surrogate pair
// is mapped as one character, an unpaired surrogate is left as it is. The
// number of units never changes.
void UpperCaseUtf16(std::u16string& text) noexcept;

// The upper-/lower-case form of UTF-8 text. Text that is not well-formed UTF-8
// gives the empty text. The byte length may change (ı, 2 bytes, becomes I).
std::string Utf8UpperCase(std::string_view text);
std::string Utf8LowerCase(std::string_view text);

// Upper-cases the first length bytes of data in place and answers the new
// length, which never exceeds length: an upper-case form that is longer in bytes
// is cut after its last whole character that fits; text that is not well-formed
// UTF-8 becomes empty (0). Nothing is written beyond data + length.
size_t UpperCaseUtf8InPlace(char* data, size_t length);

// The same for a NUL-terminated buffer: the result replaces the buffer's text
// within its former length and is NUL-terminated there. Nothing happens to an
// empty buffer or a null pointer.
void UpperCaseUtf8Buffer(char* buffer);

}  // namespace tolma
