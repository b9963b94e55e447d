// Small helpers shared by the selector families of the universal function:
// whole-text decimal reading, substrings counted in UTF-16 units, field
// references written as text, case folding of UTF-8 lines, and the check of
// names that arrive in selector arguments and become part of a path.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "include/tolma64.h"

class TPList;  // engine/foundation/text_list.h

namespace tolma {

// LoadParFile for a selector that names a database: answers its result (0,
// or kParFileMissing with the data folder in every entry); a parameter file
// that cannot be read or holds a key that is not a number ends the selector
// and the format run making the call (SelectorFailure).
int32_t LoadSelectorParFile(std::string_view name, TPList& list);

// The value of text as a whole signed decimal number ("+" or "-" allowed in
// front) that fits 32 bits; fallback for anything else, the empty text too.
int32_t DecimalOr(std::string_view text, int32_t fallback) noexcept;
// The same for 64 bits.
int64_t Decimal64Or(std::string_view text, int64_t fallback) noexcept;

// Drops the first `offset` UTF-16 units of utf8 (all when it is shorter) when
// offset > 0, then keeps the first `length` units when length > 0. A
// character above U+FFFF counts two; cutting inside it gives U+FFFD.
std::string Utf16Cut(std::string_view utf8, int64_t offset, int64_t length);

// A field reference written as text: tag, then optionally "^" code, "*"
// offset, "." length, "#" occurrence, in this order; each mark is the first
// occurrence of its character. With starCodeSpecial, a "*" right after "^"
// is the code and the offset mark is looked for after it.
struct TFieldRefText {
    int32_t Tag = 0;
    char Code = 0;              // 0: no code
    int32_t Offset = 0;
    int32_t Length = 0;
    bool HasOccurrence = false; // "#" present
    std::string_view OccurrenceText;  // text after "#"
};
TFieldRefText ParseFieldRefText(std::string_view text, bool starCodeSpecial);

// The subfield value of code in text ("*": the text before the first "^"),
// empty when absent.
std::string SubfieldOf(std::string_view text, char code);

// Lines of text cut at CR LF, CR or LF (no empty line after a final break).
std::vector<std::string> TextLines(std::string_view text);

// Unicode simple case folding of UTF-8 text, character by character (each
// character mapped to the lower case of its upper case); malformed bytes stay
// as they are. Used to compare lines without regard to case.
std::string FoldCaseUtf8(std::string_view text);

// Order of two UTF-8 texts without regard to case: folded forms by UTF-16
// units, then the texts themselves. -1, 0 or 1.
int CompareNoCase(std::string_view a, std::string_view b);

// True when a name from a selector argument may name a file below a known
// folder: not empty, not absolute (no leading "/" or "\", no drive "X:"),
// every component (split at "/" and "\") a plain name (no ".." or ".", no
// NUL, no empty component).
bool IsNameBelowFolder(std::string_view name) noexcept;

// A text from a field call that may answer null.
inline std::string TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// Byte-wise upper case of ASCII letters.
std::string AsciiUpper(std::string_view text);

}  // namespace tolma
