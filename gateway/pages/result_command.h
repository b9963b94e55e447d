// The result command: the text that stands in a page in place of "<!RESULT>":
// the formatted records of the result list's portion (sorted and highlighted
// on request) or the dictionary list; after every command slot 0 of the main
// context becomes the parameter record again.
#pragma once
#include <string>
#include <string_view>

#include "gateway/core/request_state.h"
#include "gateway/templates/template_processor.h"

namespace tolma::gateway {

// Runs the command, then rebuilds the parameter record; the command's text
// in its parts. The frames page hands it to the template processor as the
// source of "<!RESULT>".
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
