// Frame lists and parameter rewriting: which templates make up a command's
// page and in which folder they lie, the parameter-field list beside it, and
// the site's request filter format, which may refuse a request or rewrite
// its parameters.
#pragma once
#include <string>
#include <string_view>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Fills state.FrameList (item 0 the folder, then template names or "RESULT")
// for the command of the database section dbName, and the parameter-field list.
void InitFrameList(TRequestState& state, const std::string& dbName, char command);

// Runs the request filter format ([MAIN] CGIflc) over the reader's record (or
// an empty one) with the parameter fields added. False refuses the request;
// when true, output lines "NAME=VALUE" rewrite request parameters.
bool CgiFlc(TRequestState& state);

// True for a frame name that a request may give (S21FRAME): a plain name of a
// template file, extension ".frm" (letter case ignored), so that no request
// reads the server ini, its backups, a log or a database file lying in the
// frames folder.
bool IsRequestFrameName(std::string_view name) noexcept;

// True when text is not empty and does not begin with '0'.
bool IsFlagSet(std::string_view text) noexcept;

}  // namespace tolma::gateway
