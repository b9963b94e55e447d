// The template processor: rewrites the lines of a page template ("frame") in
// place: format blocks and line directives (result, format, file, fetched
// page), the page counters, the placeholders and the language phrases; also
// the message page and the replace-all routine the result pages share.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// Rewrites lines (a template of the database section dbName) in place.
// formatFolder: the database's format folder. With linesAreData the lines are
// text made from records or fetched pages: no directive in them runs, only
// the counters, placeholders and language phrases are replaced.
void FillFrame(TRequestState& state, const std::string& dbName, std::vector<std::string>& lines,
               const std::string& formatFolder, bool linesAreData = false);

// The message wrapped into the message template (server [WEB] SearchEmpty in
// the default frames folder, its marker line replaced), or an inline page.
std::string MessagePage(const TRequestState& state, std::string_view message);

// text with every occurrence of pattern replaced; an occurrence that a
// replacement forms with the text before it is replaced too. Ends also when
// the replacement holds the pattern (the search then goes on behind it).
std::string ReplaceAllOccurrences(std::string_view text, std::string_view pattern, std::string_view replacement);

// text with its first occurrence of pattern replaced.
std::string ReplaceFirst(std::string_view text, std::string_view pattern, std::string_view replacement);

// The default frames folder of the database section dbName.
std::string DefaultFramesFolder(const TRequestState& state, const std::string& dbName);

// Loads format (an inline program or "@" + path) into the main context and
// runs it over slot 0; the output text.
std::string RunFormatOverSlot0(TDbSpace* space, const std::string& format);

// The output of the last format run of space ("" when none).
std::string OutputText(const TDbSpace* space);

}  // namespace tolma::gateway
