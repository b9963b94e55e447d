// The message page, the answer of a request that ends in a message: the
// site's message template with its marker line replaced by the message, or
// an inline page; and the default frames folder, where the message template
// and the pages' templates are looked for.
#pragma once
#include <string>
#include <string_view>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// The message wrapped into the message template (server [WEB] SearchEmpty in
// the default frames folder, its marker line replaced), or an inline page.
std::string MessagePage(const TRequestState& state, std::string_view message);

// The default frames folder of the database section dbName.
std::string DefaultFramesFolder(const TRequestState& state, const std::string& dbName);

}  // namespace tolma::gateway
