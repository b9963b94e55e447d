// Binary resources kept URL-encoded in a record field: the bytes decoded for
// command 3, and the image tags by which a formatted record asks command 3
// for them.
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

// Replaces each marker "[[" + 0..4 digits + "]]" of text by an image tag whose
// address asks command 3 for the binary resource of that occurrence of the
// record mfn in the database dbFileName, through the gateway address alias.
void MakeBinaryResourceImgTag(std::string& text, int32_t mfn, std::string_view alias,
                              std::string_view dbFileName);

}  // namespace tolma::gateway
