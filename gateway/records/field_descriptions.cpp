#include "gateway/records/field_descriptions.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "engine/foundation/utf8.h"
#include "gateway/core/gateway_ini.h"
#include "gateway/core/request_fields.h"
#include "gateway/core/request_params.h"
#include "gateway/core/request_text.h"

namespace tolma::gateway {

namespace {

constexpr int32_t kMaxDescriptions = 1024;
constexpr int32_t kMaxParts = 255;
constexpr const char* kGroupMarks[] = {"R21MFN", "R21IFP", "R21NUM", "R21SUB", "R21VOL", "R21UPD", "R21OCC"};
constexpr std::string_view kPartMark = "R21VOL";

// Digits that to_string would write for a number from 1 to most: no sign, no
// leading zero. 0 when text is not such a number.
int32_t PlainNumber(std::string_view text, int32_t most) {
    if (text.empty() || text.size() > 4 || text[0] == '0') return 0;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value <= most ? value : 0;
}

// Description n of the group whose upper-cased prefix is Prefix.
struct TPartOwner {
    std::string Prefix;
    int32_t N = 0;
    bool operator==(const TPartOwner&) const = default;
};

struct TPartOwnerHash {
    size_t operator()(const TPartOwner& owner) const noexcept {
        return std::hash<std::string>()(owner.Prefix) ^ (static_cast<size_t>(owner.N) * 0x9E3779B97F4A7C15ull);
    }
};

// The part numbers m named by R21VOLn_m, for each group prefix and n.
using TPartNumbers = std::unordered_map<TPartOwner, std::vector<int32_t>, TPartOwnerHash>;

// True when name holds "R21VOL" in any letter case.
bool HoldsPartMark(std::string_view name) {
    for (size_t at = name.find_first_of("Rr"); at != std::string_view::npos; at = name.find_first_of("Rr", at + 1))
        if (EqualNoCase(name.substr(at, kPartMark.size()), kPartMark)) return true;
    return false;
}

// Notes the part of an upper-cased name PREFIX + "R21VOL" + n + "_" + m.
void NotePart(std::string_view name, TPartNumbers& parts) {
    const size_t underscore = name.rfind('_');
    if (underscore == std::string_view::npos) return;
    const int32_t m = PlainNumber(name.substr(underscore + 1), kMaxParts);
    size_t digits = underscore;
    while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
    const int32_t n = PlainNumber(name.substr(digits, underscore - digits), kMaxDescriptions);
    if (m == 0 || n == 0 || digits < kPartMark.size() || name.substr(digits - kPartMark.size(), kPartMark.size()) != kPartMark)
        return;
    parts[TPartOwner{std::string(name.substr(0, digits - kPartMark.size())), n}].push_back(m);
}

// Every part named in the request or in server [WEB] (a value missing from
// the request is taken from there), in part order, each once.
TPartNumbers NamedParts(const TRequestState& state) {
    TPartNumbers parts;
    for (const std::vector<std::string>* lines :
         {&state.Web.SectionLinesView(kFormSection), &state.Server.SectionLinesView("WEB")}) {
        for (const std::string& line : *lines) {
            const size_t eq = line.find('=');
            if (eq == std::string::npos || !HoldsPartMark(std::string_view(line).substr(0, eq))) continue;
            NotePart(AsciiUpperCase(std::string_view(line).substr(0, eq)), parts);
        }
    }
    for (auto& [owner, numbers] : parts) {
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    }
    return parts;
}

// The groups' prefixes: the lines that hold a mark, ordered by their text
// without regard to letter case (stable), each prefix once.
std::vector<std::string> GroupPrefixes(const TRequestState& state) {
    const std::vector<std::string>& form = state.Web.SectionLinesView(kFormSection);
    std::vector<const std::string*> lines;
    std::vector<std::string> upper;
    lines.reserve(form.size());
    upper.reserve(form.size());
    for (const std::string& line : form) {
        const bool any = std::any_of(std::begin(kGroupMarks), std::end(kGroupMarks),
                                     [&](const char* mark) { return line.find(mark) != std::string::npos; });
        if (!any) continue;
        lines.push_back(&line);
        upper.push_back(AsciiUpperCase(line));
    }
    std::vector<size_t> order(lines.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return upper[a] < upper[b]; });
    std::vector<std::string> prefixes;
    std::unordered_set<std::string> seen;
    for (const size_t i : order) {
        const std::string& line = *lines[i];
        std::string prefix = line.substr(0, line.find("R21"));
        // Names are found without regard to letter case: prefixes that differ
        // only in it name the same parameters, one group.
        if (seen.insert(AsciiUpperCase(prefix)).second) prefixes.push_back(std::move(prefix));
    }
    return prefixes;
}

std::string Numbered(std::string_view prefix, std::string_view name, int32_t n) {
    return std::string(prefix).append(name).append(std::to_string(n));
}

std::string DescribedText(const TParamIndex& params, const std::string& prefix, int32_t n,
                          const std::vector<int32_t>* numbers) {
    std::string plain, coded;
    if (numbers != nullptr) {
        const std::string suffix = std::to_string(n) + "_";
        for (const int32_t m : *numbers) {
            const std::string part = suffix + std::to_string(m);
            const std::string value = params.Get(prefix + "R21VOL" + part, "");
            if (value.empty()) continue;
            const std::string code = params.Get(prefix + "R21SUB" + part, "");
            if (code.empty()) plain += value;
            else coded.append("^").append(code).append(value);
        }
    }
    plain += coded;
    return IsValidUtf8(plain) ? ReplaceMarkupChars(plain, ' ') : std::string();
}

}  // namespace

std::vector<TParameterGroup> ReadParameterGroups(const TRequestState& state) {
    std::vector<std::string> prefixes = GroupPrefixes(state);
    std::vector<TParameterGroup> groups;
    if (prefixes.empty()) return groups;
    const TParamIndex params(state.Server, state.Web);
    const TPartNumbers parts = NamedParts(state);
    for (std::string& prefix : prefixes) {
        TParameterGroup group;
        group.Mfn = params.GetInt(prefix + "R21MFN", -1);
        group.Actualize = params.GetInt(prefix + "R21IFP", 0) == 1;
        group.Mode = params.GetInt(prefix + "R21UPD", 1);
        const std::string upper = AsciiUpperCase(prefix);
        for (int32_t n = 1; n <= kMaxDescriptions; ++n) {
            TFieldDescription field;
            field.Tag = params.GetInt(Numbered(prefix, "R21NUM", n), -1);
            if (field.Tag < 1) break;
            field.Occurrence = params.GetInt(Numbered(prefix, "R21OCC", n), -1);
            const auto at = parts.find(TPartOwner{upper, n});
            field.Text = DescribedText(params, prefix, n, at == parts.end() ? nullptr : &at->second);
            group.Fields.push_back(std::move(field));
        }
        group.Prefix = std::move(prefix);
        groups.push_back(std::move(group));
    }
    return groups;
}

}  // namespace tolma::gateway
