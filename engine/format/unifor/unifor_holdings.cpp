#include "engine/format/unifor/unifor_holdings.h"

#include <optional>
#include <vector>

#include "engine/format/unifor/unifor_helpers.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

constexpr int32_t kHoldingsTag = 910;
// Most copies one group expands into; a larger count is cut to it.
constexpr int32_t kMaxGroupCopies = 10000;

std::string Holding(UniforCall& call, int32_t occurrence) {
    const int32_t index = SlotFieldIndex(*call.Context, call.Slot, kHoldingsTag, occurrence);
    return TextOrEmpty(SlotField(*call.Context, call.Slot, index, ""));
}

// Totals per location in the order of first appearance.
struct TLocationTotals {
    std::vector<std::pair<std::string, int64_t>> Items;
    void Add(const std::string& location, int64_t count) {
        for (auto& item : Items) {
            if (item.first == location) {
                item.second += count;
                return;
            }
        }
        Items.emplace_back(location, count);
    }
    std::string Text() const {
        std::string out;
        for (size_t i = 0; i < Items.size(); ++i) {
            out += (i ? ", " : "") + Items[i].first + "(" + std::to_string(Items[i].second) + ")";
        }
        return out;
    }
};

// The totals by location (subfield D) of the copies that countOf gives for
// each occurrence of 910 (none: the occurrence is skipped); empty inside a
// repeat group.
template <typename CountOf>
void SummaryByLocation(UniforCall& call, CountOf countOf) {
    if (call.RepeatNumber != 0 || call.Context == nullptr) return;
    TLocationTotals totals;
    const int32_t count = SlotOccurrences(*call.Context, call.Slot, kHoldingsTag);
    for (int32_t i = 1; i <= count; ++i) {
        const std::string text = Holding(call, i);
        const std::optional<int64_t> copies = countOf(text, SubfieldOf(text, 'A'));
        if (copies) totals.Add(SubfieldOf(text, 'D'), *copies);
    }
    call.Result = totals.Text();
}

// "Y": available copies (status 0, or U received minus written off), only
// occurrences with subfield C.
void AvailableByLocation(UniforCall& call) {
    SummaryByLocation(call, [](const std::string& text, const std::string& status) -> std::optional<int64_t> {
        if (SubfieldOf(text, 'C').empty()) return std::nullopt;
        if (status == "0") return 1;
        if (status != "U") return std::nullopt;
        const int64_t copies =
            static_cast<int64_t>(DecimalOr(SubfieldOf(text, '1'), 0)) - DecimalOr(SubfieldOf(text, '2'), 0);
        return copies >= 1 ? std::optional<int64_t>(copies) : std::nullopt;
    });
}

// "O": all copies (subfield 1, default 1) but statuses 2, 6 and 7; statuses
// U and C only with subfield C.
void AllByLocation(UniforCall& call) {
    SummaryByLocation(call, [](const std::string& text, const std::string& status) -> std::optional<int64_t> {
        if (status == "2" || status == "6" || status == "7") return std::nullopt;
        if ((status == "U" || status == "C") && SubfieldOf(text, 'C').empty()) return std::nullopt;
        return DecimalOr(SubfieldOf(text, '1'), 1);
    });
}

// A copy number cut into its prefix and its final run of digits.
void SplitNumber(const std::string& number, std::string& prefix, std::string& digits) {
    size_t at = number.size();
    while (at > 0 && number[at - 1] >= '0' && number[at - 1] <= '9') --at;
    prefix = number.substr(0, at);
    digits = number.substr(at);
}

std::string PaddedNumber(int64_t value, size_t width) {
    std::string text = std::to_string(value);
    if (text.size() < width) text.insert(0, width - text.size(), '0');
    return text;
}

// "Z": every group of status R becomes one occurrence per copy.
void ExpandGroups(UniforCall& call) {
    if (call.Context == nullptr) return;
    TDbSpace& space = *call.Context;
    const int32_t p0 = SlotFieldIndex(space, call.Slot, kHoldingsTag, 1);
    int64_t bCounter = 1;
    int64_t hCounter = 1;
    int32_t i = 1;
    while (i <= SlotOccurrences(space, call.Slot, kHoldingsTag)) {
        const std::string text = Holding(call, i);
        if (AsciiUpper(SubfieldOf(text, 'A')) != "R") {
            ++i;
            continue;
        }
        std::string b = SubfieldOf(text, 'B');
        if (b.find('/') == std::string::npos) b.insert(0, "/");
        const size_t slash = b.find('/');
        int32_t copies = DecimalOr(b.substr(0, slash), 1);
        if (b.substr(0, slash).empty()) copies = 1;
        if (copies > kMaxGroupCopies) copies = kMaxGroupCopies;
        const std::string number = b.substr(slash + 1);
        std::string prefix, digits;
        SplitNumber(number, prefix, digits);
        bCounter = Decimal64Or(digits, bCounter);
        const std::string h = SubfieldOf(text, 'H');
        std::string hPrefix, hDigits;
        SplitNumber(h, hPrefix, hDigits);
        hCounter = Decimal64Or(hDigits, hCounter);
        const std::string rest = UniforDeleteSubfield(UniforDeleteSubfield(UniforDeleteSubfield(text, 'a'), 'b'), 'h');
        SlotReplaceField(space, call.Slot, SlotFieldIndex(space, call.Slot, kHoldingsTag, i), "");
        for (int32_t k = 1; k <= copies; ++k) {
            std::string copy = "^A0";
            if (!number.empty() || h.empty()) {
                copy += "^B" + prefix + PaddedNumber(bCounter++, number.size() - prefix.size());
            }
            if (!h.empty()) copy += "^H" + hPrefix + PaddedNumber(hCounter++, h.size() - hPrefix.size());
            copy += rest;
            SlotAddField(space, call.Slot, kHoldingsTag, p0 + i + k - 2, copy.c_str());
        }
    }
}

constexpr UniforSelector kRows[] = {
    {"Y", AvailableByLocation},  // available copies by location
    {"O", AllByLocation},        // all copies but statuses 2, 6, 7 by location
    {"Z", ExpandGroups},         // one occurrence per copy of a group
};

}  // namespace

std::string UniforDeleteSubfield(std::string_view text, char code) {
    const char upper = code >= 'a' && code <= 'z' ? static_cast<char>(code - 32) : code;
    const char lower = code >= 'A' && code <= 'Z' ? static_cast<char>(code + 32) : code;
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '^' && i + 1 < text.size() && (text[i + 1] == upper || text[i + 1] == lower)) {
            const size_t next = text.find('^', i + 1);
            i = next == std::string_view::npos ? text.size() : next;
            continue;
        }
        out.push_back(text[i++]);
    }
    return out;
}

UniforSelectorTable HoldingsSelectors() { return kRows; }

}  // namespace tolma
