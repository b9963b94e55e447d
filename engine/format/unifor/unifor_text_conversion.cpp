#include "engine/format/unifor/unifor_text_conversion.h"

#include <cmath>
#include <string>

#include "engine/foundation/code_pages.h"
#include "engine/foundation/text_utils.h"
#include "engine/foundation/utf8.h"

namespace tolma {
namespace {

constexpr int64_t kNameLimit = 253;      // bytes of a shortened name without a "__" tail
constexpr int64_t kHeadLimit = 249;      // bytes of head and tail with a "__" tail

void EscapePlus(UniforCall& call) {
    for (char c : call.Rest()) {
        if (c == '+') {
            call.Result += "%2B";
        } else {
            call.Result.push_back(c);
        }
    }
}

// "+3C": a text shortened for use as a name, keeping a "__" tail whole.
void ShortenName(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t tail = rest.find("__");
    if (tail == std::string_view::npos) {
        call.Result = TruncateUtf8(rest, kNameLimit);
        return;
    }
    const int64_t room = kHeadLimit - static_cast<int64_t>(rest.size() - tail);
    call.Result = (room > 0 ? TruncateUtf8(rest.substr(0, tail), room) : std::string()) + std::string(rest.substr(tail));
}

void Decode(UniforCall& call) { call.Result = UrlDecode(call.Rest()); }
void Encode(UniforCall& call) { call.Result = UrlEncode(call.Rest()); }
void Escape(UniforCall& call) { call.Result = HtmlEscape(call.Rest()); }
void AnsiToUtf(UniforCall& call) { call.Result = AnsiToUtf8(call.Rest()); }

// "+3W": UTF-8 text to the 8-bit code page; other text stays as it is.
void UtfToAnsi(UniforCall& call) {
    const std::string_view rest = call.Rest();
    call.Result = !rest.empty() && IsValidUtf8(rest) ? Utf8ToAnsi(rest) : std::string(rest);
}

// A decimal text (only "-", "." and digits) and its value; 0 otherwise.
long double DecimalValue(std::string_view text) {
    if (text.find_first_not_of("-.0123456789") != std::string_view::npos) return 0;
    return StrToFloatDefZero(text);
}

// "+3T" a "," b: the integer part of a / b; "0" when there is none.
void Divide(UniforCall& call) {
    const std::string_view rest = call.Rest();
    const size_t comma = rest.find(',');
    call.Result = "0";
    if (comma == std::string_view::npos) return;
    const long double quotient = DecimalValue(rest.substr(0, comma)) / DecimalValue(rest.substr(comma + 1));
    // A zero divisor or a quotient beyond 64 bits has no integer part: "0".
    if (!std::isfinite(quotient) || std::fabs(quotient) >= 9.2e18L) return;
    call.Result = std::to_string(static_cast<int64_t>(std::trunc(quotient)));
}

constexpr UniforSelector kRows[] = {
    {"+3+", EscapePlus},                      // "+" as "%2B"
    {"+3C", ShortenName}, {"+3c", ShortenName},  // shortened for a name
    {"+3D", Decode},      {"+3d", Decode},       // URL decoding
    {"+3E", Encode},      {"+3e", Encode},       // URL encoding
    {"+3H", Escape},      {"+3h", Escape},       // HTML escaping
    {"+3T", Divide},      {"+3t", Divide},       // integer division
    {"+3U", AnsiToUtf},   {"+3u", AnsiToUtf},    // 8-bit code page to UTF-8
    {"+3W", UtfToAnsi},   {"+3w", UtfToAnsi},    // UTF-8 to the 8-bit code page
};

}  // namespace

UniforSelectorTable TextConversionSelectors() { return kRows; }

}  // namespace tolma
