/*
 * Request parameters: GetParam looks in the request's form section, then server [WEB], then the
 * default. SetParam writes that section, and GetCommand reads C21COM through GetParam.
 */
#include "gateway/templates/request_params.h"

#include "gateway/road/request_fields.h"

namespace tolma::gateway {

std::string GetParam(const TMemIni& server, const TMemIni& web, std::string_view name,
                     std::string_view defaultValue) {
    std::string fallback = server.ReadString("WEB", name, "");
    if (fallback.empty()) fallback = defaultValue;
    return web.ReadString(kFormSection, name, fallback);
}

void SetParam(TMemIni& web, std::string_view name, std::string_view value) {
    web.WriteString(kFormSection, name, value);
}

char GetCommand(const TMemIni& server, const TMemIni& web) {
    std::string value = GetParam(server, web, "C21COM", "");
    // One remap step: C21COM=find with [WEB] find=S yields 'S'; with no such key the value stays
    // find.
    value = server.ReadString("WEB", value, value);
    return value.empty() ? '\0' : value[0];
}

}  // namespace tolma::gateway
