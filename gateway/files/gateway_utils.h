// Small routines that several gateway commands share: URL decoding into bytes,
// blanking of markup characters, page character-set detection, content type
// by file extension, fetching a URL into a file and binary-resource image
// tags.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolma::gateway {

// Decodes text into buffer, which must hold at least 2 × text.size() bytes:
// "%" and two characters a, b give the low 8 bits of 16 × d(a) + d(b), where d
// is the position in "0123456789ABCDEF" or -1 (lower-case digits count -1);
// "&" gives CR LF; "+" a blank; every other character its byte. A "%" with
// fewer than two characters after it is written as it stands, and so are they.
// Answers the number of bytes written.
size_t UrlDecodeToBuffer(std::string_view text, char* buffer) noexcept;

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

// "utf-8", "koi8-r" or "windows-1251" from the first "charset=" of the page
// (letter case ignored); "windows-1251" when there is none.
std::string DetectCharset(std::string_view page);

// Content type for a file name by its extension (the text from its last ".",
// letter case ignored); "text/plain" for any other or none.
std::string ContentTypeByExtension(std::string_view fileName);

// Fetches url (http, https or ftp) into file: written beside it first and
// renamed into place only when the whole body arrived. True on success.
// followRedirects false: a redirect answer is a failure (the URL named by
// the request is the one fetched). A body longer than maxBytes is a failure
// too. allowPrivate false: every address connected to must be outward (not
// reserved, not the host's own; checked when connecting, whatever the name
// resolved to before).
inline constexpr uint64_t kDefaultFetchMaxBytes = 8u << 20;
bool DownloadUrlToFile(const std::string& url, const std::string& file, bool followRedirects = true,
                       uint64_t maxBytes = kDefaultFetchMaxBytes, bool allowPrivate = true);

// Replaces each marker "[[" + 0..4 digits + "]]" of text by an image tag whose
// address asks command 3 for the binary resource of that occurrence of the
// record mfn in the database dbFileName, through the gateway address alias.
void MakeBinaryResourceImgTag(std::string& text, int32_t mfn, std::string_view alias,
                              std::string_view dbFileName);

}  // namespace tolma::gateway
