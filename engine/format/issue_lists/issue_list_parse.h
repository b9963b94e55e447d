// Parsing of issue-number lists: cutting a list text into items, giving each
// item its pattern class (the shape of its numbers, letters and dash) and
// storing it in the table of TIssueListState that belongs to the class.
#pragma once
#include <string>
#include <string_view>

#include "engine/format/issue_lists/issue_list_state.h"

namespace tolma {

// list -> item { ( "," | ";" ) item }
// Appends the items of text to the tables; empty items are skipped. Never
// fails: what fits no table becomes a pass-through item. Reads only the bytes
// of text.
void ParseIssueList(std::string_view text, TIssueListState& state);

// The pattern class of an item: "" when it has no dash (a single), "--" when it
// has more than one, else the left symbol, "-", the right symbol, where a
// symbol is "9", "9A", "A", "A9" or "A9A" ("9" a run of digits, "A" a run of
// other characters). The left side is trimmed and cut after its first blank.
std::string ClassifyIssueItem(std::string_view item);

// One parser per class; each appends exactly one entry to its table.
void ParsePlainRange(std::string_view item, TIssueListState& state);          // "9-9", "A9-9", "9-9A"
void ParseLetterLedRange(std::string_view item, TIssueListState& state);      // "A9-A9"
void ParseLetterTrailedRange(std::string_view item, TIssueListState& state);  // "9A-9A"
void ParseLetterFramedRange(std::string_view item, TIssueListState& state);   // "A9A-A9A"
void ParseWordRange(std::string_view item, TIssueListState& state);           // "A-A"

// An item without a dash: a number with its prefix and suffix (an exact
// duplicate is stored once), or, without digits, a trimmed pass-through item.
void ParseIssueSingle(std::string_view item, TIssueListState& state);

}  // namespace tolma
