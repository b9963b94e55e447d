// Term and posting selectors on the call's database or another one: "J"
// (postings of a term), "+3J" (postings of a term or of every term beginning
// with a text) and "+P" (MFN, tag or occurrence of a term's first posting).
#pragma once
#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable TermPostingSelectors();

}  // namespace tolma
