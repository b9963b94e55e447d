/*
 * Looks up request parameters in three layers: the request's "Form Literal" section, then server
 * [WEB], then the caller's default. GetParam and SetParam work on the inis directly. TParamIndex
 * copies both sections once into maps keyed by upper-cased name and answers the same look-ups. The
 * map values are views into the ini lines, so the index must not outlive or see changes to either
 * ini.
 */
#include "gateway/core/request_params.h"

#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"

namespace tolma::gateway {

std::string GetParam(const TMemIni& server, const TMemIni& web, std::string_view name,
                     std::string_view defaultValue) {
    std::string fallback = server.ReadString("WEB", name, "");
    // An empty site value counts as absent, so the caller's default is used instead.
    if (fallback.empty()) fallback = defaultValue;
    return web.ReadString(kFormSection, name, fallback);
}

void SetParam(TMemIni& web, std::string_view name, std::string_view value) {
    web.WriteString(kFormSection, name, value);
}

char GetCommand(const TMemIni& server, const TMemIni& web) {
    std::string value = GetParam(server, web, "C21COM", "");
    // The value is its own default, so a name without a [WEB] entry stays as it is; for example
    // C21COM=find with [WEB] find=S gives 'S'.
    value = server.ReadString("WEB", value, value);
    return value.empty() ? '\0' : value[0];
}

TParamIndex::TParamIndex(const TMemIni& server, const TMemIni& web) {
    AddSection(web, kFormSection, Request_);
    AddSection(server, "WEB", Site_);
}

void TParamIndex::AddSection(const TMemIni& ini, std::string_view section, TValues& values) {
    const std::vector<std::string>& lines = ini.SectionLinesView(section);
    values.reserve(lines.size());
    for (const std::string& line : lines) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The first line of a name counts, as the ini's own look-up takes it.
        values.try_emplace(AsciiUpperCase(std::string_view(line).substr(0, eq)), std::string_view(line).substr(eq + 1));
    }
}

const std::string_view* TParamIndex::Find(const TValues& values, std::string_view name) {
    const auto at = values.find(AsciiUpperCase(name));
    return at == values.end() ? nullptr : &at->second;
}

std::string TParamIndex::Get(std::string_view name, std::string_view defaultValue) const {
    // A request value wins even when it is empty; only a site value must be non-empty to beat the
    // default.
    if (const std::string_view* value = Find(Request_, name)) return std::string(*value);
    const std::string_view* site = Find(Site_, name);
    return std::string(site != nullptr && !site->empty() ? *site : defaultValue);
}

int32_t TParamIndex::GetInt(std::string_view name, int32_t fallback) const {
    int32_t value = fallback;
    return ParseIniInteger(Trim(Get(name, "")), value) ? value : fallback;
}

}  // namespace tolma::gateway
