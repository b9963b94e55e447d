// Table files beside the database: "+K" looks a key up in a table of
// (value, key) line pairs sorted by key, "+L" lists which beginnings of a key
// stand as lines of a table, as one field text with subfields.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/unifor/unifor_frame.h"

namespace tolma {

UniforSelectorTable TableFileSelectors();

// The value of the last pair of lines (value, key) whose key (upper-cased
// ANSI) is not greater than key, when a later key is greater; empty
// otherwise. A key that begins with the letter Ы gives Ы.
std::string UniforSortedTableLookup(const std::vector<std::string>& lines, std::string_view key);

// The field text of "+L": the prefixes of key (at least two bytes) that
// stand as lines of the table (not its last line), shortest first.
std::string UniforTableToOccurrences(const std::vector<std::string>& lines, std::string_view key);

}  // namespace tolma
