// The full-text query made for a request that has none: the format named by
// CHECKINDEX_FT_SEARCH_FORMAT run over a record of the request's parameter
// fields and the identified reader's fields, its output cut to 200 bytes.
#pragma once
#include <string>
#include <string_view>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

inline constexpr size_t kSnippetBytes = 200;

// The text cut to 200 bytes and back to its last blank (kept), followed by
// " ..."; texts of 200 bytes or less stay whole.
std::string CutSnippet(std::string text);

// Runs the format and returns its (cut) output; empty when no format is named,
// the name is not a plain file name, or the format gives nothing. A non-empty
// result becomes FT_REQUEST and the parameter-field list is built again.
std::string MakeFullTextSnippet(TRequestState& state);

}  // namespace tolma::gateway
