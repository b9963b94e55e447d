// The result command: the text that stands in a page in place of "<!RESULT>":
// the formatted records of the result list's portion (sorted and highlighted
// on request) or the dictionary list; after every command slot 0 of the main
// context becomes the parameter record again.
#pragma once
#include <string>
#include <string_view>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// The command's text in its parts. Header and Footer are the lines of the
// S21FRAME file around its "<!RESULT>" line (with DirectAccess): site
// template text. Body is what the command made: record texts, the dictionary
// list, messages; BodyIsTemplate when it is the site's empty-result template
// file instead. Notice, text before them all, is the message of a deletion
// before the search that was not made (the first marker of the page shows it).
struct TResultText {
    std::string Notice, Header, Body, Footer;
    bool BodyIsTemplate = false;
};

// Runs the command, then rebuilds the parameter record.
TResultText RunResultCommandParts(TRequestState& state);

// Appends the command's text (its parts in order) to text, then rebuilds the
// parameter record.
void RunResultCommand(TRequestState& state, std::string& text);

// A format's 0/1 answer: empty false; one character true when "1"; longer
// texts: all (or, without all, any) of their characters but the last are "1".
bool EvaluateFlagString(std::string_view text, bool all) noexcept;

// Adds the reader's fields (all but the binary-resource tag) and the
// parameter fields to slot 0 of the main context.
void AddReaderAndParameterFields(TRequestState& state);

}  // namespace tolma::gateway
