// Word boxes of a page record: the postings of image terms keep each word's
// box in their tag and occurrence fields (tag = -(x1 + 65536 y1), occurrence
// = -(x2 + 65536 y2)); these are read back for one MFN as "x1,y1,x2,y2".
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/search/term_source.h"
#include "include/tolma64.h"

namespace tolma::gateway {

// The box text of one posting's tag and occurrence values.
std::string BoxText(uint32_t tag, uint32_t occurrence);

// Boxes of the words (separated by separator; a word with "$" is truncated
// there and matches every term beginning with it) under prefix, for the
// record mfn, from the context's inverted file. boxes is cleared first.
// Each different word is looked up once. With a budget, at most its
// MaxQueryWords different words are looked up, and the terms each visits
// and the postings read are charged to it (each word's walk one scan): at a
// bound the boxes found so far stand and the budget is marked Cut.
void CollectTermPostings(TDbSpace* space, std::string_view words, std::string_view prefix,
                         std::string_view separator, std::vector<std::string>& boxes, int32_t mfn,
                         TSearchBudget* budget = nullptr);

}  // namespace tolma::gateway
