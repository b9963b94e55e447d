// Term generation from the index definition: every active line's format is run
// over a record slot, its output cut into segments and terms by the line's
// method (0..9), each term normalised and recorded with its posting.
#pragma once
#include <cstdint>
#include <string_view>

#include "engine/foundation/int_list.h"
#include "engine/foundation/text_list.h"
#include "include/tolma64.h"

namespace tolma {

// Longest term kept, in bytes (cut at a character boundary).
inline constexpr int64_t kMaxTermBytes = 253;

// The work lists of one term generation: output segments of one line and
// items of one segment (value = position).
struct TTermWorkLists {
    TPList FormatLines;
    TPList LineTerms;
};

// Runs every active index-definition line of space over the record in slot
// and appends each accepted term to terms (value = index of its posting in
// postings) and its posting to postings with the value postingValue. Both
// lists only grow. The context's output and format buffers are overwritten.
// Throws std::bad_alloc when memory cannot be had.
void GenerateRecordTerms(TDbSpace& space, int32_t slot, TPList& terms, TIfpPostingList& postings,
                         int32_t postingValue, TTermWorkLists& work);

// Clears list, then one item per line of text (CR, LF or CR LF end a line);
// item k (from 1) gets the value k.
void SplitLinesToTerms(std::string_view text, TPList& list);
// Appends every text between "<" and the next ">" with its ordinal (from 1);
// a ">" before the next "<" gives an empty item.
void SplitAngleTerms(std::string_view text, TPList& list);
// Appends every text between a pair of "/" with its ordinal (from 1):
// "/A//B/" gives A and B, "/A/B/" gives A only.
void SplitSlashTerms(std::string_view text, TPList& list);

// Fills words and rectangles from the record's image-word fields (tag
// FULL_TEXT_IMAGE_TAG of section Texts of the main ini, default 953; nothing
// without a main ini or for a tag below 1): a field text "rect word..." adds
// the part before the first blank to rectangles, the rest to words.
void AddFullTextImageTerms(TDbSpace& space, int32_t slot, TPList& words, TPList& rectangles);

// The tag and occurrence words of an image posting from a rectangle text
// "x1,y1,x2,y2": -(x1 + 65536 * y1) and -(x2 + 65536 * y2) in 32-bit two's
// complement, each number taken as its low 16 bits (0 when a piece is missing
// or not a decimal integer).
void ImageRectangleWords(std::string_view rectangle, uint32_t& tag, uint32_t& occurrence) noexcept;

// True when term passes the UTF-8 test of a generated term: sequences of one
// to four bytes whose further bytes are 10xxxxxx, none cut off by the end.
bool IsWellFormedTerm(std::string_view term) noexcept;

}  // namespace tolma
