// Checks, matching and keys of the universal function: ISBN/ISSN/EAN-13
// check digits ("C"), IPv4 masks (":"), wildcard patterns ("="), membership
// in a list with ranges ("W"), word keys ("B", ","), random numbers ("R")
// and the words of a text ("+9G").
#pragma once
#include <string>
#include <string_view>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable CheckSelectors();

// "0" when the EAN-13 check digit of number (hyphens removed) is right.
std::string UniforCheckEan13(std::string_view number);
// True when the address matches the mask part by part ("*" any part).
bool UniforMatchIpMask(std::string_view mask, std::string_view address);

}  // namespace tolma
