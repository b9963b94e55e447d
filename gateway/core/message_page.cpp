/*
 * Wraps a message into the site's message template from the default frames folder, or into an
 * inline page. DefaultFramesFolder reads [WEB] FRAMES, defaulting to the CGI folder, and lets the
 * database section's DEFAULT_FRAMES override it.
 */
#include "gateway/core/message_page.h"

#include <vector>

#include "engine/foundation/file_lookup.h"
#include "gateway/core/gateway_ini.h"

namespace tolma::gateway {

namespace {

constexpr const char* kMessageMarker = "Пустой ответ";

}  // namespace

std::string DefaultFramesFolder(const TRequestState& state, const std::string& dbName) {
    const std::string web = state.Server.ReadString("WEB", "FRAMES", state.CgiFolder);
    return dbName.empty() ? web : state.Server.ReadString(dbName, "DEFAULT_FRAMES", web);
}

std::string MessagePage(const TRequestState& state, std::string_view message) {
    const std::string name = state.Server.ReadString("WEB", "SearchEmpty", "sempty.frm");
    std::vector<std::string> lines;
    // Only a plain template name is used; anything else goes straight to the inline page.
    if (IsPlainName(name) && ReadTextLines(JoinPath(DefaultFramesFolder(state, state.DbName), name), lines)) {
        for (std::string& line : lines) {
            // Only the first line exactly equal to the marker is replaced; any later marker lines
            // stay.
            if (line != kMessageMarker) continue;
            line = std::string(message);
            std::string page;
            // Lines are joined with CR LF, the last one included.
            for (const std::string& item : lines) page.append(item).append("\r\n");
            return page;
        }
    }
    // Used when the template is missing, not plain or holds no marker line; the message is
    // inserted unchanged.
    return "<HTML><BODY>  <meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">" +
           std::string(message) + "</BODY></HTML>";
}

}  // namespace tolma::gateway
