/*
 * Builds the request's (text, tag) field list from the server ini's PARAMETRS section. Values come
 * from the request's "Form Literal" lines and named parameters; the reader identifier and the
 * request time are added too. While it fills the list, it records the length of the longest value
 * taken from the request. ParameterFieldsWithinBound compares that length with
 * state.MaxParameterFieldBytes, so it is meaningful only after BuildParameterFields has run.
 */
#include "gateway/core/parameter_fields.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"
#include "gateway/core/request_text.h"

namespace tolma::gateway {

namespace {

// Values of every "Form Literal" line named name (letter case ignored), in order.
std::vector<std::string> ValuesOf(const std::vector<std::string>& lines, std::string_view name) {
    std::vector<std::string> values;
    for (const std::string& line : lines) {
        // Lines without "=" are skipped; empty values are kept here and filtered by the callers.
        const size_t eq = line.find('=');
        if (eq != std::string::npos && EqualNoCase(std::string_view(line).substr(0, eq), name))
            values.push_back(line.substr(eq + 1));
    }
    return values;
}

}  // namespace

void BuildParameterFields(TRequestState& state) {
    auto& fields = state.ParameterFields;
    fields.clear();
    state.LongestRequestField = 0;
    // Only values taken from the request pass through here and count toward the longest length;
    // the reader id and the time do not.
    const auto fromRequest = [&](const std::string& value, int32_t tag) {
        state.LongestRequestField = std::max(state.LongestRequestField, value.size());
        fields.emplace_back(value, tag);
    };
    const TMemIni& server = state.Server;
    const std::vector<std::string>& lines = state.Web.SectionLinesView(kFormSection);
    const int32_t count = server.ReadInteger("PARAMETRS", "PARCOUNT", 0);
    // For example, PARCOUNT 3 reads PARNAME1..3 and PARTAG1..3; an entry with an empty name or a
    // tag of 0 or below is skipped.
    for (int32_t n = 1; n <= count; ++n) {
        const std::string name = server.ReadString("PARAMETRS", "PARNAME" + std::to_string(n), "");
        const int32_t tag = server.ReadInteger("PARAMETRS", "PARTAG" + std::to_string(n), 0);
        if (name.empty() || tag <= 0) continue;
        for (const std::string& value : ValuesOf(lines, name)) {
            const std::string clean = CleanRequestText(value);
            if (!clean.empty()) fromRequest(clean, tag);
        }
    }
    for (const char* name : {"URLTag", "IMAGE_FILE_NAME", "UserAgent"}) {
        // A tag of 0, the default, leaves the parameter out.
        const int32_t tag = server.ReadInteger("PARAMETRS", name, 0);
        const std::string value = CleanRequestText(state.GetParam(name, ""));
        if (tag > 0 && !value.empty()) fromRequest(value, tag);
    }
    const int32_t readerTag = server.ReadInteger("PARAMETRS", "ReaderIDTag", 0);
    // The reader id is added only when a reader key came with the request.
    if (!state.ReaderKey.empty() && readerTag > 0) fields.emplace_back(state.ReaderId, readerTag);
    // Always added, under tag 907 unless DateTimeTag says otherwise; the text is day, month and
    // four-digit year without separators, a blank, then hours:minutes.
    fields.emplace_back(LocalTimeText("%d%m%Y %H:%M"), server.ReadInteger("PARAMETRS", "DateTimeTag", 907));
    const int32_t checkTag = server.ReadInteger("PARAMETRS", "CHECKINDEX", 0);
    // CHECKINDEX values go in as they stand, empty ones included, and count toward the longest
    // length.
    if (checkTag > 0)
        for (const std::string& value : ValuesOf(lines, "CHECKINDEX")) fromRequest(value, checkTag);
}

bool ParameterFieldsWithinBound(const TRequestState& state) {
    return static_cast<int64_t>(state.LongestRequestField) <= state.MaxParameterFieldBytes;
}

}  // namespace tolma::gateway
