// Fuzzes the issue-number list engine: an arbitrary list (first byte: month
// list on or off) is parsed, cumulated and expanded. Every run must end within
// the engine's bounds; a list of plain numbers and ranges must keep its set
// of numbers through cumulation and expansion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/format/issue_lists/issue_list_selectors.h"

namespace {

const std::vector<std::string> kMonths = {"January", "February", "March", "April", "May", "June", "July",
                                          "\xD0\xAF\xD0\xBD\xD0\xB2\xD0\xB0\xD1\x80\xD1\x8C", "", " "};

// The numbers that a list of plain items ("n" or "n-m", n <= m) stands for;
// false for any other list, or one whose expansion could reach the limit.
bool PlainNumbers(std::string_view list, std::set<long>& numbers) {
    size_t total = 0;
    std::stringstream in{std::string(list)};
    for (std::string item; std::getline(in, item, ',');) {
        if (item.empty()) continue;
        const size_t dash = item.find('-');
        const std::string first = item.substr(0, dash);
        const std::string last = dash == std::string::npos ? first : item.substr(dash + 1);
        if (first.empty() || last.empty() || first.size() > 4 || last.size() > 4) return false;
        if (first.find_first_not_of("0123456789") != std::string::npos ||
            last.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const long a = std::stol(first);
        const long b = std::stol(last);
        if (b < a) return false;
        total += static_cast<size_t>(b - a + 1);
        if (total > 400) return false;
        for (long k = a; k <= b; ++k) numbers.insert(k);
    }
    return true;
}

std::set<long> NumbersOf(const std::string& output) {
    std::set<long> numbers;
    std::stringstream in(output);
    for (std::string item; std::getline(in, item, ',');) {
        if (item.empty() || item.find_first_not_of("0123456789") != std::string::npos) std::abort();
        numbers.insert(std::stol(item));
    }
    return numbers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::vector<std::string>* months = (data[0] & 1) != 0 ? &kMonths : nullptr;
    const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = all.find('\n');
    const std::string_view first = all.substr(0, cut);
    const std::string_view second = cut == std::string_view::npos ? std::string_view() : all.substr(cut + 1);

    const std::string cumulated = tolma::UniforIssueList(months, first, second, 1);
    const std::string expanded = tolma::UniforIssueList(months, first, second, 0);
    // Expansion adds at most a few hundred entries to each table.
    if (expanded.size() > 64 * (size + 64) * 8) std::abort();
    const std::string again = tolma::UniforIssueList(months, cumulated, std::string_view(), 0);

    std::set<long> numbers;
    if (second.empty() && first.find(';') == std::string_view::npos && PlainNumbers(first, numbers)) {
        if (NumbersOf(expanded) != numbers) std::abort();
        if (NumbersOf(again) != numbers) std::abort();
    }
    return 0;
}
