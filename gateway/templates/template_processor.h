// The template processor: rewrites the lines of a page template ("frame") in
// place: format blocks and line directives (result, format, file, fetched
// page), the page counters, the placeholders and the language phrases; also
// the replace-all routine and the format runs that the result pages share.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/request_state.h"

namespace tolma::gateway {

// The text that stands in a page in place of "<!RESULT>", in its parts.
// Header and Footer are the lines of the S21FRAME file around its
// "<!RESULT>" line (with DirectAccess): site template text. Body is what the
// command made: record texts, the dictionary list, messages; BodyIsTemplate
// when it is the site's empty-result template file instead. Notice, text
// before them all, is the message of a deletion before the search that was
// not made (the first marker of the page shows it).
struct TResultText {
    std::string Notice, Header, Body, Footer;
    bool BodyIsTemplate = false;
};

// What makes that text: the result command of the pages, handed in by the
// page that fills its templates (the commands it runs sit above the
// templates).
using TResultSource = TResultText (*)(TRequestState& state);

// Rewrites lines (a template of the database section dbName) in place; each
// "<!RESULT>" line runs result. formatFolder: the database's format folder.
// With linesAreData the lines are text made from records or fetched pages:
// no directive in them runs, only the counters, placeholders and language
// phrases are replaced.
void FillFrame(TRequestState& state, TResultSource result, const std::string& dbName,
               std::vector<std::string>& lines, const std::string& formatFolder, bool linesAreData = false);

// text with every occurrence of pattern replaced; an occurrence that a
// replacement forms with the text before it is replaced too. Ends also when
// the replacement holds the pattern (the search then goes on behind it).
std::string ReplaceAllOccurrences(std::string_view text, std::string_view pattern, std::string_view replacement);

// text with its first occurrence of pattern replaced.
std::string ReplaceFirst(std::string_view text, std::string_view pattern, std::string_view replacement);

// Loads format (an inline program or "@" + path) into the main context and
// runs it over slot 0; the output text.
std::string RunFormatOverSlot0(TDbSpace* space, const std::string& format);

// The output of the last format run of space ("" when none).
std::string OutputText(const TDbSpace* space);

}  // namespace tolma::gateway
