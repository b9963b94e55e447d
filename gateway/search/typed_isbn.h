// ISBNs typed with hyphens in a search form's words box: the catalogue holds
// an ISBN whole (9780814727355) whether or not its record writes hyphens, so
// one typed with them (978-0-8147-2735-5) is searched whole.
#pragma once
#include <string>
#include <string_view>

namespace tolma::gateway {

// text with every ISBN written with hyphens joined into its digits: a run of
// digits parted by single hyphens (the last digit may be an "X"), standing
// apart (no letter, digit or hyphen next to it), whose digits without the
// hyphens are an ISBN-10 or ISBN-13 with its right check digit. Other runs
// (a span of years "1950-1955", an ISSN, a number whose check digit is
// wrong) stay as typed.
std::string JoinTypedIsbns(std::string_view text);

}  // namespace tolma::gateway
