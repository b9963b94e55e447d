// Fuzzes the text routines of the universal function's plus family and its
// number and table selectors: arbitrary texts (parts separated by zero bytes)
// through the alphanumeric numbers, angle groups, backslashes, link form,
// ANSI cut, table lookups and index-output filter. Nothing may crash or read
// out of bounds; doubling then halving backslashes gives the text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/unifor/unifor_alnum_numbers.h"
#include "engine/format/unifor/unifor_index_listing.h"
#include "engine/format/unifor/unifor_plus_text.h"
#include "engine/format/unifor/unifor_table_files.h"

namespace {

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end = text.find(separator); end != std::string_view::npos; end = text.find(separator, start)) {
        parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts = Split(input, '\0');
    parts.resize(std::max<size_t>(parts.size(), 4));
    const std::string& text = parts[0];

    tolma::UniforIncrementNumber(text);
    tolma::UniforMaskedNumber(Split(parts[1], '?'), parts[2], parts[3]);
    tolma::UniforMaskedNumber(Split(parts[1], '?'), parts[2], "");
    for (const char mode : {'0', '1', '2'}) tolma::UniforResolveAngleGroups(text, mode);
    tolma::UniforLinkForm(text);
    tolma::UniforFirstAnsiCharacters(text, static_cast<int32_t>(parts[1].size()));
    tolma::UniforCutExtension(text);

    const std::string doubled = tolma::UniforBackslashes(text, 0);
    if (doubled != text && tolma::UniforBackslashes(doubled, 1) != text) std::abort();

    const std::vector<std::string> lines = Split(parts[1], '\n');
    tolma::UniforSortedTableLookup(lines, parts[2]);
    tolma::UniforTableToOccurrences(lines, parts[2]);

    std::string out;
    tolma::AppendIndexOutput(out, text, static_cast<int32_t>(parts[3].size() % 10), parts[2]);
    return 0;
}
