// The "++" selectors of the universal function: the record as plain text
// lines ("++0"), a text from its first capitalised word ("++A"), repeated
// time-stamped entries thinned out ("++B") and the global counter ("++C").
#pragma once
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable DoublePlusSelectors();

// The text from its first capital letter that begins a run of at least four
// letters of one kind (all below code 128 in the ANSI code page, or all
// above), single blanks between words passed over; empty when there is none.
std::string FromFirstCapitalWord(std::string_view text);

}  // namespace tolma
