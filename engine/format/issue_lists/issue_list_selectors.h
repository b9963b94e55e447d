// Selectors U (cumulate) and V (expand) of the universal function: the list
// engine running parsing, cumulation or expansion and output over one state,
// and the month list chosen by the language of the current record.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/unifor/unifor_frame.h"
#include "include/tolma64.h"

namespace tolma {

// The engine. Parses first, then second, into one state; mode 1 cumulates,
// every other mode expands; answers the output. months: the month names in
// UTF-8, one per line (null or empty: no month list).
std::string UniforIssueList(const std::vector<std::string>* months, std::string_view first,
                            std::string_view second, int32_t mode);

// The month list for the record in the slot: the language code is the whole
// first occurrence of field 101; the menu "jzmnth.mnu" beside the master file
// pairs codes (lines 0, 2, 4, ..., compared without regard to ASCII case) with
// month-file names (the next line, relative to the database folder). Menu and
// month file are looked up like other text files (user folder, path, deposit
// folder, library file) and read through the shared work list. The names are
// converted from the ANSI code page. Empty when any step finds nothing.
std::vector<std::string> LoadIssueMonthList(TDbSpace* space, int32_t slot);

// The rows of this family: "U" cumulates and "V" expands the list that
// follows the selector letter directly; the result is the rewritten list.
UniforSelectorTable IssueListSelectors();

}  // namespace tolma
