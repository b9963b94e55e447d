#include "engine/format/unifor/global_record.h"

#include "engine/format/format_state.h"
#include "engine/storage/record_slot.h"

namespace tolma {
namespace {

constexpr int32_t kGlobalSlot = 0;

// Adds each non-empty line of text as a field (tag, line) at position.
void AddLines(TDbSpace& space, int32_t tag, std::string_view text, int32_t position) {
    if (tag < 1) return;
    for (const std::string_view line : SplitTextLines(text)) {
        if (line.empty()) continue;
        const std::string value(line);
        SlotAddField(space, kGlobalSlot, tag, position, value.c_str());
    }
}

}  // namespace

std::vector<std::string_view> SplitTextLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

void RebuildGlobalRecord() {
    FormatUnitState& unit = FormatUnit();
    if (unit.PrivateContext == nullptr) return;
    TDbSpace& space = *unit.PrivateContext;
    SlotEmptyFields(space, kGlobalSlot);
    const std::vector<std::string>& variables = unit.GlobalVariableList;
    for (size_t n = 1; n < variables.size(); ++n) {
        AddLines(space, static_cast<int32_t>(n), variables[n], 0);
    }
}

void ReplaceGlobalField(int32_t tag, std::string_view text) {
    FormatUnitState& unit = FormatUnit();
    if (unit.PrivateContext == nullptr) return;
    TDbSpace& space = *unit.PrivateContext;
    for (int32_t count = SlotOccurrences(space, kGlobalSlot, tag); count > 0; --count) {
        const int32_t index = SlotFieldIndex(space, kGlobalSlot, tag, 1);
        if (index <= 0) break;
        SlotReplaceField(space, kGlobalSlot, index, "");
    }
    AddLines(space, tag, text, 0);
}

void AddGlobalField(int32_t tag, std::string_view text, int32_t position) {
    FormatUnitState& unit = FormatUnit();
    if (unit.PrivateContext == nullptr) return;
    AddLines(*unit.PrivateContext, tag, text, position < 0 ? 0 : position);
}

}  // namespace tolma
